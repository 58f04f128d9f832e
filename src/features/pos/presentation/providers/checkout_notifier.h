#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/customers/domain/customer_entity.h"
#include "features/payments/domain/entities/payment_entity.h"
#include "features/payments/domain/payment_kind_entity.h"
#include "features/pos/domain/cart_entities.h"
#include "features/sii/domain/entities/factura_records.h"

#include <QList>
#include <QString>

#include <optional>

namespace palvenor {

// One accepted payment line of the checkout.
struct CommittedPayment {
    QString kindCode;
    QString kindLabel;
    qint64 amountCents = 0;  // the part of the total this line pays
    qint64 changeCents = 0;  // handed back; never negative
    std::optional<QString> reference;
    bool givesChange = false;  // of a kind that hands back change (cash)

    PaymentEntity toEntity() const { return PaymentEntity{kindCode, amountCents, changeCents, reference}; }
    // Charged on a card terminal or by transfer: dropping the line does not give the money back.
    bool takenOnTerminal() const;
    bool operator==(const CommittedPayment&) const = default;
};

// How checkout was asked for; the checkout view acts on it once the payment kinds have loaded.
struct CheckoutEntry {
    bool cash = false;
    bool otherKinds = false;
    bool customer = false;
    std::optional<QString> kindCode;
    std::optional<QString> keyLabel;  // the key that asked for kindCode ("F3"), for its message

    bool operator==(const CheckoutEntry&) const = default;
};

// The checkout of the current sale. Amounts in cents; a typed amount is whole pesos, so
// comparisons with what remains allow 99 cents either way.
struct CheckoutState {
    QList<CommittedPayment> committed;
    std::optional<PaymentKindEntity> selectedKind;
    SaleDocType docType = SaleDocType::boletaAfecta;
    std::optional<CustomerEntity> customer;
    FacturaTipo tipoFactura = FacturaTipo::afecta;
    bool obtainingFolios = false;
    // The buyer's activity as the factura will carry it: the customer's, as the cashier left it.
    QString facturaGiro;

    qint64 appliedCents() const;
    bool isComplete(qint64 totalCents) const { return appliedCents() == totalCents; }
    QList<PaymentEntity> payments() const;
    // The document code the sale needs folios for: none for a manual boleta.
    std::optional<int> dteCode() const;
    // The customer the sale is charged to; for a factura it carries the giro of the checkout,
    // which goes on the document only (the customer's record is not changed).
    std::optional<CustomerEntity> customerForSale() const;
    // Why a factura cannot be charged yet: no customer, a RUT that is not valid, no giro. None
    // for other documents.
    std::optional<QString> facturaProblem() const;
    // What the committed lines pay beyond the total (a total that fell under them).
    qint64 excessCents(qint64 totalCents) const;
    // Why the lines cannot close a sale whose total fell under them: the excess is more than one
    // cash line can hand back as change. None without an excess, or when a cash line can.
    std::optional<QString> excessProblem(qint64 totalCents) const;

    struct Changes {
        std::optional<QList<CommittedPayment>> committed;
        std::optional<PaymentKindEntity> selectedKind;
        bool clearSelectedKind = false;
        std::optional<SaleDocType> docType;
        std::optional<CustomerEntity> customer;
        bool clearCustomer = false;
        std::optional<FacturaTipo> tipoFactura;
        std::optional<bool> obtainingFolios;
        std::optional<QString> facturaGiro;
    };
    CheckoutState copyWith(Changes changes) const;
};

// The payment rules of one checkout. Every operation is synchronous and publishes the new state;
// a refused one returns its Spanish message and leaves the state as it was.
class CheckoutNotifier : public StateHolder<CheckoutState> {
public:
    CheckoutNotifier() = default;

    static CheckoutState build() { return CheckoutState{}; }
    const CheckoutState& reset();
    // Lines and the kind dropped; document type, factura kind, customer and the folio flag kept.
    const CheckoutState& cancelPayments();
    const CheckoutState& selectKind(PaymentKindEntity kind);
    const CheckoutState& clearKind();
    const CheckoutState& setDocType(SaleDocType type);
    const CheckoutState& setTipoFactura(FacturaTipo tipo);
    // A new customer brings its giro into the factura's field.
    const CheckoutState& setCustomer(std::optional<CustomerEntity> customer);
    const CheckoutState& setFacturaGiro(QString giro);
    const CheckoutState& setObtainingFolios(bool obtaining);
    void removeCommitted(int position);
    // The committed lines are kept whatever the new total; the kind is cleared. True when the new
    // total leaves them paying more than it (the cashier hands back the excess or removes a line).
    bool onCartChanged(qint64 totalCents);
    // The excess over the total becomes change of the last cash line that paid more than it, so
    // the lines pay the total exactly; the refusal of excessProblem otherwise. Nothing without one.
    std::optional<QString> settleExcess(qint64 totalCents);
    std::optional<QString> addLine(qint64 amountCents, qint64 totalCents);
    std::optional<QString> addLineWithReference(qint64 amountCents, QString reference, qint64 totalCents);
    std::optional<QString> commitExact(PaymentKindEntity kind, qint64 totalCents);
    std::optional<QString> commitExactCash(const QList<PaymentKindEntity>& kinds, qint64 totalCents);

private:
    const CheckoutState& publish(CheckoutState next);
};

// The first kind that gives change, else the first cash-equivalent one, else none.
std::optional<PaymentKindEntity> exactCashKind(const QList<PaymentKindEntity>& kinds);
// The kind behind F2 first, then those behind F3 to F5, then the rest in the given order.
QList<PaymentKindEntity> kindsInKeyOrder(const QList<PaymentKindEntity>& kinds);

// "Los pagos tomados superan el total en $X: ..." for an excess no cash line hands back.
QString checkoutExcessText(qint64 excessCents);
// What the cashier must do about the card and transfer lines being dropped: reverse each on the
// terminal that took it. None when no such line is among them.
std::optional<QString> checkoutReversalNotice(const QList<CommittedPayment>& dropped);

inline const QString kCheckoutNeedsCustomer = QStringLiteral("Selecciona un cliente para emitir la factura.");
inline const QString kCheckoutNeedsGiro = QStringLiteral("El giro es obligatorio para facturar");
inline const QString kCheckoutInvalidCustomerRut =
    QStringLiteral("RUT inválido: corrige el RUT del cliente para emitir la factura.");

// Lives as long as the container, so a chosen document type and customer survive until reset.
extern Provider<CheckoutNotifier> checkoutProvider;

}  // namespace palvenor

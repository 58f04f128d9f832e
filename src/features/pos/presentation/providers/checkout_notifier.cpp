/*
 * Holds the payments, customer and document of the sale being charged and applies the rules for
 * changing them. CheckoutState answers questions about itself; CheckoutNotifier changes it by
 * altering a copy through copyWith and putting it back with publish. A payment starts with
 * selectKind, then addLine turns the selected kind and a typed amount into a committed line and
 * drops the selection. The total is not stored: callers pass it in cents, and when the cart
 * shrinks below what was taken, settleExcess moves the difference into a cash line's change or
 * asks for a payment to be removed.
 */
#include "features/pos/presentation/providers/checkout_notifier.h"

#include "core/utils/price_formatter.h"
#include "core/utils/rut.h"

#include <algorithm>

namespace palvenor {

namespace {

// A typed amount is whole pesos: within 99 cents of what remains pays it exactly.
constexpr qint64 kCheckoutTolerance = 99;

}  // namespace

bool CommittedPayment::takenOnTerminal() const {
    return kindCode.startsWith(QLatin1String("card")) || kindCode == QLatin1String("transfer");
}

qint64 CheckoutState::appliedCents() const {
    qint64 sum = 0;
    for (const CommittedPayment& p : committed) sum += p.amountCents;
    return sum;
}

QList<PaymentEntity> CheckoutState::payments() const {
    QList<PaymentEntity> out;
    for (const CommittedPayment& p : committed) out.append(p.toEntity());
    return out;
}

std::optional<int> CheckoutState::dteCode() const {
    switch (docType) {
    case SaleDocType::boletaAfecta:
        return 39;
    case SaleDocType::boletaManual:
        return std::nullopt;
    case SaleDocType::factura:
        return facturaTipoCode(tipoFactura);
    }
    return std::nullopt;
}

std::optional<CustomerEntity> CheckoutState::customerForSale() const {
    if (!customer || docType != SaleDocType::factura) return customer;
    // The giro written for this factura goes on a copy, so the customer held in the state keeps
    // its own. A blank one is passed on as none, not as an empty text.
    CustomerEntity forDocument = *customer;
    const QString giro = facturaGiro.trimmed();
    forDocument.giro = giro.isEmpty() ? std::nullopt : std::optional<QString>(giro);
    return forDocument;
}

std::optional<QString> CheckoutState::facturaProblem() const {
    if (docType != SaleDocType::factura) return std::nullopt;
    // The customer must exist before its RUT can be read, so this test comes first; the cashier
    // sees one problem at a time.
    if (!customer) return kCheckoutNeedsCustomer;
    if (!isValidRut(customer->rut)) return kCheckoutInvalidCustomerRut;
    if (facturaGiro.trimmed().isEmpty()) return kCheckoutNeedsGiro;
    return std::nullopt;
}

qint64 CheckoutState::excessCents(qint64 totalCents) const { return std::max<qint64>(0, appliedCents() - totalCents); }

namespace {

// The last cash line that paid more than the excess: its amount can shrink by it, the change grow.
int checkoutChangeLineFor(const QList<CommittedPayment>& lines, qint64 excess) {
    // One line must absorb the whole excess and still keep more than zero, hence the strict
    // comparison. With an excess of 2000, cash lines of 5000 and 2000 give index 0; two of 1500
    // give -1, though together they would be enough.
    for (int i = int(lines.size()) - 1; i >= 0; --i) {
        if (lines.at(i).givesChange && lines.at(i).amountCents > excess) return i;
    }
    return -1;
}

}  // namespace

std::optional<QString> CheckoutState::excessProblem(qint64 totalCents) const {
    const qint64 excess = excessCents(totalCents);
    if (excess <= 0 || checkoutChangeLineFor(committed, excess) >= 0) return std::nullopt;
    return checkoutExcessText(excess);
}

QString checkoutExcessText(qint64 excessCents) {
    return QStringLiteral("Los pagos tomados superan el total en ") + formatCLP(excessCents) +
           QStringLiteral(": quita un pago para cobrar.");
}

std::optional<QString> checkoutReversalNotice(const QList<CommittedPayment>& dropped) {
    QStringList lines;
    for (const CommittedPayment& p : dropped) {
        if (!p.takenOnTerminal()) continue;
        QString line = p.kindLabel + QStringLiteral(" por ") + formatCLP(p.amountCents);
        if (p.reference && !p.reference->isEmpty()) line += QStringLiteral(" (ref. ") + *p.reference + QStringLiteral(")");
        lines << line;
    }
    if (lines.isEmpty()) return std::nullopt;
    return (lines.size() == 1 ? QStringLiteral("Se quitó el pago con ") : QStringLiteral("Se quitaron los pagos con ")) +
           lines.join(QStringLiteral(", ")) +
           (lines.size() == 1 ? QStringLiteral(": anúlalo en el terminal que lo cobró.")
                              : QStringLiteral(": anúlalos en el terminal que los cobró."));
}

CheckoutState CheckoutState::copyWith(Changes c) const {
    CheckoutState next = *this;
    if (c.committed) next.committed = *c.committed;
    // An empty optional means leave as is, so it cannot also mean set to none; the clear flags do
    // that, and win when a value is given as well.
    if (c.clearSelectedKind) next.selectedKind.reset();
    else if (c.selectedKind) next.selectedKind = c.selectedKind;
    if (c.docType) next.docType = *c.docType;
    if (c.clearCustomer) next.customer.reset();
    else if (c.customer) next.customer = c.customer;
    if (c.tipoFactura) next.tipoFactura = *c.tipoFactura;
    if (c.obtainingFolios) next.obtainingFolios = *c.obtainingFolios;
    if (c.facturaGiro) next.facturaGiro = *c.facturaGiro;
    return next;
}

const CheckoutState& CheckoutNotifier::publish(CheckoutState next) {
    setState(std::move(next));
    return state();
}

const CheckoutState& CheckoutNotifier::reset() {
    return publish(build());
}

const CheckoutState& CheckoutNotifier::cancelPayments() {
    // The document type, customer and giro stay, unlike with reset, which starts over from
    // build().
    return publish(state().copyWith({.committed = QList<CommittedPayment>{}, .clearSelectedKind = true}));
}

const CheckoutState& CheckoutNotifier::selectKind(PaymentKindEntity kind) {
    return publish(state().copyWith({.selectedKind = std::move(kind)}));
}

const CheckoutState& CheckoutNotifier::clearKind() {
    return publish(state().copyWith({.clearSelectedKind = true}));
}

const CheckoutState& CheckoutNotifier::setDocType(SaleDocType type) {
    return publish(state().copyWith({.docType = type}));
}

const CheckoutState& CheckoutNotifier::setTipoFactura(FacturaTipo tipo) {
    return publish(state().copyWith({.tipoFactura = tipo}));
}

const CheckoutState& CheckoutNotifier::setCustomer(std::optional<CustomerEntity> customer) {
    if (!customer) return publish(state().copyWith({.clearCustomer = true, .facturaGiro = QString()}));
    // The same customer again keeps what the cashier wrote.
    if (state().customer && state().customer->id == customer->id && !customer->id.isEmpty()) {
        // The fresh record replaces the old one, but facturaGiro is left out of the change and so
        // stays. Customers with an empty id never count as the same one.
        return publish(state().copyWith({.customer = std::move(customer)}));
    }
    // Read before customer is moved from in the next statement. The factura's giro starts as the
    // customer's own, or empty when there is none.
    QString giro = customer->giro.value_or(QString()).trimmed();
    return publish(state().copyWith({.customer = std::move(customer), .facturaGiro = std::move(giro)}));
}

const CheckoutState& CheckoutNotifier::setFacturaGiro(QString giro) {
    return publish(state().copyWith({.facturaGiro = std::move(giro)}));
}

const CheckoutState& CheckoutNotifier::setObtainingFolios(bool obtaining) {
    return publish(state().copyWith({.obtainingFolios = obtaining}));
}

void CheckoutNotifier::removeCommitted(int position) {
    if (position < 0 || position >= state().committed.size()) return;
    QList<CommittedPayment> lines = state().committed;
    lines.removeAt(position);
    publish(state().copyWith({.committed = std::move(lines)}));
}

bool CheckoutNotifier::onCartChanged(qint64 totalCents) {
    // A payment taken stays until the cashier removes it: a card already charged is not charged
    // again because the cart changed under it.
    const bool exceeds = !state().committed.isEmpty() && totalCents < state().appliedCents();
    // Nothing to let go: every scan changes the total, and the views follow the cart themselves.
    if (state().selectedKind) publish(state().copyWith({.clearSelectedKind = true}));
    // The committed payments are untouched either way: with 10000 taken and a new total of 8000
    // the caller gets true, and the difference remains until settleExcess or the removal of a
    // payment.
    return exceeds;
}

std::optional<QString> CheckoutNotifier::settleExcess(qint64 totalCents) {
    const qint64 excess = state().excessCents(totalCents);
    if (excess <= 0) return std::nullopt;
    const int at = checkoutChangeLineFor(state().committed, excess);
    if (at < 0) return checkoutExcessText(excess);
    QList<CommittedPayment> lines = state().committed;
    // What the customer handed over does not change, only its split. With a total of 10000, card
    // 4000 and cash 8000, the excess is 2000, so the cash line goes to 6000 with 2000 more change.
    lines[at].amountCents -= excess;
    lines[at].changeCents += excess;
    publish(state().copyWith({.committed = std::move(lines)}));
    return std::nullopt;
}

std::optional<QString> CheckoutNotifier::addLine(qint64 amountCents, qint64 totalCents) {
    const CheckoutState& s = state();
    if (!s.selectedKind) return QStringLiteral("Selecciona un medio de pago.");
    if (amountCents < 1) return QStringLiteral("Ingresa un monto mayor a cero.");
    const PaymentKindEntity& kind = *s.selectedKind;
    const qint64 remaining = totalCents - s.appliedCents();
    // An amount within the tolerance of what remains is booked as exactly the remainder. With
    // 10050 left, 10000 covers and the line is 10050, while 9950 is below the limit of 9951 and
    // stays partial.
    const bool covers = amountCents >= remaining - kCheckoutTolerance;
    qint64 lineCents = covers ? remaining : amountCents;
    qint64 changeCents = 0;
    if (kind.requiresChange) {
        const qint64 excess = amountCents - remaining;
        // An excess under 100 cents is not recorded as change. With 10050 left, cash of 20000
        // gives 9950 in change and cash of 10100 gives none.
        if (covers && excess >= 100) changeCents = excess;
    } else if (amountCents > remaining + kCheckoutTolerance) {
        return QStringLiteral("El monto no puede superar el restante.");
    }
    // A kind that cannot be split must be the first line and equal the total. The test uses
    // lineCents, after the tolerance, so a typed amount a few cents off still passes.
    if (!kind.allowsPartial && (lineCents != totalCents || !s.committed.isEmpty())) {
        return kind.label + QStringLiteral(" no admite pago dividido: debe cubrir el total.");
    }
    QList<CommittedPayment> lines = s.committed;
    lines.append(CommittedPayment{kind.code, kind.label, lineCents, changeCents, std::nullopt, kind.requiresChange});
    publish(s.copyWith({.committed = std::move(lines), .clearSelectedKind = true}));
    return std::nullopt;
}

std::optional<QString> CheckoutNotifier::addLineWithReference(qint64 amountCents, QString reference,
                                                              qint64 totalCents) {
    const QString trimmed = reference.trimmed();
    // Checked before addLine, because a successful addLine publishes the line and clears the
    // selected kind. With no kind selected this is skipped and addLine gives the message.
    if (state().selectedKind && state().selectedKind->requiresReference && trimmed.isEmpty()) {
        return QStringLiteral("Ingresa la referencia para ") + state().selectedKind->label + QStringLiteral(".");
    }
    const auto before = state().committed.size();
    if (auto error = addLine(amountCents, totalCents)) return error;
    if (trimmed.isEmpty() || state().committed.size() == before) return std::nullopt;
    QList<CommittedPayment> lines = state().committed;
    lines.last().reference = trimmed;
    publish(state().copyWith({.committed = std::move(lines)}));
    return std::nullopt;
}

std::optional<QString> CheckoutNotifier::commitExact(PaymentKindEntity kind, qint64 totalCents) {
    if (state().isComplete(totalCents)) return std::nullopt;
    // A copy, since selectKind replaces the selection. If addLine refuses the kind, the earlier
    // choice is put back; on success addLine has already cleared it.
    const std::optional<PaymentKindEntity> noted = state().selectedKind;
    selectKind(std::move(kind));
    auto error = addLine(totalCents - state().appliedCents(), totalCents);
    if (error) {
        if (noted) selectKind(*noted);
        else clearKind();
    }
    return error;
}

std::optional<QString> CheckoutNotifier::commitExactCash(const QList<PaymentKindEntity>& kinds, qint64 totalCents) {
    if (state().isComplete(totalCents)) return std::nullopt;
    const auto kind = exactCashKind(kinds);
    if (!kind) return QStringLiteral("No hay un medio de pago en efectivo configurado.");
    return commitExact(*kind, totalCents);
}

std::optional<PaymentKindEntity> exactCashKind(const QList<PaymentKindEntity>& kinds) {
    // Two passes, so a kind that gives change wins over one only marked as cash equivalent, even
    // when it comes later in the list.
    for (const PaymentKindEntity& k : kinds) {
        if (k.requiresChange) return k;
    }
    for (const PaymentKindEntity& k : kinds) {
        if (k.isCashEquivalent) return k;
    }
    return std::nullopt;
}

QList<PaymentKindEntity> kindsInKeyOrder(const QList<PaymentKindEntity>& kinds) {
    const auto cash = exactCashKind(kinds);
    auto rank = [&](const PaymentKindEntity& k) {
        if (cash && k.code == cash->code) return 0;
        if (k.code == QLatin1String("card_debit")) return 1;
        if (k.code == QLatin1String("card_credit")) return 2;
        if (k.code == QLatin1String("transfer")) return 3;
        return 4;
    };
    QList<PaymentKindEntity> out = kinds;
    // Stability keeps the kinds of rank 4 in their given order. Ranks 1 to 3 repeat the order of
    // posPaymentKeys, with cash ahead of them: voucher, transfer, card_debit, cash comes out as
    // cash, card_debit, transfer, voucher.
    std::stable_sort(out.begin(), out.end(),
                     [&](const PaymentKindEntity& a, const PaymentKindEntity& b) { return rank(a) < rank(b); });
    return out;
}

Provider<CheckoutNotifier> checkoutProvider("checkoutProvider",
                                            [](Container&) { return std::make_shared<CheckoutNotifier>(); });

}  // namespace palvenor

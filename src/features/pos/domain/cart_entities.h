#pragma once

#include "features/catalog/domain/product_entity.h"
#include "features/customers/domain/customer_entity.h"
#include "features/promotions/domain/promotion_engine.h"
#include "features/services/domain/service_entity.h"
#include "hardware/printer/ticket_preview_panel.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace palvenor {

// The amount of a measured line: the price cut to whole pesos, times the quantity, truncated to
// whole pesos, in cents. The quantity is in thousandths of the price unit (grams of a price per
// kg, thousandths of an hour), so 1.001 kg at $1.000 the kg is exactly $1.001 and 0.333 kg at
// $10 is $3. Negative quantities give the negative of the positive amount.
qint64 weightedGrossCents(qint64 unitPriceCents, qint64 quantityMilli);

// One cart line. Exactly one of product and service is set.
struct CartItemEntity {
    std::optional<ProductEntity> product;
    std::optional<ServiceEntity> service;
    int quantity = 1;  // whole units; 1 on a measured line
    // The measured quantity of a weighed product (its price unit) or of an hourly service (hours),
    // in thousandths; none on a unit line.
    std::optional<qint64> weightMilli;
    qint64 manualDiscountCents = 0;
    std::optional<QString> manualDiscountReason;
    qint64 promoDiscountCents = 0;

    // The product's id, else the service's.
    QString itemId() const;
    bool isService() const { return service.has_value() && !product.has_value(); }
    bool isMeasured() const { return weightMilli.has_value(); }
    // The measured quantity as the stored real (kg, l or hours).
    std::optional<double> weightQty() const;
    // Gross price per unit (per kg, litre or hour on a measured line).
    qint64 unitPriceCents() const;
    // A product marked tax-exempt; a service line never is.
    bool isTaxExempt() const;

    qint64 grossCents() const;
    // Manual and promotion discount together, never more than the gross amount.
    qint64 discountCents() const;
    qint64 subtotalCents() const { return grossCents() - discountCents(); }
    // "×3"; a measured line reads its quantity with its unit ("500 g", "2.5 hora").
    QString quantityLabel() const;

    // The largest promotion discount this line can still take after its manual discount.
    qint64 promoRoomCents() const;

    bool operator==(const CartItemEntity&) const = default;

    CartItemEntity copyWith(std::optional<int> newQuantity = std::nullopt,
                            std::optional<std::optional<qint64>> newWeightMilli = std::nullopt,
                            std::optional<qint64> newPromoDiscountCents = std::nullopt) const;
};

// The tax split of a sale; prices are gross, so the tax is the part of the taxable amount that is tax.
struct SaleTaxBreakdown {
    qint64 totalCents = 0;   // taxable plus exempt
    qint64 exentoCents = 0;  // exempt
    qint64 netoCents = 0;    // taxable less its tax
    qint64 ivaCents = 0;     // tax contained in the taxable amount

    // A rate not above 0 means no tax; the tax is rounded to the nearest cent, halves away from zero.
    static SaleTaxBreakdown fromAmounts(qint64 taxableCents, qint64 exemptCents, double ratePct);
    // The same split in whole pesos (still written in cents) as screens and tickets show it and the
    // tax document computes it, so exempt + net + tax is the total shown (wholePesoSplit).
    static SaleTaxBreakdown inWholePesos(qint64 taxableCents, qint64 exemptCents, double ratePct);

    template <class T>
    static SaleTaxBreakdown of(const QList<T>& lines, const std::function<bool(const T&)>& isExempt, double ratePct,
                               const std::function<qint64(const T&)>& amountOf) {
        qint64 taxable = 0;
        qint64 exempt = 0;
        for (const T& line : lines) (isExempt(line) ? exempt : taxable) += amountOf(line);
        return fromAmounts(taxable, exempt, ratePct);
    }

    bool operator==(const SaleTaxBreakdown&) const = default;
};

// The split of cart lines: exempt products apart, every line at its subtotal.
SaleTaxBreakdown cartTaxBreakdown(const QList<CartItemEntity>& items, double ratePct);

// The cart of the selling page. Every change makes a new state.
struct PosState {
    std::optional<QString> activeSaleId;
    QList<CartItemEntity> items;
    QStringList itemRowIds;  // stored row of each line, parallel to items
    bool isSubmitting = false;
    std::optional<CustomerEntity> customer;
    pricing::PromotionOutcome promotions;
    double taxRatePct = 19.0;

    bool isEmpty() const { return items.isEmpty(); }
    qint64 totalCents() const;
    // Units of the unit lines plus one per measured line.
    qint64 itemCount() const;
    SaleTaxBreakdown taxBreakdown() const { return cartTaxBreakdown(items, taxRatePct); }
    // The split the cart footer and the checkout show: whole pesos that add up to the total shown.
    SaleTaxBreakdown shownTaxBreakdown() const;
    qint64 ivaCents() const { return taxBreakdown().ivaCents; }
    qint64 netoCents() const { return taxBreakdown().netoCents; }
    qint64 exentoCents() const { return taxBreakdown().exentoCents; }

    struct Changes {
        std::optional<std::optional<QString>> activeSaleId{};
        std::optional<QList<CartItemEntity>> items{};
        std::optional<QStringList> itemRowIds{};
        std::optional<bool> isSubmitting{};
        std::optional<CustomerEntity> customer{};
        bool clearCustomer = false;  // wins over customer
        std::optional<pricing::PromotionOutcome> promotions{};
        std::optional<double> taxRatePct{};
    };
    PosState copyWith(const Changes& changes) const;
};

// The document a sale carries.
enum class SaleDocType { boletaAfecta, boletaManual, factura };

// ---- what a tax document carries -------------------------------------------------------------
// The largest amount one cart line may come to, in whole pesos: the 12 digits of a typed price, so
// that a sale of many lines, its tax and any factura or credit note made of it stay well within
// the 15 digits a tax document carries.
inline constexpr qint64 kMaxCartLinePesos = 999'999'999'999;
inline const QString kCartLineTooLarge =
    QStringLiteral("El monto de la línea supera el máximo que admite un documento tributario.");
inline const QString kSaleTooLarge =
    QStringLiteral("El total de la venta supera el máximo que admite un documento tributario.");
inline const QString kFacturaExentaOnlyExempt = QStringLiteral("La factura exenta solo admite productos exentos.");

// Whether a line of this quantity (thousandths on a measured line, else whole units times 1000)
// at this gross price stays within kMaxCartLinePesos; counted without overflow for any input.
bool cartLineWithinBound(qint64 unitPriceCents, qint64 quantityMilli);
// Whether every line is of an exempt product (what a factura exenta may carry).
bool cartAllExempt(const QList<CartItemEntity>& items);
// A cart of more lines than its document carries (dte::maxDetailLines): what to do instead.
QString saleTooManyLinesText(SaleDocType docType, qsizetype lines);
// Why the sale cannot carry its document, checked before the charge: kFacturaExentaOnlyExempt for
// a taxed line on a factura exenta (34), saleTooManyLinesText for more lines than the document
// carries, kCartLineTooLarge or kSaleTooLarge for an amount the signer would refuse; none when the
// document can be made (the whole request is read by the signer's rules after this, before a folio).
std::optional<QString> saleDocumentProblem(const QList<CartItemEntity>& items, SaleDocType docType,
                                           bool facturaExenta);

QString saleDocTypeCode(SaleDocType type);   // stored in local_sales.doc_type
QString saleDocTypeLabel(SaleDocType type);  // "Boleta afecta", ...
QString saleDocTypeIcon(SaleDocType type);   // Material Icons ligature
std::optional<SaleDocType> saleDocTypeFromCode(const QString& code);

// The result of one charge.
struct SubmitResult {
    bool ok = false;
    std::optional<QString> saleId{};
    PrintOutcome printOutcome = PrintOutcome::nothingToPrint;
    // Why the receipt did not print (outcome failed), on one line for the message.
    std::optional<QString> printFailure{};
    bool dteIssued = false;
    bool dteExpected = false;
    qint64 changeCents = 0;
    std::optional<QString> error{};

    // Recorded, printed, and its electronic document issued when one was expected.
    bool isClean() const { return ok && printOutcome == PrintOutcome::printed && !(dteExpected && !dteIssued); }
    // The charge refused for want of an open sale.
    static SubmitResult noActiveSale();

    bool operator==(const SubmitResult&) const = default;
};

// The selling page's answer to one charge request of the checkout: at most one field is set;
// neither means a guard already told the cashier, or the cashier gave up.
struct ChargeAttempt {
    std::optional<SubmitResult> result;
    std::optional<QString> error;

    bool operator==(const ChargeAttempt&) const = default;
};

}  // namespace palvenor

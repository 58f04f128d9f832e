/*
 * Works out what a sale costs and which tax document can carry it, with money in integer cents. A
 * line's gross comes from its price and its units or measured thousandths; discounts are clamped
 * to that gross, and the subtotals feed both the total and the tax split. saleDocumentProblem has
 * to bound a line before asking for its subtotal, because weightedGrossCents throws on an amount
 * that does not fit. State is changed by copying: copyWith returns a new value and leaves the old
 * one as it was.
 */
#include "features/pos/domain/cart_entities.h"

#include "core/tax/dte_rules.h"
#include "core/utils/price_formatter.h"
#include "core/utils/weigh_units.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace palvenor {

qint64 weightedGrossCents(qint64 unitPriceCents, qint64 quantityMilli) {
    // Whole pesos times thousandths, truncated toward zero: integers only, so no 1.001 turns
    // into 1.0009999 on the way.
    const __int128 pesos = unitPriceCents / 100;
    // Multiplies before dividing, so the fraction is lost only once: 1990 pesos at 333 thousandths
    // is 662670 / 1000 = 662 pesos.
    const __int128 amountPesos = pesos * quantityMilli / kMilliPerUnit;
    const __int128 cents = amountPesos * 100;
    // The product is held in 128 bits so that it can be compared here; narrowing it first would
    // hide the overflow.
    if (cents > std::numeric_limits<qint64>::max() || cents < std::numeric_limits<qint64>::min()) {
        throw std::overflow_error("importe fuera de rango");
    }
    return static_cast<qint64>(cents);
}

bool cartLineWithinBound(qint64 unitPriceCents, qint64 quantityMilli) {
    // The cast widens the price before the multiplication, and nothing is narrowed back, so this
    // can judge amounts for which weightedGrossCents would throw.
    const __int128 pesos = __int128(unitPriceCents / 100) * quantityMilli / kMilliPerUnit;
    return pesos <= kMaxCartLinePesos && pesos >= -kMaxCartLinePesos;
}

bool cartAllExempt(const QList<CartItemEntity>& items) {
    // An empty cart counts as all exempt, while a single service line makes the answer false.
    return std::all_of(items.begin(), items.end(), [](const CartItemEntity& i) { return i.isTaxExempt(); });
}

QString saleTooManyLinesText(SaleDocType docType, qsizetype lines) {
    if (docType == SaleDocType::factura) {
        return QStringLiteral("La factura tendría %1 líneas y un documento tributario admite hasta %2. Emite una "
                              "boleta, o cobra en dos ventas de hasta %2 líneas cada una.")
            .arg(lines)
            .arg(dte::kMaxFacturaLines);
    }
    return QStringLiteral("La boleta tendría %1 líneas y admite hasta %2. Cobra en dos ventas.")
        .arg(lines)
        .arg(dte::kMaxBoletaLines);
}

std::optional<QString> saleDocumentProblem(const QList<CartItemEntity>& items, SaleDocType docType,
                                           bool facturaExenta) {
    // The flag matters on a factura alone; on either boleta it is ignored.
    if (docType == SaleDocType::factura && facturaExenta && !cartAllExempt(items)) return kFacturaExentaOnlyExempt;
    // A manual boleta skips the line count but still goes through the amount checks below.
    if (docType != SaleDocType::boletaManual) {
        // Each cart line is one line of the document.
        const qsizetype most = dte::maxDetailLines(docType == SaleDocType::factura ? 33 : 39);
        if (items.size() > most) return saleTooManyLinesText(docType, items.size());
    }
    __int128 total = 0;
    for (const CartItemEntity& item : items) {
        // Whole units are scaled to thousandths so one bound serves both kinds of line: 3 units
        // become 3000.
        const qint64 milli = item.weightMilli ? *item.weightMilli : qint64(item.quantity) * kMilliPerUnit;
        // Must come before subtotalCents, whose multiplication could throw or overflow on a line
        // this large.
        if (!cartLineWithinBound(item.unitPriceCents(), milli)) return kCartLineTooLarge;
        // Cents are dropped line by line, so a subtotal of 199050 cents adds 1990 pesos.
        total += item.subtotalCents() / 100;
    }
    // The largest total a tax document carries (15 digits), as the signer checks it.
    if (total > dte::kMaxPesos) return kSaleTooLarge;
    return std::nullopt;
}

// ---- CartItemEntity ---------------------------------------------------------------------------

QString CartItemEntity::itemId() const {
    if (product) return product->id;
    if (service) return service->id;
    return {};
}

std::optional<double> CartItemEntity::weightQty() const {
    if (!weightMilli) return std::nullopt;
    return milliToDouble(*weightMilli);
}

qint64 CartItemEntity::unitPriceCents() const {
    if (product) return product->unitPriceCents;
    if (service) return service->unitPriceCents;
    // With neither product nor service the price is 0, which makes gross, discount and subtotal 0
    // as well.
    return 0;
}

bool CartItemEntity::isTaxExempt() const {
    return product && product->isTaxExempt;
}

qint64 CartItemEntity::grossCents() const {
    // A measured line ignores quantity and comes out in whole pesos, while a unit line keeps its
    // cents: a price of 1050 cents gives 2000 for 2000 thousandths but 2100 for 2 units.
    if (weightMilli) return weightedGrossCents(unitPriceCents(), *weightMilli);
    return unitPriceCents() * quantity;
}

qint64 CartItemEntity::discountCents() const {
    // A negative gross is raised to 0, which keeps the clamp limits in order and leaves such a
    // line without discount.
    const qint64 gross = std::max<qint64>(grossCents(), 0);
    const qint64 manual = std::clamp<qint64>(manualDiscountCents, 0, gross);
    // The manual discount is served first and the promotion gets what is left: on a gross of 1000,
    // manual 700 and promotion 500 give 700 + 300, a subtotal of 0.
    const qint64 promo = std::clamp<qint64>(promoDiscountCents, 0, gross - manual);
    return manual + promo;
}

qint64 CartItemEntity::promoRoomCents() const {
    const qint64 gross = std::max<qint64>(grossCents(), 0);
    // Uses the same clamp as discountCents, so a promotion of up to this amount is applied in full
    // there.
    return gross - std::clamp<qint64>(manualDiscountCents, 0, gross);
}

QString CartItemEntity::quantityLabel() const {
    if (!weightMilli) return QStringLiteral("×") + QString::number(quantity);
    const QString hour = QStringLiteral("hora");
    QString priceUnit = hour;
    QString entryUnit = hour;
    if (product) {
        if (!product->priceUnit.isEmpty()) priceUnit = product->priceUnit;
        // A product without a sale unit is shown in the unit of its price; a service keeps hours
        // for both.
        if (!product->saleUnit.isEmpty()) entryUnit = product->saleUnit;
        else if (!product->priceUnit.isEmpty()) entryUnit = product->priceUnit;
    }
    return displaySoldQty(priceUnit, entryUnit, milliToDouble(*weightMilli));
}

// The weight is a nested optional: leaving it out keeps the current weight, while passing an empty
// inner value clears it and turns the copy into a unit line.
CartItemEntity CartItemEntity::copyWith(std::optional<int> newQuantity,
                                        std::optional<std::optional<qint64>> newWeightMilli,
                                        std::optional<qint64> newPromoDiscountCents) const {
    CartItemEntity copy = *this;
    if (newQuantity) copy.quantity = *newQuantity;
    if (newWeightMilli) copy.weightMilli = *newWeightMilli;
    if (newPromoDiscountCents) copy.promoDiscountCents = *newPromoDiscountCents;
    return copy;
}

// ---- SaleTaxBreakdown -------------------------------------------------------------------------

SaleTaxBreakdown SaleTaxBreakdown::fromAmounts(qint64 taxableCents, qint64 exemptCents, double ratePct) {
    const double rate = ratePct > 0 ? ratePct : 0.0;
    qint64 tax = 0;
    // The price already contains the tax, hence the division by 100 + rate: 11900 at 19 gives
    // 11900 × 19 / 119 = 1900. Net is then found by subtraction, so net and tax add up to the
    // taxable amount.
    if (rate > 0) tax = static_cast<qint64>(std::round(double(taxableCents) * rate / (100.0 + rate)));
    return SaleTaxBreakdown{.totalCents = taxableCents + exemptCents,
                            .exentoCents = exemptCents,
                            .netoCents = taxableCents - tax,
                            .ivaCents = tax};
}

SaleTaxBreakdown SaleTaxBreakdown::inWholePesos(qint64 taxableCents, qint64 exemptCents, double ratePct) {
    // wholePesoSplit takes the total and its exempt part, not the taxable part, so the two amounts
    // are added first.
    const WholePesoSplit s = wholePesoSplit(taxableCents + exemptCents, exemptCents, ratePct);
    return SaleTaxBreakdown{.totalCents = s.totalPesos * 100,
                            .exentoCents = s.exentoPesos * 100,
                            .netoCents = s.netoPesos * 100,
                            .ivaCents = s.ivaPesos * 100};
}

SaleTaxBreakdown cartTaxBreakdown(const QList<CartItemEntity>& items, double ratePct) {
    return SaleTaxBreakdown::of<CartItemEntity>(
        items, [](const CartItemEntity& i) { return i.isTaxExempt(); }, ratePct,
        [](const CartItemEntity& i) { return i.subtotalCents(); });
}

// ---- PosState ---------------------------------------------------------------------------------

qint64 PosState::totalCents() const {
    qint64 sum = 0;
    for (const auto& item : items) sum += item.subtotalCents();
    return sum;
}

SaleTaxBreakdown PosState::shownTaxBreakdown() const {
    const SaleTaxBreakdown cents = taxBreakdown();
    // Taxable is recovered as total less exempt, so rounding to pesos happens once on the sums and
    // not on each line.
    return SaleTaxBreakdown::inWholePesos(cents.totalCents - cents.exentoCents, cents.exentoCents, taxRatePct);
}

qint64 PosState::itemCount() const {
    qint64 count = 0;
    for (const auto& item : items) count += item.isMeasured() ? 1 : item.quantity;
    return count;
}

// Fields are replaced independently: a change of items that adds, drops or reorders lines needs
// matching itemRowIds in the same call, or the two lists stop being parallel.
PosState PosState::copyWith(const Changes& c) const {
    PosState next = *this;
    // An engaged outer optional with an empty inner one clears the sale id; a disengaged outer one
    // keeps it.
    if (c.activeSaleId) next.activeSaleId = *c.activeSaleId;
    if (c.items) next.items = *c.items;
    if (c.itemRowIds) next.itemRowIds = *c.itemRowIds;
    if (c.isSubmitting) next.isSubmitting = *c.isSubmitting;
    if (c.customer) next.customer = *c.customer;
    if (c.clearCustomer) next.customer.reset();
    if (c.promotions) next.promotions = *c.promotions;
    if (c.taxRatePct) next.taxRatePct = *c.taxRatePct;
    return next;
}

// ---- SaleDocType ------------------------------------------------------------------------------

QString saleDocTypeCode(SaleDocType type) {
    // These texts are what saleDocTypeFromCode compares against, so changing one makes codes
    // already stored unreadable.
    switch (type) {
    case SaleDocType::boletaAfecta: return QStringLiteral("boleta_afecta");
    case SaleDocType::boletaManual: return QStringLiteral("boleta_manual");
    case SaleDocType::factura: return QStringLiteral("factura");
    }
    return QStringLiteral("boleta_afecta");
}

QString saleDocTypeLabel(SaleDocType type) {
    switch (type) {
    case SaleDocType::boletaAfecta: return QStringLiteral("Boleta afecta");
    case SaleDocType::boletaManual: return QStringLiteral("Boleta manual");
    case SaleDocType::factura: return QStringLiteral("Factura");
    }
    return {};
}

QString saleDocTypeIcon(SaleDocType type) {
    switch (type) {
    case SaleDocType::boletaAfecta: return QStringLiteral("receipt_long");
    case SaleDocType::boletaManual: return QStringLiteral("edit_note");
    case SaleDocType::factura: return QStringLiteral("description");
    }
    return {};
}

std::optional<SaleDocType> saleDocTypeFromCode(const QString& code) {
    // Looks the code up by encoding each type, so both directions share one table. The match is
    // exact: "Factura" finds nothing. A new type has to be added to this list too.
    for (SaleDocType t : {SaleDocType::boletaAfecta, SaleDocType::boletaManual, SaleDocType::factura}) {
        if (saleDocTypeCode(t) == code) return t;
    }
    return std::nullopt;
}

SubmitResult SubmitResult::noActiveSale() {
    return SubmitResult{.ok = false,
                        .saleId = std::nullopt,
                        .printOutcome = PrintOutcome::nothingToPrint,
                        .dteIssued = false,
                        .dteExpected = false,
                        .changeCents = 0,
                        .error = QStringLiteral("No hay una venta activa que cobrar.")};
}

}  // namespace palvenor

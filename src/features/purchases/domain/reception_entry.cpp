/*
 * Turns the texts typed in a reception line into quantities and prices, and derives from them the
 * figures to show and to send. The two factories share one builder and differ in what counts as
 * already received and in the starting quantity; a list price is attached afterwards. From then on
 * a single test, whether the line goes to the price list, decides which price field the sale
 * price, the change flags and the sent values are read from. Amounts are in cents, while the price
 * fields hold whole pesos.
 */
#include "features/purchases/domain/reception_entry.h"

#include "core/utils/price_formatter.h"
#include "core/utils/weigh_units.h"
#include "core/widgets/clp_price_field.h"

#include <cmath>

namespace palvenor {

double parseTypedQuantity(const QString& text) {
    const TypedQty typed = readTypedQty(text);
    return typed.ok() ? milliToDouble(typed.milli) : 0.0;
}

std::optional<qint64> typedPriceCents(const QString& text) {
    const qint64 pesos = ClpPriceField::rawValue(text);
    // Zero counts as nothing typed, so callers can tell "no price" from a price by the optional
    // alone.
    if (pesos < 1) return std::nullopt;
    return pesos * 100;
}

qint64 receivedValueCents(qint64 unitCents, double quantity, const std::optional<QString>& weightUnit) {
    // Only "g" and "ml" are scaled; with another unit, or none, the quantity multiplies the amount
    // directly. For example, 1500 g at 599000 cents per kilogram is 1.5 × 599000 = 898500 cents.
    const bool weighed = weightUnit && (*weightUnit == QLatin1String("g") || *weightUnit == QLatin1String("ml"));
    const double units = weighed ? quantity / 1000.0 : quantity;
    return std::llround(double(unitCents) * units);
}

qint64 ReceptionListPrice::grossCentsOf(qint64 typedCents) const {
    if (pricesIncludeTax) return typedCents;
    // The tax is added on whole pesos, so the cents are divided by 100 on the way in and
    // multiplied back on the way out.
    return grossFromNet(typedCents / 100, taxRatePct) * 100;
}

ReceptionEntry ReceptionEntry::fromLine(const PurchaseItemEntity& line, double previous, qint64 cost, qint64 price) {
    ReceptionEntry e;
    e.productId = line.productId;
    e.productName = line.productName;
    e.productSku = line.productSku;
    e.qtyOrdered = line.qtyOrdered;
    e.weightUnit = line.weightUnit;
    e.previouslyReceived = previous;
    e.currentCostCents = cost;
    e.currentSalePriceCents = price;
    e.salePriceText = priceSeed(price, line.suggestedPriceCents);
    e.costText = priceSeed(cost, line.costCents);
    e.listTarget = true;
    return e;
}

ReceptionEntry ReceptionEntry::forFirstReception(const PurchaseItemEntity& line, qint64 currentCostCents,
                                                 qint64 currentSalePriceCents) {
    ReceptionEntry e = fromLine(line, 0, currentCostCents, currentSalePriceCents);
    e.qtyText = fmtQty(line.qtyOrdered);
    return e;
}

ReceptionEntry ReceptionEntry::fromEntity(const PurchaseItemEntity& line, qint64 currentCostCents,
                                          qint64 currentSalePriceCents) {
    // What arrived earlier is both the previous amount and the field's starting text, so the field
    // holds the line's total, not an extra delivery.
    ReceptionEntry e = fromLine(line, line.qtyReceived, currentCostCents, currentSalePriceCents);
    e.qtyText = fmtQty(line.qtyReceived);
    return e;
}

void ReceptionEntry::attachListPrice(const ReceptionListPrice& price) {
    listPrice = price;
    const qint64 current = price.currentCents();
    // Under one peso the field starts empty, in line with typedPriceCents, which reads such an
    // amount as none.
    listPriceText = current < 100 ? QString() : ClpPriceField::display(current / 100);
}

double ReceptionEntry::qtyReceived() const {
    return parseTypedQuantity(qtyText);
}

std::optional<qint64> ReceptionEntry::costCents() const {
    return typedPriceCents(costText);
}

std::optional<qint64> ReceptionEntry::suggestedPriceCents() const {
    return typedPriceCents(salePriceText);
}

std::optional<qint64> ReceptionEntry::listTypedCents() const {
    if (!listPrice) return std::nullopt;
    return typedPriceCents(listPriceText);
}

std::optional<qint64> ReceptionEntry::salePriceCents() const {
    if (toList()) {
        // On a list line the typed price wins, brought to gross; without one the list's gross
        // price stands in, even on a net list. The product's own sale price is not a fallback
        // here.
        if (const auto typed = listTypedCents()) return listPrice->grossCentsOf(*typed);
        if (listPrice->unitPriceCents > 0) return listPrice->unitPriceCents;
        return std::nullopt;
    }
    if (const auto typed = suggestedPriceCents()) return typed;
    if (currentSalePriceCents > 0) return currentSalePriceCents;
    return std::nullopt;
}

std::optional<qint64> ReceptionEntry::wireSuggestedPriceCents() const {
    if (toList()) {
        const auto typed = listTypedCents();
        // No fallback to the current price, unlike salePriceCents: an empty field sends no price
        // at all.
        if (!typed) return std::nullopt;
        return listPrice->grossCentsOf(*typed);
    }
    return suggestedPriceCents();
}

qint64 ReceptionEntry::wireListPriceCents() const {
    if (!toList()) return 0;
    // Sent in the list's own terms, net or gross as typed, with 0 for no price.
    return listTypedCents().value_or(0);
}

bool ReceptionEntry::sellsBelowCost() const {
    const auto cost = costCents();
    const auto price = salePriceCents();
    // A price equal to the cost counts as below cost; a missing cost or price does not.
    return cost && price && *price > 0 && *cost >= *price;
}

std::optional<double> ReceptionEntry::marginPct() const {
    const auto cost = costCents();
    const auto price = salePriceCents();
    if (!cost || !price || *price <= 0 || *cost >= *price) return std::nullopt;
    // The margin is a share of the price, not of the cost: cost 60000 and price 100000 give 40.
    return double(*price - *cost) / double(*price) * 100.0;
}

bool ReceptionEntry::costChanged() const {
    const auto cost = costCents();
    // An emptied field is not a change, since there is no new cost to compare.
    return cost && *cost != currentCostCents;
}

bool ReceptionEntry::salePriceChanged() const {
    if (toList()) return false;
    const auto price = suggestedPriceCents();
    return price && *price != currentSalePriceCents;
}

bool ReceptionEntry::listPriceChanged() const {
    if (!toList()) return false;
    const auto typed = listTypedCents();
    // Both sides are in the list's own terms, so a net list compares net with net.
    return typed && *typed != listPrice->currentCents();
}

double ReceptionEntry::pending() const {
    // Receiving more than ordered leaves nothing pending: 10 ordered and 12 typed give 0, while an
    // empty field leaves all 10.
    const double left = qtyOrdered - qtyReceived();
    return left > 0 ? left : 0.0;
}

QString ReceptionEntry::fmt(double quantity) const {
    if (!weightUnit) return displayQty(quantity);
    return displayStockQty(quantity, *weightUnit);
}

}  // namespace palvenor

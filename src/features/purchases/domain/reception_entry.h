#pragma once

#include "features/purchases/domain/purchase_entities.h"

#include <QString>

#include <optional>

namespace palvenor {

// One product's price in the destination shop's price list.
struct ReceptionListPrice {
    QString listName;
    bool pricesIncludeTax = true;
    double taxRatePct = 0;  // the product's rate; 0 when exempt or unknown
    qint64 unitPriceCents = 0;
    qint64 netPriceCents = 0;

    // The gross of a typed list price: as typed on a tax-included list, else the net plus its tax.
    qint64 grossCentsOf(qint64 typedCents) const;
    // The list's current price in its own terms (gross or net).
    qint64 currentCents() const { return pricesIncludeTax ? unitPriceCents : netPriceCents; }
};

// One order line in a reception: what the user types (texts as the fields hold them) and every
// figure derived from it. The texts are read afresh on every call, so the views only keep them
// in step with their fields.
class ReceptionEntry {
public:
    // An order that has not moved stock: nothing received before, the field starts at the order.
    static ReceptionEntry forFirstReception(const PurchaseItemEntity& line, qint64 currentCostCents,
                                            qint64 currentSalePriceCents);
    // An order that already moved stock: the field starts at what arrived, so an untouched line
    // changes nothing.
    static ReceptionEntry fromEntity(const PurchaseItemEntity& line, qint64 currentCostCents = 0,
                                     qint64 currentSalePriceCents = 0);
    void attachListPrice(const ReceptionListPrice& price);

    QString productId;
    QString productName;
    QString productSku;
    double qtyOrdered = 0;
    std::optional<QString> weightUnit;
    double previouslyReceived = 0;
    qint64 currentSalePriceCents = 0;
    qint64 currentCostCents = 0;

    QString qtyText;
    QString salePriceText;
    QString costText;
    std::optional<ReceptionListPrice> listPrice;
    QString listPriceText;  // meaningful only with a list price
    bool listTarget = true;

    double qtyReceived() const;
    std::optional<qint64> costCents() const;
    std::optional<qint64> suggestedPriceCents() const;
    std::optional<qint64> listTypedCents() const;
    bool toList() const { return listPrice.has_value() && listTarget; }
    std::optional<qint64> salePriceCents() const;
    std::optional<qint64> wireSuggestedPriceCents() const;
    qint64 wireListPriceCents() const;
    bool sellsBelowCost() const;
    std::optional<double> marginPct() const;
    bool costChanged() const;
    bool salePriceChanged() const;
    bool listPriceChanged() const;
    double pending() const;
    // A quantity of this line as the chips write it.
    QString fmt(double quantity) const;
    bool isWeighed() const { return weightUnit.has_value(); }

private:
    static ReceptionEntry fromLine(const PurchaseItemEntity& line, double previous, qint64 cost, qint64 price);
};

// A received quantity as typed (readTypedQty: the comma is the decimal mark and a point groups
// thousands); 0 when empty or not read.
double parseTypedQuantity(const QString& text);
// Whole pesos of a price field times 100; none below one peso.
std::optional<qint64> typedPriceCents(const QString& text);

// The value of a received quantity at a per-unit amount, in cents, halves away from zero. Weighed
// goods are priced by the kilogram or litre while their quantities are grams or millilitres.
qint64 receivedValueCents(qint64 unitCents, double quantity, const std::optional<QString>& weightUnit);

}  // namespace palvenor

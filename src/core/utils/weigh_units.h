#pragma once

#include <QString>

namespace palvenor {

// True for "kg", "g", "l" and "ml" (compared exactly); anything else is counted.
bool isWeighedStockUnit(const QString& unit);

// A quantity for display: integers without decimals, other values with at most three
// decimals and no trailing zeros (0.1234 -> 0.123, 2.0004 -> 2).
QString formatWeightQty(double value);

struct WeighEntry {
    double factor = 1.0;
    QString unit;
    friend bool operator==(const WeighEntry&, const WeighEntry&) = default;
};

// Converts a quantity in a product's price unit ("kg", "l") into the unit the cashier
// enters or reads: kg with g -> 1000 and g; a counted price unit -> 1 and itself.
WeighEntry weighEntryUnit(const QString& priceUnit, const QString& entryUnit);

// A sold quantity given in price units, shown in the entry unit when less than one
// price unit was sold: (kg, g, 0.25) -> 250 g; (kg, g, 1.5) -> 1.5 kg.
QString formatSoldQty(const QString& priceUnit, const QString& entryUnit, double quantity);

// A stock quantity in base units (grams, millilitres, units): 1500 g -> 1.5 kg,
// 750 g -> 750 g; counted units get the suffix as given (12, " u." -> 12 u.).
QString formatStockQty(double quantity, const QString& unit, const QString& unitSuffix = {});

}  // namespace palvenor

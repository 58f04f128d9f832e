#pragma once

#include "features/catalog/domain/product_entity.h"
#include "features/settings/domain/org_entities.h"

#include <QString>

#include <optional>

namespace palvenor {

// What a shop scale's EAN-13 label carries: "2", one digit not read, five PLU digits, five value
// digits and the check digit.
struct ScaleLabel {
    QString plu;     // leading zeros dropped; never empty
    int value = 0;   // grams or millilitres under the weight encoding, whole pesos under the price encoding

    bool operator==(const ScaleLabel&) const = default;
};

// The label in a scanned code: exactly 13 ASCII digits starting with 2, a valid check digit and
// a PLU that is not all zeros; none otherwise.
std::optional<ScaleLabel> parseScaleLabel(const QString& code);

// The quantity a label sells of its product, in thousandths of the product's price unit (grams
// of a price per kg, millilitres of a price per litre, thousandths of a unit otherwise); none
// when it cannot be told. Under the price encoding the quantity is the one whose weighed amount
// (weightedGrossCents) reproduces the label's pesos, when a count near the estimate does.
std::optional<qint64> scaleLabelQty(const ScaleLabel& label, const ProductEntity& product, ScaleEncoding encoding);

}  // namespace palvenor

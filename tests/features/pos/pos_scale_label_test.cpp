// Scale labels: the EAN-13 layout, its check digit, and the quantity a label sells under the
// weight and the price encodings.

#include "features/pos/domain/cart_entities.h"
#include "features/pos/domain/scale_label.h"

#include <gtest/gtest.h>


namespace pos_scale_label_test {
using namespace palvenor;

ProductEntity scaleLabelProduct(QString priceUnit, qint64 priceCents) {
    ProductEntity p;
    p.id = "p-scale";
    p.saleType = "weight";
    p.priceUnit = std::move(priceUnit);
    p.unitPriceCents = priceCents;
    return p;
}


TEST(PosScaleLabel, Parsing) {
    struct Case {
        QString code;
        std::optional<ScaleLabel> expected;
    };
    const Case cases[] = {
        {"2000123012506", ScaleLabel{"123", 1250}},
        {"2100123012503", ScaleLabel{"123", 1250}},  // the second digit is not read, but checked
        {"2012345000001", ScaleLabel{"12345", 0}},
        {"2000001999998", ScaleLabel{"1", 99999}},
        {"2000123012507", std::nullopt},  // wrong check digit
        {"2000123012500", std::nullopt},
        {"200012301250", std::nullopt},    // 12 digits
        {"20001230125060", std::nullopt},  // 14 digits
        {"2000123 12506", std::nullopt},
        {" 2000123012506", std::nullopt},  // no trimming
        {"7000123012502", std::nullopt},   // not a scale label
        {"2000000012506", std::nullopt},   // PLU all zeros
        {"2000123O12506", std::nullopt},
        {QStringLiteral("200012301250\u0666"), std::nullopt},  // a digit, but not an ASCII one
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseScaleLabel(c.code), c.expected) << c.code.toStdString();
}

TEST(PosScaleLabel, QuantityUnderEachEncoding) {
    struct Case {
        ScaleEncoding encoding;
        QString priceUnit;
        qint64 priceCents;
        int value;
        std::optional<qint64> milli;
    };
    const Case cases[] = {
        // Weight encoding: grams of a price per kg, millilitres of a price per litre.
        {ScaleEncoding::weight, "kg", 599'000, 1'250, 1'250},
        {ScaleEncoding::weight, "l", 100'000, 750, 750},
        {ScaleEncoding::weight, "g", 599'000, 1'250, 1'250'000},
        {ScaleEncoding::weight, "unit", 599'000, 1'250, 1'250'000},
        {ScaleEncoding::weight, "kg", 599'000, 0, 0},
        // Price encoding at $5.990 the kg.
        {ScaleEncoding::price, "kg", 599'000, 2'995, 500},  // exact
        {ScaleEncoding::price, "kg", 599'000, 1'000, 167},  // the estimate matches at once
        {ScaleEncoding::price, "kg", 599'000, 1'990, 332},  // no candidate matches: the estimate
        {ScaleEncoding::price, "kg", 599'000, 3, 1},        // estimate 1, no match
        {ScaleEncoding::price, "kg", 599'000, 0, std::nullopt},
        {ScaleEncoding::price, "kg", 99, 2'995, std::nullopt},  // below one peso the kg
        {ScaleEncoding::price, "kg", 0, 2'995, std::nullopt},
        // $1.000 the kg: 1,001 pesos is 1.001 kg exactly.
        {ScaleEncoding::price, "kg", 100'000, 1'001, 1'001},
        // A candidate next to the estimate: $3 the kg, 100 pesos -> 33,333 g buy 99; 33,334 buy 100.
        {ScaleEncoding::price, "kg", 300, 100, 33'334},
        // A price per unit counts whole units.
        {ScaleEncoding::price, "unit", 50'000, 1'500, 3'000},
    };
    for (const Case& c : cases) {
        const ProductEntity product = scaleLabelProduct(c.priceUnit, c.priceCents);
        const auto milli = scaleLabelQty(ScaleLabel{"1", c.value}, product, c.encoding);
        EXPECT_EQ(milli, c.milli) << c.priceUnit.toStdString() << " " << c.priceCents << " " << c.value;
        // An accepted price-encoded quantity reproduces the label's pesos in the cart.
        if (c.encoding == ScaleEncoding::price && milli && c.value != 1'990 && c.value != 3) {
            EXPECT_EQ(weightedGrossCents(c.priceCents, *milli), qint64(c.value) * 100) << c.value;
        }
    }
}

}  // namespace pos_scale_label_test

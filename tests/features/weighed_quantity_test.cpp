// Exact quantities of weighed goods in thousandths and the amounts they cost.

#include "core/utils/weigh_units.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

using namespace palvenor;

namespace weighed_quantity_test {

// The comma is the decimal mark and a point groups thousands: a point that groups no three digits
// is never read as a decimal mark (it would turn a thousand units into one).
TEST(WeighedQuantity, TypedTextsInThousandths) {
    using Status = TypedQty::Status;
    // milli stays 0 in the rows of refused texts, because the loop compares it for them too: a
    // text that fails must not leave part of a number behind.
    struct Case {
        const char* text;
        Status status;
        qint64 milli;
    };
    // In "1.000,5" the point has three digits after it and groups, then the comma opens the
    // fraction: 1000.5 units, so 1'000'500. "1,0000" passes because its fourth decimal is zero,
    // while "1,0004" would lose a value and is refused.
    const Case cases[] = {
        {"1,001", Status::ok, 1001},          {" 2 ", Status::ok, 2000},
        {"2,5", Status::ok, 2500},            {"2,500", Status::ok, 2500},
        {"1.000", Status::ok, 1'000'000},     {"1.000,5", Status::ok, 1'000'500},
        {"12.345.678", Status::ok, 12'345'678'000}, {",5", Status::ok, 500},
        {"3,", Status::ok, 3000},             {"1,0000", Status::ok, 1000},
        {"0,335", Status::ok, 335},           {"1.5", Status::decimalPoint, 0},
        {"12.50", Status::decimalPoint, 0},   {"0.500", Status::decimalPoint, 0},
        {".5", Status::decimalPoint, 0},      {"3.", Status::decimalPoint, 0},
        {"1.0000", Status::decimalPoint, 0},  {"1,000.5", Status::decimalPoint, 0},
        {"1.2.3", Status::decimalPoint, 0},   {"1,2345", Status::tooManyDecimals, 0},
        {"1,0004", Status::tooManyDecimals, 0}, {"", Status::empty, 0},
        {"-1", Status::invalid, 0},           {"1 000", Status::invalid, 0},
        {"abc", Status::invalid, 0},          {",", Status::invalid, 0},
        {"1,2,3", Status::invalid, 0},        {"1e3", Status::invalid, 0},
        {"99999999999999", Status::invalid, 0},
    };
    for (const auto& k : cases) {
        const TypedQty typed = readTypedQty(QString::fromLatin1(k.text));
        EXPECT_EQ(typed.status, k.status) << k.text;
        EXPECT_EQ(typed.milli, k.milli) << k.text;
        // Both readers must agree: parseMilliQty gives a number where the status is ok and nullopt
        // for the rest, the empty text included.
        EXPECT_EQ(parseMilliQty(QString::fromLatin1(k.text)),
                  k.status == Status::ok ? std::optional<qint64>(k.milli) : std::nullopt)
            << k.text;
    }
    EXPECT_EQ(typedQtyProblem(readTypedQty(QStringLiteral("1.5"))), kTypedDecimalPointMessage);
    EXPECT_EQ(typedQtyProblem(readTypedQty(QStringLiteral("1,2345"))), QStringLiteral("Máximo 3 decimales"));
    EXPECT_EQ(typedQtyProblem(readTypedQty(QStringLiteral("dos"))), QStringLiteral("Inválido"));
    // An empty field has a status of its own but no message to show.
    EXPECT_EQ(typedQtyProblem(readTypedQty(QString())), QString());
}

TEST(WeighedQuantity, AmountsAreExactAndRoundHalvesAwayFromZero) {
    struct Case {
        qint64 price;
        qint64 milli;
        qint64 cents;
    };
    // Prices are cents per whole unit, so the amount is price times thousandths over 1000: 100000
    // x 1001 / 1000 = 100100.
    const Case cases[] = {
        {100000, 1001, 100100},   // 1.001 kg at $1.000 the kg is $1.001, never $1.000,99
        {899000, 250, 224750},    // 250 g of a $8.990 cheese
        {1999, 333, 666},         // 665.667 -> 666
        {1, 500, 1},              // half a cent rounds away from zero
        {1, 499, 0},
        {-1, 500, -1},
        {-899000, 250, -224750},  // a returned line
        {123456789, 0, 0},
    };
    for (const auto& k : cases) EXPECT_EQ(milliAmountCents(k.price, k.milli), k.cents) << k.price << " x " << k.milli;
    // The amount itself would be twice the largest qint64, so a wider intermediate product does
    // not help: the call must throw, not wrap round.
    EXPECT_THROW(milliAmountCents(std::numeric_limits<qint64>::max(), 2000), std::overflow_error);
}

TEST(WeighedQuantity, RealsFromTheWireAndBack) {
    EXPECT_EQ(milliFromDouble(1.001), 1001);
    // The sum lies slightly above 0.3 in binary; rounding to the nearest thousandth brings it to
    // 300.
    EXPECT_EQ(milliFromDouble(0.1 + 0.2), 300);
    EXPECT_EQ(milliFromDouble(-0.0005), -1);
    EXPECT_EQ(milliFromDouble(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
    EXPECT_EQ(milliFromDouble(1e300), std::nullopt);
    EXPECT_DOUBLE_EQ(milliToDouble(1001), 1.001);
    // A double near m/1000 is off by far less than half a thousandth at these sizes, so rounding
    // finds m again.
    for (qint64 m : {0LL, 1LL, 999LL, 1000LL, 1001LL, 123456789LL, -2500LL}) {
        EXPECT_EQ(milliFromDouble(milliToDouble(m)), m);
    }
}

TEST(WeighedQuantity, TextOfAQuantity) {
    // The point is the decimal mark here and trailing zeros are dropped, so this is not text for
    // readTypedQty: "1.5" would be refused there, and the point in "1.001" would group thousands.
    EXPECT_EQ(formatMilliQty(2000), QStringLiteral("2"));
    EXPECT_EQ(formatMilliQty(1500), QStringLiteral("1.5"));
    EXPECT_EQ(formatMilliQty(125), QStringLiteral("0.125"));
    EXPECT_EQ(formatMilliQty(1001), QStringLiteral("1.001"));
    EXPECT_EQ(formatMilliQty(-2500), QStringLiteral("-2.5"));
    EXPECT_EQ(formatMilliQty(0), QStringLiteral("0"));
    // This value has no positive counterpart in qint64, so plain negation cannot split off its
    // sign.
    EXPECT_EQ(formatMilliQty(std::numeric_limits<qint64>::min()), QStringLiteral("-9223372036854775.808"));
}

TEST(WeighedQuantity, EntryUnitsAndStockUnits) {
    // 250 g typed on a price per kg; 1.5 kg typed as kilos; half a litre typed in ml.
    EXPECT_EQ(milliFromEntry(QStringLiteral("kg"), QStringLiteral("g"), 250'000), 250);
    EXPECT_EQ(milliFromEntry(QStringLiteral("kg"), QStringLiteral("kg"), 1'500), 1500);
    EXPECT_EQ(milliFromEntry(QStringLiteral("l"), QStringLiteral("ml"), 500'000), 500);
    // The entry is in thousandths of the typed unit: 500 is 0.5 g, half a thousandth of a kilo,
    // which rounds up to 1.
    EXPECT_EQ(milliFromEntry(QStringLiteral("kg"), QStringLiteral("g"), 500), 1);  // half a gram
    EXPECT_EQ(milliFromEntry(QStringLiteral("unit"), QStringLiteral("unit"), 3'000), 3000);
    EXPECT_EQ(stockQtyFromMilli(QStringLiteral("kg"), 1250), 1250);  // grams
    EXPECT_EQ(stockQtyFromMilli(QStringLiteral("l"), 750), 750);     // millilitres
    // Pieces are stocked whole, so the thousandths are divided by 1000 and 2500 rounds up to 3; a
    // thousandth of a kilo or litre already is the stock unit.
    EXPECT_EQ(stockQtyFromMilli(QStringLiteral("unit"), 3000), 3);
    EXPECT_EQ(stockQtyFromMilli(QStringLiteral("unit"), 2500), 3);
}

}  // namespace

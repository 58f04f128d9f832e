// The stock rules computed on the terminal: level, location codes and moves, transfer checks,
// pack availability, date texts and the review's wording.

#include "features/stock/domain/stock_entities.h"

#include <gtest/gtest.h>

namespace stock_domain_test {

using palvenor::LocationEntity;
using palvenor::LocationStockEntity;
using palvenor::PackComponentStock;
using palvenor::StockLevel;

// Checks the stock rules that need neither server nor widgets, by calling the domain functions and
// entity methods directly. Tests with many cases keep them in a table of inputs and expected
// results and loop over it, and several loops print the input of a failing row. The expected texts
// are the Spanish wording shown to the user, compared in full, so a change of wording in the
// domain has to be made here as well.
TEST(StockLevelRule, FollowsTheThresholdAndItsFivePercentBand) {
    struct Case {
        qint64 stock;
        qint64 threshold;
        StockLevel level;
    };
    // Stock below the threshold is critical, from the threshold to just under 5% above it a
    // warning, and beyond that ok: with 100, 104 is a warning and 105 is ok. With small thresholds
    // the band is narrower than a unit, so 10 of 10 warns and 11 does not. A threshold of 0 has no
    // band: 0 is ok and -1 critical.
    const Case cases[] = {
        {9, 10, StockLevel::critical}, {10, 10, StockLevel::warning}, {11, 10, StockLevel::ok},
        {0, 0, StockLevel::ok},        {-1, 0, StockLevel::critical}, {20, 20, StockLevel::warning},
        {21, 20, StockLevel::ok},      {0, 1, StockLevel::critical},  {1, 1, StockLevel::warning},
        {2, 1, StockLevel::ok},        {104, 100, StockLevel::warning}, {105, 100, StockLevel::ok},
        {5, 3, StockLevel::ok},        {3, 3, StockLevel::warning},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(palvenor::stockLevelOf(c.stock, c.threshold), c.level) << c.stock << " / " << c.threshold;
    }
}

TEST(DeriveLocationCode, TakesThreeCapitalsAndNumbersTheTakenOnes) {
    struct Case {
        const char* name;
        QStringList used;
        const char* code;
    };
    // Only A-Z and digits of the capitalised name are kept: "Cámara" loses its Á and gives CMA.
    // Fewer than three characters are filled up with X, and a name with none left becomes UBI. If
    // the code is taken, its last character gives way to a number from 2 up, so BOD turns into
    // BO2, then BO3.
    const Case cases[] = {
        {"Bodega", {}, "BOD"},
        {"Sala 2", {}, "SAL"},
        {"Cámara fría", {}, "CMA"},
        {"Ñ", {}, "UBI"},
        {"   ", {}, "UBI"},
        {"TV", {}, "TVX"},
        {"12", {}, "12X"},
        {"Exposición", {}, "EXP"},
        {"Bodega", {"BOD"}, "BO2"},
        {"Bodega", {"BOD", "BO2"}, "BO3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(palvenor::deriveLocationCode(QString::fromUtf8(c.name), c.used), QString::fromUtf8(c.code)) << c.name;
    }
    // With BOD and BO2 to BO99 taken, the numbers run out and the plain BOD comes back although it
    // is in use; a caller cannot take the result to be unique.
    QStringList all{QStringLiteral("BOD")};
    for (int n = 2; n <= 99; ++n) all << QStringLiteral("BO%1").arg(n);
    EXPECT_EQ(palvenor::deriveLocationCode(QStringLiteral("Bodega"), all), QStringLiteral("BOD"));
}

TEST(MoveLocation, LandsBeforeTheRowAtTheNewIndex) {
    const QList<LocationEntity> three{{QStringLiteral("a")}, {QStringLiteral("b")}, {QStringLiteral("c")}};
    auto ids = [](const QList<LocationEntity>& list) {
        QString out;
        for (const auto& l : list) out += l.id;
        return out;
    };
    struct Case {
        int from;
        int to;
        const char* order;
    };
    // The target index refers to the list before the row is taken out. Moving 0 to 2 puts a before
    // c and gives "bac", while 0 to 1 puts it before b, where it already is. A target of 3 means
    // the end. A source outside the list, -1 or 3, leaves the order unchanged.
    const Case cases[] = {{0, 3, "bca"}, {2, 0, "cab"}, {-1, 0, "abc"}, {3, 0, "abc"}, {0, 1, "abc"},
                          {1, 0, "bac"}, {0, 2, "bac"}, {1, 3, "acb"}, {2, 9, "abc"}};
    for (const Case& c : cases) {
        EXPECT_EQ(ids(palvenor::moveLocation(three, c.from, c.to)), QString::fromLatin1(c.order)) << c.from << "->" << c.to;
    }
}

TEST(TransferChecks, AreTestedInOrder) {
    const QList<LocationStockEntity> locations{{QStringLiteral("BOD"), QStringLiteral("Bodega"), 7},
                                               {QStringLiteral("SAL"), QStringLiteral("Sala"), 0}};
    const std::optional<QString> bod = QStringLiteral("BOD");
    const std::optional<QString> sal = QStringLiteral("SAL");
    // A code that is not in the list, as when a location is gone but still selected.
    const std::optional<QString> gone = QStringLiteral("OLD");
    struct Case {
        std::optional<QString> from;
        std::optional<QString> to;
        const char* qty;
        const char* error;  // null: may be sent
    };
    // The first check that fails decides the message: a missing side, equal sides, the quantity,
    // then the stock at the origin. Asking for 8 of 7 is refused with the 7 in the text, and an
    // unknown origin counts as holding 0. The last row shows that spaces are ignored and that the
    // entire stock may be moved.
    const Case cases[] = {
        {std::nullopt, sal, "1", "Selecciona origen y destino"},
        {bod, std::nullopt, "1", "Selecciona origen y destino"},
        {bod, bod, "1", "Origen y destino deben ser distintos"},
        {bod, sal, "", "Cantidad inválida"},
        {bod, sal, "0", "Cantidad inválida"},
        {bod, sal, "abc", "Cantidad inválida"},
        {bod, sal, "8", "El origen solo tiene 7 u. disponibles"},
        {gone, sal, "1", "El origen solo tiene 0 u. disponibles"},
        {bod, sal, " 7 ", nullptr},
    };
    for (const Case& c : cases) {
        const auto error = palvenor::transferError(c.from, c.to, QString::fromUtf8(c.qty), locations);
        if (c.error) {
            // value_or gives a readable mismatch when no error came back, where reading an empty
            // optional would not be valid.
            EXPECT_EQ(error.value_or(QStringLiteral("<none>")), QString::fromUtf8(c.error)) << c.qty;
        } else {
            EXPECT_FALSE(error.has_value()) << error->toStdString();
        }
    }
    // A threshold is trimmed like a quantity; negative numbers and text give no value instead of
    // 0.
    EXPECT_EQ(palvenor::parseThreshold(QStringLiteral(" 12 ")), std::optional<qint64>(12));
    EXPECT_FALSE(palvenor::parseThreshold(QStringLiteral("-1")).has_value());
    EXPECT_FALSE(palvenor::parseThreshold(QStringLiteral("x")).has_value());
}

TEST(PackAvailability, CountsPacksPerComponentAndFindsTheLimit) {
    auto component = [](const char* name, double per, qint64 available, bool never = false) {
        PackComponentStock c;
        c.name = QString::fromLatin1(name);
        c.quantityPerPack = per;
        c.available = available;
        c.neverStocked = never;
        return c;
    };
    // A allows 7 / 2 = 3 packs, rounded down, and B allows 10 / 1 = 10. The smaller number limits
    // the pack, so 3 packs are possible and the bottleneck is index 0.
    const QList<PackComponentStock> ab{component("A", 2, 7), component("B", 1, 10)};
    EXPECT_EQ(palvenor::packsFromComponent(ab[0]), 3);
    EXPECT_EQ(palvenor::packsFromComponent(ab[1]), 10);
    EXPECT_EQ(palvenor::packsPossible(ab), 3);
    EXPECT_EQ(palvenor::packBottleneck(ab), 0);
    // Both components allow 4 packs (4 / 1 and 8 / 2); on a tie the first in the list is reported.
    const QList<PackComponentStock> tie{component("A", 1, 4), component("B", 2, 8)};
    EXPECT_EQ(palvenor::packBottleneck(tie), 0);
    // No stock, negative stock and a quantity of 0 per pack, which would otherwise mean dividing
    // by zero, all end in 0 packs.
    EXPECT_EQ(palvenor::packsPossible({component("A", 1, 0)}), 0);
    EXPECT_EQ(palvenor::packsPossible({component("A", 1, -3)}), 0);
    EXPECT_EQ(palvenor::packsPossible({component("A", 0, 9)}), 0);
    EXPECT_EQ(palvenor::packsPossible({}), 0);
    // -1 stands for "no bottleneck", so the result must be checked before it is used as an index.
    EXPECT_EQ(palvenor::packBottleneck({}), -1);
    // 5,000 g of a component at 0.25 kg a pack makes 20 packs, not 20,000.
    PackComponentStock weighed = component("Queso", palvenor::packQuantityInStockUnit(0.25, QStringLiteral("kg"), QStringLiteral("g")), 5000);
    EXPECT_EQ(palvenor::packsFromComponent(weighed), 20);
    // Litres become millilitres by a factor of 1000; when both units are the same the quantity
    // passes through unchanged.
    EXPECT_DOUBLE_EQ(palvenor::packQuantityInStockUnit(0.5, QStringLiteral("l"), QStringLiteral("ml")), 500.0);
    EXPECT_DOUBLE_EQ(palvenor::packQuantityInStockUnit(2, QStringLiteral("unit"), QStringLiteral("unit")), 2.0);
    // Needless decimals are dropped and the separator is a comma. The 250 guards the zeros of the
    // whole part: stripping them as well would give "25".
    EXPECT_EQ(palvenor::packQuantityText(2.0), QStringLiteral("2"));
    EXPECT_EQ(palvenor::packQuantityText(0.25), QStringLiteral("0,25"));
    EXPECT_EQ(palvenor::packQuantityText(250.0), QStringLiteral("250"));
}

TEST(StockDateTexts, FilterDatesChipAndLocalTimes) {
    EXPECT_EQ(palvenor::movementFilterDate(QDate(2025, 3, 7)), QStringLiteral("2025-03-07"));
    // The year is filled up to four digits.
    EXPECT_EQ(palvenor::movementFilterDate(QDate(999, 1, 2)), QStringLiteral("0999-01-02"));
    EXPECT_EQ(palvenor::movementFilterDate(std::nullopt), QString());
    // The chip leaves out the year and joins the two days with an en dash.
    EXPECT_EQ(palvenor::dateRangeChipLabel(QDate(2025, 3, 1), QDate(2025, 3, 7)), QStringLiteral("01/03 – 07/03"));
    // A zone designator keeps the instant; shown in local time (America/Santiago in the tests).
    const auto t = palvenor::parseStockTime(QStringLiteral("2025-03-07T17:05:00.000Z"));
    ASSERT_TRUE(t.has_value());
    // Parsing keeps UTC; the change to local time happens in the label functions.
    EXPECT_EQ(t->timeSpec(), Qt::UTC);
    EXPECT_EQ(palvenor::movementTimeLabel(*t), QStringLiteral("07/03/2025  14:05"));
    EXPECT_EQ(palvenor::shortMovementTimeLabel(*t), QStringLiteral("07/03 14:05"));
    const auto offset = palvenor::parseStockTime(QStringLiteral("2025-03-07T14:05:00-03:00"));
    ASSERT_TRUE(offset.has_value());
    // 14:05 at -03:00 and 17:05 UTC are the same instant, so both ways of writing it must parse to
    // equal times.
    EXPECT_EQ(offset->toUTC(), t->toUTC());
    // Unreadable input gives no value, which leaves the choice of a fallback to the caller.
    EXPECT_FALSE(palvenor::parseStockTime(QString()).has_value());
    EXPECT_FALSE(palvenor::parseStockTime(QStringLiteral("ayer")).has_value());
}

TEST(StockCountWording, ScopeStatusAndReviewTexts) {
    palvenor::StockCountEntity count;
    count.locations = {{QStringLiteral("1"), QStringLiteral("Bodega")}, {QStringLiteral("2"), QStringLiteral("Vitrina")}};
    EXPECT_EQ(count.scopeLabel(), QStringLiteral("Bodega · Vitrina"));
    count.scopeAllLocations = true;
    // The flag wins over the location names, which are still in the list.
    EXPECT_EQ(count.scopeLabel(), QStringLiteral("Toda la sucursal"));
    EXPECT_EQ(palvenor::StockCountEntity().scopeLabel(), QString());
    EXPECT_EQ(palvenor::stockCountStatusFromWire(QStringLiteral("applied")), palvenor::StockCountStatus::applied);
    EXPECT_EQ(palvenor::stockCountStatusFromWire(QStringLiteral("cancelled")), palvenor::StockCountStatus::cancelled);
    // An empty or unknown status is read as open, so a status word the terminal does not know is
    // handled like a count in progress.
    EXPECT_EQ(palvenor::stockCountStatusFromWire(QString()), palvenor::StockCountStatus::open);
    EXPECT_EQ(palvenor::stockCountStatusFromWire(QStringLiteral("closed")), palvenor::StockCountStatus::open);

    struct Case {
        int n;
        const char* headline;
        const char* matching;
        const char* withoutCost;
        const char* uncounted;
        const char* products;
    };
    // The singular belongs to 1 alone: 0 takes the plural, except in the headline, which has its
    // own text when nothing differs.
    const Case cases[] = {
        {0, "Todo cuadra", "0 productos cuadran con lo que decía el sistema.",
         "0 productos quedaron fuera de esta cifra por no tener costo declarado.", "0 productos no contados", "0 productos · Ana"},
        {1, "1 producto con diferencia", "1 producto cuadra con lo que decía el sistema.",
         "1 producto quedó fuera de esta cifra por no tener costo declarado.", "1 producto no contado", "1 producto · Ana"},
        {3, "3 productos con diferencia", "3 productos cuadran con lo que decía el sistema.",
         "3 productos quedaron fuera de esta cifra por no tener costo declarado.", "3 productos no contados", "3 productos · Ana"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(palvenor::reviewHeadlineTitle(c.n), QString::fromUtf8(c.headline));
        EXPECT_EQ(palvenor::reviewMatchingLine(c.n), QString::fromUtf8(c.matching));
        EXPECT_EQ(palvenor::reviewWithoutCostLine(c.n), QString::fromUtf8(c.withoutCost));
        EXPECT_EQ(palvenor::reviewUncountedTitle(c.n), QString::fromUtf8(c.uncounted));
        EXPECT_EQ(palvenor::countProductsLine(c.n, QStringLiteral("Ana")), QString::fromUtf8(c.products));
    }
    // The amount is in hundredths: -123456 is 1234.56, shown as 1.234 with the decimals cut off,
    // not rounded, and a dot between thousands. Zero gets a plus sign.
    EXPECT_EQ(palvenor::signedMoney(-123456), QStringLiteral("\u2212$1.234"));
    EXPECT_EQ(palvenor::signedMoney(0), QStringLiteral("+$0"));
}

// One review is changed step by step to reach the variants of the text, so each block relies on
// what the block before it left set.
TEST(StockCountWording, ApplyBulletsSingularAndPlural) {
    palvenor::StockCountReviewEntity review;
    review.count.locations = {{QStringLiteral("1"), QStringLiteral("Bodega")}};
    palvenor::StockCountVarianceEntity changed;
    changed.diffQty = -5;
    // Keeps a difference of 0: a product that was counted and matched, which must not be announced
    // as a movement.
    palvenor::StockCountVarianceEntity same;
    review.variances = {changed, same};
    review.uncounted = {{QStringLiteral("p"), QStringLiteral("Pan"), QStringLiteral("PAN"), 3}};
    // Two products were counted but one differs, so the second text speaks of 1 movement.
    EXPECT_EQ(palvenor::applyCountBullets(review),
              QStringList({QStringLiteral("Se ajusta lo contado en 1 ubicación; el resto de la sucursal no se toca."),
                           QStringLiteral("Se registran 1 movimiento de ajuste, visibles en la pestaña Movimientos."),
                           QStringLiteral("1 producto no contado conserva su stock actual."),
                           QStringLiteral("Después de aplicar, el inventario queda cerrado y no se puede deshacer.")}));
    // With the whole shop in scope the first text gives the number of counted products instead of
    // locations. Nothing differs and nothing is uncounted, so the movement text changes and the
    // uncounted one drops out, leaving three.
    review.count.scopeAllLocations = true;
    review.variances = {same};
    review.uncounted.clear();
    EXPECT_EQ(palvenor::applyCountBullets(review),
              QStringList({QStringLiteral("El stock de los 1 productos contados queda exactamente en lo que contaste."),
                           QStringLiteral("No hay ninguna diferencia que registrar."),
                           QStringLiteral("Después de aplicar, el inventario queda cerrado y no se puede deshacer.")}));
    review.count.scopeAllLocations = false;
    review.count.locations << LocationEntity{QStringLiteral("2"), QStringLiteral("Sala")};
    palvenor::StockCountVarianceEntity plus;
    plus.diffQty = 2;
    review.variances = {plus, changed};
    // Two empty entries are enough, as the text uses just their number.
    review.uncounted = {{}, {}};
    const QStringList bullets = palvenor::applyCountBullets(review);
    EXPECT_EQ(bullets[0], QStringLiteral("Se ajusta lo contado en 2 ubicaciones; el resto de la sucursal no se toca."));
    EXPECT_EQ(bullets[1], QStringLiteral("Se registran 2 movimientos de ajuste, visibles en la pestaña Movimientos."));
    EXPECT_EQ(bullets[2], QStringLiteral("2 productos no contados conservan su stock actual."));
    // Differences of +2 and -5 are listed with the -5 first.
    const auto ordered = review.withDifference();
    ASSERT_EQ(ordered.size(), 2);
    EXPECT_EQ(ordered[0].diffQty, -5);
    // Both products differ, so none is left as matching.
    EXPECT_EQ(review.matchingCount(), 0);
}

}  // namespace stock_domain_test

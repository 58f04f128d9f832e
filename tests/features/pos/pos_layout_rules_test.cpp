// The selling page's arithmetic and texts: which body a width gets, panel widths, when the cart
// is a table, which line a cart change concerns and what the cart and the app bar say.

#include "pos_test_fixture.h"

#include "features/pos/presentation/pos_layout.h"

#include <gtest/gtest.h>

namespace palvenor::test {
namespace pos_layout_rules_test {

CartItemEntity layoutRulesUnit(const QString& id, int quantity) {
    CartItemEntity line;
    line.product = PosFixture::posProduct(id, 1'000);
    line.quantity = quantity;
    return line;
}

// Sets only the weight, in thousandths, and leaves quantity at its default, so tests can tell a
// measured line from a counted one.
CartItemEntity layoutRulesWeighed(const QString& id, qint64 milli) {
    CartItemEntity line;
    line.product = PosFixture::posWeighedProduct(id, 1'000);
    line.weightMilli = milli;
    return line;
}

// The two lists run in parallel: rowIds[i] names the line at items[i], so callers pass equal
// lengths. The ids let a line be followed when its index shifts.
PosState layoutRulesCart(QList<CartItemEntity> items, QStringList rowIds) {
    PosState s;
    s.items = std::move(items);
    s.itemRowIds = std::move(rowIds);
    return s;
}

// Limits are tried on both sides. The body is narrow up to 700 for either layout, and with no
// layout chosen a wide page gets the cafe body.
TEST(PosLayoutRules, TheBodyAndItsPanelsFollowTheWidth) {
    struct Body {
        int width;
        std::optional<PosLayout> layout;
        PosBody expected;
    } bodies[] = {
        {700, PosLayout::market, PosBody::narrow}, {701, PosLayout::market, PosBody::market},
        {700, PosLayout::cafe, PosBody::narrow},   {701, PosLayout::cafe, PosBody::cafe},
        {1200, std::nullopt, PosBody::cafe},       {320, std::nullopt, PosBody::narrow},
    };
    for (const Body& b : bodies) EXPECT_EQ(posBodyFor(b.width, b.layout), b.expected) << b.width;

    const std::pair<int, int> checkout[] = {{1300, 520}, {1000, 450}, {701, 315}, {2000, 520}};
    // The pairs fit 45% of the width, rounded down and capped at 520: 701 gives 315.45 and so 315,
    // while 1300 would give 585 and stops at 520.
    for (const auto& [width, panel] : checkout) EXPECT_EQ(posMarketCheckoutWidth(width), panel) << width;
    const std::pair<int, int> cafe[] = {{800, 400}, {1200, 500}, {701, 350}, {1001, 500}};
    // The pairs fit half the width, rounded down and capped at 500: 701 gives 350, and 1200 would
    // give 600 and stops at 500.
    for (const auto& [width, panel] : cafe) EXPECT_EQ(posCafeCartWidth(width), panel) << width;

    EXPECT_FALSE(posCartTableMode(true, 711));
    EXPECT_TRUE(posCartTableMode(true, 712));
    EXPECT_FALSE(posCartTableMode(false, 1200)) << "only the market body shows a table";
    EXPECT_FALSE(posChipsArePills(900));
    EXPECT_TRUE(posChipsArePills(901));
}

// Lines and units take their singular independently, as in one line with three units. No pending
// sales gives an empty text, and a store name is trimmed first, so one made of blanks falls back
// to the general title.
TEST(PosLayoutRules, CartAndBarTextsCountLinesAndUnits) {
    EXPECT_EQ(posCartHeaderCount(1, 3), "1 producto · 3 u.");
    EXPECT_EQ(posCartHeaderCount(2, 5), "2 productos · 5 u.");
    EXPECT_EQ(posCartFooterCount(1, 3), "1 línea · 3 unidades");
    EXPECT_EQ(posCartFooterCount(1, 1), "1 línea · 1 unidad");
    EXPECT_EQ(posCartFooterCount(12, 20), "12 líneas · 20 unidades");
    EXPECT_EQ(posVoidQuestion(1), "Se quitará el producto del carrito y la venta quedará vacía.");
    EXPECT_EQ(posVoidQuestion(5), "Se quitarán los 5 productos del carrito y la venta quedará vacía.");
    EXPECT_EQ(posPendingSalesLabel(0), "");
    EXPECT_EQ(posPendingSalesLabel(1), "1 venta por enviar");
    EXPECT_EQ(posPendingSalesLabel(2), "2 ventas por enviar");
    EXPECT_EQ(posStoreTitle(std::nullopt), "Punto de Venta");
    EXPECT_EQ(posStoreTitle(QStringLiteral("   ")), "Punto de Venta");
    EXPECT_EQ(posStoreTitle(QStringLiteral(" Sucursal Centro ")), "Sucursal Centro");
    EXPECT_EQ(posRemovedMessage(layoutRulesUnit("a", 1)), "Producto a quitado (Ctrl+Z deshace)");
    CartItemEntity service;
    service.service = PosFixture::posService("s", 500);
    EXPECT_EQ(posRemovedMessage(service), "Servicio s quitado (Ctrl+Z deshace)");
}

TEST(PosLayoutRules, PromotionLabelsAndInCartQuantitiesReadTheLines) {
    pricing::PromotionOutcome outcome;
    pricing::AppliedPromotion two;
    pricing::AppliedPromotion pct;
    two.name = "2x1 bebidas";
    two.lines = {{0, {}}, {2, {}}, {2, {}}};  // two shares of one line name the promotion once
    pct.name = "10% lácteos";
    pct.lines = {{2, {}}};
    outcome.applied = {two, pct};
    const QList<std::optional<QString>> want = {QString("2x1 bebidas"), std::nullopt,
                                                QString("2x1 bebidas, 10% lácteos")};
    EXPECT_EQ(posPromoLabels(outcome, 3), want);

    const QList<CartItemEntity> items = {layoutRulesUnit("a", 2), layoutRulesWeighed("a", 500),
                                         layoutRulesUnit("b", 1), layoutRulesUnit("a", 3)};
    // Sums by product id across separate lines: 2 + 3 gives 5 for a, with the weighed line left
    // out. A product without a line has no key at all.
    const QHash<QString, int> inCart = posInCartQuantities(items);
    EXPECT_EQ(inCart.value("a"), 5) << "a measured line of the same product does not count";
    EXPECT_EQ(inCart.value("b"), 1);
    EXPECT_FALSE(inCart.contains("c"));
}

// Lines are matched by row id. An id the old cart lacks gives its index, so r9 put between r1 and
// r2 gives 1; with the same rows, the line whose quantity rose is taken. A cart that only shrank
// gives no index.
TEST(PosLayoutRules, TheChangedLineIsTheNewOneOrTheOneThatGrew) {
    const PosState two = layoutRulesCart({layoutRulesUnit("a", 1), layoutRulesUnit("b", 1)}, {"r1", "r2"});
    struct Case {
        const char* what;
        PosState next;
        std::optional<int> expected;
    } cases[] = {
        {"a new line", layoutRulesCart({layoutRulesUnit("a", 1), layoutRulesUnit("b", 1), layoutRulesUnit("c", 1)},
                                       {"r1", "r2", "r3"}), 2},
        {"a restored line in the middle",
         layoutRulesCart({layoutRulesUnit("a", 1), layoutRulesUnit("x", 1), layoutRulesUnit("b", 1)}, {"r1", "r9", "r2"}),
         1},
        {"the first line grew", layoutRulesCart({layoutRulesUnit("a", 2), layoutRulesUnit("b", 1)}, {"r1", "r2"}), 0},
        {"a line shrank", layoutRulesCart({layoutRulesUnit("a", 1), layoutRulesUnit("b", 0)}, {"r1", "r2"}),
         std::nullopt},
        {"a line went", layoutRulesCart({layoutRulesUnit("b", 1)}, {"r2"}), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(posChangedIndex(two, c.next), c.expected) << c.what;

    // -1 stands for an empty cart. A remembered row id gives its index; with none, or with one no
    // longer in the cart, the cursor falls to the last line.
    EXPECT_EQ(posCursorIndex({}, std::nullopt), -1);
    EXPECT_EQ(posCursorIndex({"r1", "r2", "r3"}, std::nullopt), 2) << "rests on the last line";
    EXPECT_EQ(posCursorIndex({"r1", "r2", "r3"}, QStringLiteral("r1")), 0);
    EXPECT_EQ(posCursorIndex({"r1", "r2"}, QStringLiteral("gone")), 1);
}

TEST(PosLayoutRules, TheCartScrollsToItsPlaceWithTheWholeLineInView) {
    // Thirty lines 60 high in a view 600 high: the list scrolls 0 to 1200.
    struct Case {
        const char* what;
        // An index of 0 or more asks for the proportional place, extent * (index + 1) / count,
        // moved if needed to show the line whole: index 14 of 30 gives 600, while index 1 gives 80
        // and is pulled back to its top, 60. An index of -1 asks for the least move from current
        // instead.
        int extent, index, count, top, bottom, view, current;
        int expected;
    } cases[] = {
        {"the last line: the end", 1200, 29, 30, 1740, 1800, 600, 0, 1200},
        {"the middle: its proportional place", 1200, 14, 30, 840, 900, 600, 0, 600},
        {"the first line whole, not 40 of it cut", 1200, 0, 30, 0, 60, 600, 900, 0},
        {"the second line whole", 1200, 1, 30, 60, 120, 600, 900, 60},
        {"one line: the top", 0, 0, 1, 0, 60, 600, 0, 0},
        {"in view already: stays", 1200, -1, 0, 840, 900, 600, 500, 500},
        {"below the view: to the bottom edge", 1200, -1, 0, 1740, 1800, 600, 500, 1200},
        {"above the view: to the top edge", 1200, -1, 0, 120, 180, 600, 1000, 120},
        {"taller than the view: its top", 1200, -1, 0, 840, 900, 50, 0, 840},
        {"everything fits: 0", 0, -1, 0, 300, 360, 600, 40, 0},
    };
    for (const Case& c : cases) {
        // For the line below the view, bottom 1800 less view 600 gives 1200. When the line is
        // taller than the view its top wins: 900 - 50 would be 850 and cut the first 10, so the
        // answer is 840.
        EXPECT_EQ(posCartScrollOffset(c.extent, c.index, c.count, c.top, c.bottom, c.view, c.current), c.expected)
            << c.what;
    }
}

}  // namespace
}  // namespace palvenor::test

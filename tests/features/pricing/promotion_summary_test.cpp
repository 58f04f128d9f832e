// The one-line reading of a promotion, as the list (no labels) and the form's preview (labels)
// write it.

#include "features/promotions/domain/promotion_summary.h"

#include <gtest/gtest.h>

namespace promotion_summary_test {

using namespace palvenor::pricing;

// Targets sharing a group number read as alternatives joined by "o", while different numbers
// become combo parts joined by "+". The mode is left at its default, which the expected texts read
// as an inclusion.
PromotionTarget include(PromotionMatchType type, const QString& id, int group = 0) {
    PromotionTarget t;
    t.matchType = type;
    t.targetId = id;
    t.groupNo = group;
    return t;
}

// Reuses include, so the group stays 0; the summary still puts these in their own "excepto"
// clause, apart from the groups.
PromotionTarget exclude(PromotionMatchType type, const QString& id) {
    PromotionTarget t = include(type, id);
    t.mode = PromotionTargetMode::exclude;
    return t;
}

PromotionRule daysRule(QList<int> days) {
    PromotionRule r;
    r.ruleType = PromotionRuleType::dayOfWeek;
    r.days = std::move(days);
    return r;
}

// Fills the fields of several rule kinds at once, so a case also shows that the summary reads just
// those belonging to ruleType. With minSubtotal, 1000000 cents gives "sobre $10.000" and the
// hours, quantity and tags stay out of the text.
PromotionRule otherRule(PromotionRuleType type) {
    PromotionRule r;
    r.ruleType = type;
    r.timeFrom = QStringLiteral("18:00");
    r.timeTo = QStringLiteral("21:00");
    r.minSubtotalCents = 1000000;
    r.minQuantity = 2.5;
    r.tags = {QStringLiteral("vip"), QStringLiteral("mayorista")};
    return r;
}

// The type is not set, so this relies on a default PromotionReward being a percentage. A cap of 0
// leaves out the "tope" part; 500000 cents gives "tope $5.000".
PromotionReward percent(double pct, qint64 cap = 0) {
    PromotionReward r;
    r.pct = pct;
    r.maxDiscountCents = cap;
    return r;
}

// The scope picks the ending: nothing for sale, "por producto distinto" for line, "por unidad" for
// unit. Amounts are in cents, so 50000 reads as $500.
PromotionReward fixed(qint64 cents, FixedAmountScope per) {
    PromotionReward r;
    r.type = PromotionRewardType::fixedAmount;
    r.amountCents = cents;
    r.per = per;
    return r;
}

PromotionReward nxm(int buy, int pay) {
    PromotionReward r;
    r.type = PromotionRewardType::freeItems;
    r.buy = buy;
    r.pay = pay;
    return r;
}

PromotionReward bundle(qint64 cents) {
    PromotionReward r;
    r.type = PromotionRewardType::bundlePrice;
    r.bundlePriceCents = cents;
    return r;
}

// The match type alone yields "en toda la compra", so this target is never counted as a selection,
// even when the labels don't name it.
const auto kAll = include(PromotionMatchType::all, QString());
const auto cat = PromotionMatchType::category;
const auto product = PromotionMatchType::product;

// Cases fill this by position, so the field order must match the initialisers below.
struct SummaryCase {
    const char* what;
    PromotionReward reward;
    QList<PromotionTarget> targets;
    QList<PromotionRule> rules;
    QHash<QString, QString> labels;
    QString expected;
};

TEST(PromotionSummary, ReadsRewardScopeAndRules) {
    const QHash<QString, QString> drinks = {{"bebidas", "Bebidas"}, {"cerveza", "Cerveza"}};
    // Leaves out "q" and "r" on purpose: cases using them check that one missing name turns the
    // whole group into a count, as "a" with "q" gives "2 selecciones".
    const QHash<QString, QString> five = {{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}, {"e", "E"},
                                          {"x", "X"}, {"z", "Z"}};
    // Expected texts follow one order: reward, scope, exclusions, then a dash and the rules
    // separated by dots. Up to three names are written out; with five, the first two stay and 5 -
    // 2 = 3 become "3 más". Combo groups 2 and 5 show that numbers only separate parts and need
    // not be consecutive.
    const QList<SummaryCase> cases = {
        {"whole purchase, no rules", percent(15), {kAll}, {}, {}, "15% de descuento en toda la compra"},
        {"decimal percentage with a cap", percent(12.5, 500000), {kAll}, {}, {},
         "12,5% de descuento (tope $5.000) en toda la compra"},
        {"a cap below one cent is none", percent(10, 0), {}, {}, {}, "10% de descuento"},
        {"fixed per sale", fixed(50000, FixedAmountScope::sale), {}, {}, {}, "$500 de descuento"},
        {"fixed per line", fixed(50000, FixedAmountScope::line), {}, {}, {}, "$500 por producto distinto"},
        {"fixed per unit", fixed(50000, FixedAmountScope::unit), {}, {}, {}, "$500 por unidad"},
        {"named groups and exclusions with dash and dot",
         nxm(3, 2),
         {include(cat, "bebidas"), exclude(product, "cerveza")},
         {daysRule({1, 2}), otherRule(PromotionRuleType::timeRange)},
         drinks,
         "3x2 en Bebidas, excepto Cerveza — lun, mar · 18:00–21:00"},
        {"list without labels counts targets",
         percent(20),
         {include(product, "p1"), include(product, "p2"), include(product, "p3"), exclude(cat, "c1")},
         {daysRule({1, 3}), otherRule(PromotionRuleType::minSubtotal)},
         {},
         "20% de descuento en 3 selecciones, excepto 1 selección — lun, mié · sobre $10.000"},
        {"combo of two unnamed parts", bundle(499000), {include(product, "cafe", 1), include(product, "media", 2)}, {}, {},
         "combo a $4.990 en 2 grupos de productos"},
        {"combo of two named parts",
         bundle(499000),
         {include(product, "cafe", 2), include(product, "media", 5), include(product, "croissant", 5)},
         {},
         {{"cafe", "Café"}, {"media", "Medialuna"}, {"croissant", "Croissant"}},
         "combo a $4.990 en Café + Medialuna o Croissant"},
        {"five names in a group, two exclusions",
         percent(5),
         {include(cat, "a"), include(cat, "b"), include(cat, "c"), include(cat, "d"), include(cat, "e"), exclude(cat, "x"),
          exclude(cat, "z")},
         {},
         five,
         "5% de descuento en A, B o 3 más, excepto X y Z"},
        {"three names use commas then the conjunction",
         percent(5),
         {include(cat, "a"), include(cat, "b"), include(cat, "c")},
         {},
         five,
         "5% de descuento en A, B o C"},
        {"one unnamed target in a group of two named", percent(5), {include(cat, "a"), include(cat, "q")}, {}, five,
         "5% de descuento en 2 selecciones"},
        {"unnamed exclusions are counted", percent(5), {kAll, exclude(cat, "q"), exclude(cat, "r")}, {}, five,
         "5% de descuento en toda la compra, excepto 2 selecciones"},
        {"only exclusions: no scope", percent(5), {exclude(cat, "x")}, {}, five, "5% de descuento"},
        {"days outside 1-7 are skipped", percent(5), {}, {daysRule({0, 1, 8})}, {}, "5% de descuento — lun"},
        {"a days rule without days adds nothing", percent(5), {}, {daysRule({}), otherRule(PromotionRuleType::customer)}, {},
         "5% de descuento — clientes específicos"},
        {"remaining rule kinds",
         percent(5),
         {},
         {otherRule(PromotionRuleType::customerTag), otherRule(PromotionRuleType::minQuantity),
          otherRule(PromotionRuleType::store)},
         {},
         "5% de descuento — vip o mayorista · desde 2,5 unidades · sucursales específicas"},
    };
    for (const SummaryCase& c : cases) {
        PromotionEntity p;
        p.reward = c.reward;
        p.targets = c.targets;
        p.rules = c.rules;
        // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the
        // streamed description tells which one failed.
        EXPECT_EQ(promotionSummaryFromEntity(p, c.labels), c.expected) << c.what;
    }
}

// This overload takes no labels, so a single category is counted, in the singular: "1 selección".
TEST(PromotionSummary, TheListLineIgnoresNamesItCannotKnow) {
    PromotionSyncItem item;
    item.promotion.reward = nxm(3, 2);
    item.promotion.targets = {include(cat, "bebidas")};
    EXPECT_EQ(promotionSummary(item), QStringLiteral("3x2 en 1 selección"));
}

TEST(PromotionSummary, NumbersAreWrittenShort) {
    // Covers the comma for decimals, the dot for thousands and the dropping of trailing zeros
    // without touching whole ones: 100.0 stays "100". -0.25 guards the sign, which would vanish if
    // it were taken from the whole part, 0.
    const QList<std::pair<double, QString>> cases = {{15.0, "15"},    {12.5, "12,5"},     {0.0, "0"},
                                                     {-2.0, "-2"},    {-2.5, "-2,5"},     {33.33, "33,33"},
                                                     {0.1, "0,1"},    {100.0, "100"},     {1000.0, "1.000"},
                                                     {1234.5, "1.234,5"}, {-0.25, "-0,25"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(trimNumber(value), text) << value;
}

}  // namespace promotion_summary_test

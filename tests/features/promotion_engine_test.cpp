// The promotion engine: rewards, scopes, rules, rooms, locks and the whole-peso arithmetic.

#include "features/promotions/domain/promotion_engine.h"

#include <gtest/gtest.h>


namespace promotion_engine_test {
using namespace palvenor::pricing;

// Derives the gross from unit price and quantity, so 1000 at quantity 3 gives 3000. The manual
// discount is stored beside the gross and not taken off it: with 10000 gross and 4000 manual, the
// engine is expected to see a room of 6000.
PromoLine unitLine(int index, const QString& id, qint64 unitPrice, int qty, std::optional<QString> category = {},
                   qint64 manual = 0) {
    PromoLine l;
    l.index = index;
    l.itemId = id;
    l.categoryId = std::move(category);
    l.unitPriceCents = unitPrice;
    l.quantity = qty;
    l.grossCents = unitPrice * qty;
    l.manualDiscountCents = manual;
    return l;
}

// A weighed line keeps a quantity of 1 and carries its kilos in weightQty. That is why a per-unit
// reward counts such a line as one unit, while the minimum quantity rule reads 1.5 from it.
PromoLine weighedLine(int index, const QString& id, qint64 unitPrice, double kg) {
    PromoLine l = unitLine(index, id, unitPrice, 1);
    l.weightQty = kg;
    // The cast drops the cents, so the gross is in whole pesos: 0.333 kg at 1000 is 3.33 pesos and
    // becomes 300 cents, while 2.5 kg at 500000 stays exact at 1250000.
    l.grossCents = static_cast<qint64>(kg * unitPrice / 100) * 100;
    return l;
}

// Builds on the target's own defaults and sets the include fields. Targets that share a groupNo
// form one group, and minQty matters to bundles, where it says how many units the group needs.
PromotionTarget include(PromotionMatchType type, QStringList ids = {}, int group = 1, double minQty = 0) {
    PromotionTarget t;
    t.matchType = type;
    // Must run before the move on the next line, which may leave ids empty. For an empty list
    // value(0) gives an empty string, so a target that matches everything needs no ids.
    t.targetId = ids.value(0);
    t.matchIds = std::move(ids);
    t.groupNo = group;
    t.minQty = minQty;
    return t;
}

// Reuses include() and then flips the mode. It is put in group 0, apart from the include groups,
// which start at 1 by default.
PromotionTarget exclude(PromotionMatchType type, QStringList ids) {
    PromotionTarget t = include(type, std::move(ids), 0);
    t.mode = PromotionTargetMode::exclude;
    return t;
}

PromotionTarget everything() { return include(PromotionMatchType::all); }

// The base of the other promotion builders. A cap of 0 means no cap, and a promotion built here
// has no rules unless the test adds them.
PromotionEntity pct(const QString& id, double percent, QList<PromotionTarget> targets, qint64 cap = 0) {
    PromotionEntity p;
    p.id = id;
    p.name = "P " + id;
    p.reward.type = PromotionRewardType::percentage;
    p.reward.pct = percent;
    p.reward.maxDiscountCents = cap;
    p.targets = std::move(targets);
    return p;
}

// Starts from pct() with 0 percent and swaps the reward type, so the id, name and targets are set
// in one place. The scope decides whether the amount counts once per line, per unit or for the
// whole sale.
PromotionEntity fixed(const QString& id, qint64 amount, FixedAmountScope per, QList<PromotionTarget> targets) {
    PromotionEntity p = pct(id, 0, std::move(targets));
    p.reward.type = PromotionRewardType::fixedAmount;
    p.reward.amountCents = amount;
    p.reward.per = per;
    return p;
}

// Of each full set of buy units, pay are charged and the rest are free, so 3 and 2 free one unit
// in every three.
PromotionEntity buyPay(const QString& id, int buy, int pay, QList<PromotionTarget> targets) {
    PromotionEntity p = pct(id, 0, std::move(targets));
    p.reward.type = PromotionRewardType::freeItems;
    p.reward.buy = buy;
    p.reward.pay = pay;
    return p;
}

// The price covers one whole set. What a set holds comes from the targets: one slot list per
// groupNo, as long as that group's minQty rounded up.
PromotionEntity bundle(const QString& id, qint64 price, QList<PromotionTarget> targets) {
    PromotionEntity p = pct(id, 0, std::move(targets));
    p.reward.type = PromotionRewardType::bundlePrice;
    p.reward.bundlePriceCents = price;
    return p;
}

// Sets just the type. The caller then fills the field that this type reads, as the lambdas in
// RuleTable do.
PromotionRule rule(PromotionRuleType type) {
    PromotionRule r;
    r.ruleType = type;
    return r;
}

// Text without an offset is read as local time, so the weekday and clock that the rules see are
// the ones written in the test, whatever zone the machine is in. Customer, tags and store stay at
// their defaults.
PromoContext at(const QString& iso) {
    PromoContext c;
    c.now = QDateTime::fromString(iso, Qt::ISODate);
    return c;
}

// line index -> discount, as one comparable list.
QList<std::pair<int, qint64>> sharesOf(const AppliedPromotion& a) {
    // Keeps the order of the lines, so a comparison checks which lines were discounted, by how
    // much and in which order. The unit counts are left out.
    QList<std::pair<int, qint64>> out;
    for (const auto& [i, d] : a.lines) out.append({i, d.discountCents});
    return out;
}

using Shares = QList<std::pair<int, qint64>>;
// Has no customer and no store, which RuleTable uses to show that customer and store rules fail
// without them.
const PromoContext kMonday = at("2026-03-02T10:30:00");  // a Monday


TEST(PromotionEngine, WorkedExamples) {
    {  // 10 % on rooms 5,990 and 3,990: 600 and 400; capped at 500: 300 and 200.
        // 10 % gives 599 and 399 cents, which round to 600 and 400. The cap of 500 is then shared
        // in the ratio 600 to 400, giving 300 and 200.
        const QList<PromoLine> lines = {unitLine(0, "a", 5990, 1), unitLine(1, "b", 3990, 1)};
        auto out = applyPromotions(kMonday, lines, {pct("p", 10, {everything()})});
        ASSERT_EQ(out.applied.size(), 1);
        EXPECT_EQ(sharesOf(out.applied[0]), (Shares{{0, 600}, {1, 400}}));
        out = applyPromotions(kMonday, lines, {pct("p", 10, {everything()}, 500)});
        EXPECT_EQ(sharesOf(out.applied[0]), (Shares{{0, 300}, {1, 200}}));
        EXPECT_EQ(out.applied[0].discountCents, 500);
    }
    {  // 1,000 per sale over three equal rooms: 400, 300, 300.
        // A third of 1000 is 333.3, which rounds to 300 per line. The 100 still missing goes to
        // the first of the equal rooms.
        const QList<PromoLine> lines = {unitLine(0, "a", 2000, 1), unitLine(1, "b", 2000, 1), unitLine(2, "c", 2000, 1)};
        const auto out = applyPromotions(kMonday, lines, {fixed("f", 1000, FixedAmountScope::sale, {everything()})});
        EXPECT_EQ(sharesOf(out.applied[0]), (Shares{{0, 400}, {1, 300}, {2, 300}}));
    }
    {  // Buy 3 pay 2 over 1,000, 1,000, 1,500 and 2,000: the first 1,000 unit is free.
        const QList<PromoLine> lines = {unitLine(0, "a", 1500, 1), unitLine(1, "b", 1000, 2), unitLine(2, "c", 2000, 1)};
        const auto out = applyPromotions(kMonday, lines, {buyPay("x", 3, 2, {everything()})});
        ASSERT_EQ(out.applied.size(), 1);
        ASSERT_EQ(out.applied[0].lines.size(), 1);
        EXPECT_EQ(out.applied[0].lines[0].first, 1);
        EXPECT_EQ(out.applied[0].lines[0].second, (PromoLineDiscount{1000, 1.0}));
        EXPECT_EQ(out.applied[0].rewardType, PromotionRewardType::freeItems);
    }
    {  // Bundle at 2,500: group 1 needs 2 (1,200 and 1,300), group 2 needs 1 (800): 300, 300, 200.
        // The regular price is 1200 + 1300 + 800 = 3300, so the saving is 800. Shared by price
        // that is 290.9, 315.2 and 193.9, which round to 300, 300 and 200 and already add up to
        // 800.
        const QList<PromoLine> lines = {unitLine(0, "a", 1200, 1), unitLine(1, "b", 1300, 1), unitLine(2, "c", 800, 1)};
        const auto out = applyPromotions(
            kMonday, lines,
            {bundle("b", 2500,
                    {include(PromotionMatchType::product, {"a", "b"}, 1, 2), include(PromotionMatchType::product, {"c"}, 2)})});
        ASSERT_EQ(out.applied.size(), 1);
        EXPECT_EQ(sharesOf(out.applied[0]), (Shares{{0, 300}, {1, 300}, {2, 200}}));
        EXPECT_EQ(out.applied[0].discountCents, 800);
    }
}

// One promotion per row against its own cart, so a row shows a single reward rule without rooms
// already used or locks. The expected shares also give the expected total.
TEST(PromotionEngine, RewardTable) {
    struct Case {
        const char* name;
        QList<PromoLine> lines;
        PromotionEntity promo;
        Shares want;  // empty: not applied
    };
    // Traces of the less plain rows: 10 % of 1500 is 150, a peso and a half, and rounds to 200.
    // Seven units at buy 3 pay 2 hold two sets, so the 500 and one 700 are free. Five units at
    // 1000 make two bundles of two, each saving 2000 - 1500 = 500, and 100000 units make 50000
    // bundles for 25000000. Where minQty is 2.5 and 1, the group needs three units and the cart
    // has two.
    const QList<Case> cases = {
        {"percentage rounds each line to whole pesos, halves away from zero",
         {unitLine(0, "a", 1500, 1), unitLine(1, "b", 2500, 1)}, pct("p", 10, {everything()}), {{0, 200}, {1, 300}}},
        {"percentage of 0 gives nothing", {unitLine(0, "a", 1500, 1)}, pct("p", 0, {everything()}), {}},
        {"percentage below half a peso on a line leaves that line out",
         {unitLine(0, "a", 400, 1), unitLine(1, "b", 10000, 1)}, pct("p", 10, {everything()}), {{1, 1000}}},
        {"a cap of 0 is no cap", {unitLine(0, "a", 10000, 1)}, pct("p", 15, {everything()}, 0), {{0, 1500}}},
        {"a cap above the raw total leaves the raw values", {unitLine(0, "a", 10000, 1)},
         pct("p", 15, {everything()}, 5000), {{0, 1500}}},
        {"percentage works on the room after the manual discount", {unitLine(0, "a", 10000, 1, {}, 4000)},
         pct("p", 50, {everything()}), {{0, 3000}}},
        {"fixed per line", {unitLine(0, "a", 1000, 3), unitLine(1, "b", 500, 1)},
         fixed("f", 250, FixedAmountScope::line, {everything()}), {{0, 250}, {1, 250}}},
        {"fixed per unit multiplies by quantity", {unitLine(0, "a", 1000, 3)},
         fixed("f", 150, FixedAmountScope::unit, {everything()}), {{0, 450}}},
        {"fixed per unit on a weighed line counts one unit", {weighedLine(0, "w", 500000, 2.5)},
         fixed("f", 150, FixedAmountScope::unit, {everything()}), {{0, 150}}},
        {"fixed per line is clamped to the room", {unitLine(0, "a", 300, 1)},
         fixed("f", 1000, FixedAmountScope::line, {everything()}), {{0, 300}}},
        // 7.5 and 2.5 pesos both round up; the larger room gives the extra peso back.
        {"fixed per sale over rooms 3:1", {unitLine(0, "a", 3000, 1), unitLine(1, "b", 1000, 1)},
         fixed("f", 1000, FixedAmountScope::sale, {everything()}), {{0, 700}, {1, 300}}},
        {"fixed below one cent gives nothing", {unitLine(0, "a", 3000, 1)},
         fixed("f", 0, FixedAmountScope::line, {everything()}), {}},
        {"buy 3 pay 2 with 7 units frees the two cheapest",
         {unitLine(0, "a", 900, 4), unitLine(1, "b", 500, 1), unitLine(2, "c", 700, 2)},
         buyPay("x", 3, 2, {everything()}), {{1, 500}, {2, 700}}},
        {"buy 3 pay 3 gives nothing", {unitLine(0, "a", 900, 6)}, buyPay("x", 3, 3, {everything()}), {}},
        {"buy 3 pay 0 gives nothing", {unitLine(0, "a", 900, 6)}, buyPay("x", 3, 0, {everything()}), {}},
        {"buy 0 gives nothing", {unitLine(0, "a", 900, 6)}, buyPay("x", 0, 0, {everything()}), {}},
        {"fewer units than one set gives nothing", {unitLine(0, "a", 900, 2)}, buyPay("x", 3, 2, {everything()}), {}},
        {"weighed lines make no free units", {weighedLine(0, "w", 100000, 3.0), unitLine(1, "a", 900, 2)},
         buyPay("x", 3, 2, {everything()}), {}},
        {"free items look only at the lowest group",
         {unitLine(0, "a", 900, 3), unitLine(1, "b", 100, 3)},
         buyPay("x", 3, 2, {include(PromotionMatchType::product, {"b"}, 5), include(PromotionMatchType::product, {"a"}, 2)}),
         {{0, 900}}},
        {"bundle at or above its regular price gives nothing", {unitLine(0, "a", 1000, 2)},
         bundle("b", 2000, {include(PromotionMatchType::all, {}, 1, 2)}), {}},
        {"bundle of two counts two bundles out of five units", {unitLine(0, "a", 1000, 5)},
         bundle("b", 1500, {include(PromotionMatchType::all, {}, 1, 2)}), {{0, 1000}}},
        {"weighed lines take no part in bundles", {weighedLine(0, "w", 100000, 3.0)},
         bundle("b", 100, {everything()}), {}},
        {"a group needs the largest minQty rounded up (2.5 and 1 need 3)", {unitLine(0, "a", 1000, 2)},
         bundle("b", 1000, {include(PromotionMatchType::product, {"a"}, 1, 2.5), include(PromotionMatchType::all, {}, 1, 1)}),
         {}},
        {"a bundle takes the cheapest units of its group", {unitLine(0, "a", 3000, 1), unitLine(1, "b", 1000, 2)},
         bundle("b", 1500, {include(PromotionMatchType::all, {}, 1, 2)}), {{1, 500}}},
        {"one unit never fills two slots of a bundle", {unitLine(0, "a", 1000, 1)},
         bundle("b", 500, {include(PromotionMatchType::product, {"a"}, 1), include(PromotionMatchType::product, {"a"}, 2)}),
         {}},
        {"a large quantity makes many bundles at once", {unitLine(0, "a", 1000, 100000)},
         bundle("b", 1500, {include(PromotionMatchType::all, {}, 1, 2)}), {{0, 25000000}}},
        {"a line in two groups with enough units fills both", {unitLine(0, "a", 1000, 2)},
         bundle("b", 500, {include(PromotionMatchType::product, {"a"}, 1), include(PromotionMatchType::product, {"a"}, 2)}),
         {{0, 1500}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto out = applyPromotions(kMonday, k.lines, {k.promo});
        // A promotion that gives nothing must leave no trace: it is not listed with a zero amount,
        // and no line discount is recorded for it.
        if (k.want.isEmpty()) {
            EXPECT_TRUE(out.applied.isEmpty());
            EXPECT_TRUE(out.lineDiscounts.isEmpty());
            continue;
        }
        // Stops the test before applied[0] is read from an empty list. It ends the whole test, so
        // the rows after a failing one are not run.
        ASSERT_EQ(out.applied.size(), 1);
        EXPECT_EQ(sharesOf(out.applied[0]), k.want);
        // The total is added up from the expected shares, so the promotion's discount has to equal
        // the sum of its lines to the cent.
        qint64 sum = 0;
        for (const auto& [i, c] : k.want) sum += c;
        EXPECT_EQ(out.applied[0].discountCents, sum);
    }
}

// A line that fits two groups of a bundle: the count of bundles and the units taken must not depend
// on which group carries the lower number.
TEST(PromotionEngine, BundleWithSharedLinesIgnoresGroupNumbers) {
    struct Case {
        const char* name;
        QList<PromoLine> lines;
        // The group number given by include() in the rows does not count, since the loop below
        // writes over it.
        PromotionTarget first;  // numbered 1 then 2
        PromotionTarget second;
        qint64 price;
        Shares want;
    };
    const QString drinks = "drinks";
    // In the first row the cola has to fill its own group, leaving water and juice for the drinks:
    // 2900 - 2000 = 900, shared as 200, 300 and 400. In the second row b with c costs 3000 and a
    // with b costs 4000, so the cheaper fill wins and 500 is split as 200 and 300.
    const QList<Case> cases = {
        {"2 drinks + 1 cola with cola, water and juice makes the bundle",
         {unitLine(0, "cola", 800, 1, drinks), unitLine(1, "water", 900, 1, drinks), unitLine(2, "juice", 1200, 1, drinks)},
         include(PromotionMatchType::category, {drinks}, 0, 2), include(PromotionMatchType::product, {"cola"}),
         2000, {{0, 200}, {1, 300}, {2, 400}}},
        {"among fills of one bundle the cheapest units are taken",
         {unitLine(0, "a", 3000, 1), unitLine(1, "b", 1000, 1), unitLine(2, "c", 2000, 1)},
         include(PromotionMatchType::product, {"a", "b"}), include(PromotionMatchType::product, {"b", "c"}),
         2500, {{1, 200}, {2, 300}}},
        {"units placed first move to their other group to make a second bundle",
         {unitLine(0, "cola", 500, 2), unitLine(1, "water", 900, 2)},
         everything(), include(PromotionMatchType::product, {"cola"}),
         1000, {{0, 300}, {1, 500}}},
        {"a shared line cannot fill two slots with one unit",
         {unitLine(0, "cola", 500, 1), unitLine(1, "water", 900, 1)},
         include(PromotionMatchType::product, {"cola"}), include(PromotionMatchType::product, {"cola", "water"}, 0, 2),
         1000, {}},
    };
    for (const Case& k : cases) {
        // In the third row each pass must find two bundles of one cola and one water: 1400 - 1000
        // saves 400 twice, and 800 over 1000 and 1800 gives 300 and 500. Spending both colas on
        // one bundle would leave a single one.
        for (const bool swapped : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (swapped ? " (groups swapped)" : ""));
            // Copies, because the row is const and the second pass needs the targets unchanged
            // before it numbers them the other way round.
            PromotionTarget a = k.first;
            PromotionTarget b = k.second;
            a.groupNo = swapped ? 2 : 1;
            b.groupNo = swapped ? 1 : 2;
            const auto out = applyPromotions(kMonday, k.lines, {bundle("b", k.price, {a, b})});
            // The row without shares needs three units, one cola and two of cola or water, but the
            // cart has two. Counting the cola in both groups would make a bundle that does not
            // exist.
            if (k.want.isEmpty()) {
                EXPECT_TRUE(out.applied.isEmpty());
                continue;
            }
            ASSERT_EQ(out.applied.size(), 1);
            EXPECT_EQ(sharesOf(out.applied[0]), k.want);
        }
    }
}

// At 10 % the three lines give 100, 200 and 300, so each expected share tells which line was
// matched.
TEST(PromotionEngine, ScopeTable) {
    const QList<PromoLine> lines = {
        unitLine(0, "milk", 1000, 1, QString("dairy")),
        unitLine(1, "bread", 2000, 1, QString("bakery")),
        [] {
            PromoLine s = unitLine(2, "milk", 3000, 1);  // a service with a product's id
            s.isService = true;
            return s;
        }(),
    };
    struct Case {
        const char* name;
        QList<PromotionTarget> targets;
        Shares want;
    };
    // Groups are joined by "and": if one include group matches no line, the promotion does not
    // apply even to lines that another group matched. Exclusions just remove lines, so without an
    // include there is nothing to discount.
    const QList<Case> cases = {
        {"no targets never applies", {}, {}},
        {"only exclusions never applies", {exclude(PromotionMatchType::product, {"milk"})}, {}},
        {"category matches through matchIds", {include(PromotionMatchType::category, {"x", "bakery"})}, {{1, 200}}},
        {"product never matches a service", {include(PromotionMatchType::product, {"milk"})}, {{0, 100}}},
        {"service matches only services", {include(PromotionMatchType::service, {"milk"})}, {{2, 300}}},
        {"an exclusion wins over an include naming the line",
         {include(PromotionMatchType::product, {"milk", "bread"}), exclude(PromotionMatchType::category, {"dairy"})},
         {{1, 200}}},
        {"two groups apply only when both match",
         {include(PromotionMatchType::product, {"milk"}, 1), include(PromotionMatchType::product, {"nothing"}, 2)}, {}},
        {"two matched groups discount each line once",
         {include(PromotionMatchType::all, {}, 1), include(PromotionMatchType::product, {"milk"}, 2)},
         {{0, 100}, {1, 200}, {2, 300}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const auto out = applyPromotions(kMonday, lines, {pct("p", 10, k.targets)});
        if (k.want.isEmpty()) {
            EXPECT_TRUE(out.applied.isEmpty());
            continue;
        }
        ASSERT_EQ(out.applied.size(), 1);
        EXPECT_EQ(sharesOf(out.applied[0]), k.want);
    }
}

// Checks whether the promotion applies, not its amount. The reward is 10 % in each row and the
// matched lines have room, so a missing promotion can be put down to the rules.
TEST(PromotionEngine, RuleTable) {
    auto window = [](const char* from, const char* to) {
        PromotionRule r = rule(PromotionRuleType::timeRange);
        r.timeFrom = from;
        r.timeTo = to;
        return r;
    };
    // Days run from 1 for Monday to 7 for Sunday, the numbering of QDate::dayOfWeek().
    auto days = [](QList<int> d) {
        PromotionRule r = rule(PromotionRuleType::dayOfWeek);
        r.days = std::move(d);
        return r;
    };
    auto minSubtotal = [](qint64 c) {
        PromotionRule r = rule(PromotionRuleType::minSubtotal);
        r.minSubtotalCents = c;
        return r;
    };
    auto minQty = [](double q) {
        PromotionRule r = rule(PromotionRuleType::minQuantity);
        r.minQuantity = q;
        return r;
    };
    auto tags = [](QStringList t) {
        PromotionRule r = rule(PromotionRuleType::customerTag);
        r.tags = std::move(t);
        return r;
    };
    auto ids = [](PromotionRuleType type, QStringList i) {
        PromotionRule r = rule(type);
        r.ids = std::move(i);
        return r;
    };
    // The 59 seconds are there on purpose: a window ending at 15:00 must still hold, because the
    // comparison is made in whole minutes.
    PromoContext vip = at("2026-03-08T15:00:59");  // a Sunday
    vip.customerId = "c1";
    // The trailing space and the capitals show that the customer's tags are trimmed and folded
    // before they are compared with "vip".
    vip.customerTags = {"VIP ", "mayorista"};
    vip.storeId = "s1";

    struct Case {
        const char* name;
        PromoContext context;
        QList<PromotionRule> rules;
        QList<PromoLine> lines;
        QList<PromotionTarget> targets;
        bool applies;
    };
    // The cart totals 15000 while the target matches just the 10000 line. A minimum of 15000 holds
    // and 15001 fails, so the subtotal is not limited to matched lines.
    const QList<PromoLine> one = {unitLine(0, "a", 10000, 1), unitLine(1, "b", 5000, 1)};
    const QList<PromotionTarget> onlyA = {include(PromotionMatchType::product, {"a"})};
    const QList<Case> cases = {
        {"no rule holds", kMonday, {}, one, onlyA, true},
        {"weekday in days", kMonday, {days({1, 3, 5})}, one, onlyA, true},
        {"Sunday is 7", vip, {days({7})}, one, onlyA, true},
        {"weekday not in days", vip, {days({1, 2})}, one, onlyA, false},
        {"window end is inclusive to the minute", vip, {window("12:00", "15:00")}, one, onlyA, true},
        {"one minute after the end fails", at("2026-03-08T15:01:00"), {window("12:00", "15:00")}, one, onlyA, false},
        {"H:M reads as HH:MM", at("2026-03-08T07:05:00"), {window("7:5", "7:5")}, one, onlyA, true},
        {"a window over midnight never holds", at("2026-03-08T23:00:00"), {window("22:00", "02:00")}, one, onlyA,
         false},
        {"24:00 is not a clock", at("2026-03-08T23:00:00"), {window("22:00", "24:00")}, one, onlyA, false},
        {"minimum subtotal counts the whole cart", kMonday, {minSubtotal(15000)}, one, onlyA, true},
        {"minimum subtotal above the cart fails", kMonday, {minSubtotal(15001)}, one, onlyA, false},
        {"minimum quantity holds for 1.5 kg", kMonday, {minQty(1.5)}, {weighedLine(0, "a", 100000, 1.5)}, onlyA, true},
        {"minimum quantity counts a line in two groups once", kMonday, {minQty(2)}, one,
         {include(PromotionMatchType::product, {"a"}, 1), include(PromotionMatchType::product, {"a"}, 2)}, false},
        {"customer tags compare trimmed and without case", vip, {tags({"vip"})}, one, onlyA, true},
        {"no tag in common", vip, {tags({"empleado"})}, one, onlyA, false},
        {"customer listed", vip, {ids(PromotionRuleType::customer, {"c1"})}, one, onlyA, true},
        {"no customer fails a customer rule", kMonday, {ids(PromotionRuleType::customer, {"c1"})}, one, onlyA, false},
        {"store listed", vip, {ids(PromotionRuleType::store, {"s2", "s1"})}, one, onlyA, true},
        {"no shop fails a store rule", kMonday, {ids(PromotionRuleType::store, {"s1"})}, one, onlyA, false},
        {"every rule must hold", vip, {days({7}), ids(PromotionRuleType::store, {"s9"})}, one, onlyA, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The promotion is rebuilt for each row, so rules from one row cannot carry over to the
        // next.
        PromotionEntity p = pct("p", 10, k.targets);
        p.rules = k.rules;
        EXPECT_EQ(applyPromotions(k.context, k.lines, {p}).applied.size(), k.applies ? 1 : 0);
    }
}

// The promotions work in the order of the list, each on the room and the locks left by those
// before it. Changing the order of a list here changes the expected result.
TEST(PromotionEngine, RoomsLocksAndOrder) {
    const QList<PromoLine> lines = {unitLine(0, "a", 10000, 1), unitLine(1, "b", 10000, 1)};
    const auto onlyA = include(PromotionMatchType::product, {"a"});

    // The first promotion takes line 0 to its room: the second adds nothing there and is not listed.
    auto out = applyPromotions(kMonday, lines,
                               {fixed("f", 20000, FixedAmountScope::line, {onlyA}), pct("p", 10, {onlyA})});
    ASSERT_EQ(out.applied.size(), 1);
    EXPECT_EQ(out.lineDiscounts, (Shares{{0, 10000}}));

    // A second promotion adds up to what is left of the room.
    out = applyPromotions(kMonday, lines,
                          {fixed("f", 9500, FixedAmountScope::line, {onlyA}), pct("p", 10, {everything()})});
    ASSERT_EQ(out.applied.size(), 2);
    // The percentage is taken from the line's full 10000, giving 1000, and is then cut to the 500
    // left. Taken from the 500 left it would be 50, rounded to 100.
    EXPECT_EQ(sharesOf(out.applied[1]), (Shares{{0, 500}, {1, 1000}}));
    EXPECT_EQ(out.lineDiscounts, (Shares{{0, 10000}, {1, 1000}}));

    // An exclusive promotion closes the lines it discounted to later ones only.
    PromotionEntity exclusive = pct("x", 10, {onlyA});
    exclusive.exclusive = true;
    out = applyPromotions(kMonday, lines, {pct("early", 5, {onlyA}), exclusive, pct("late", 20, {onlyA})});
    // "early" keeps its discount because it ran before the lock, and "late" finds its one line
    // closed.
    ASSERT_EQ(out.applied.size(), 2);
    EXPECT_EQ(out.applied[0].promotionId, "early");
    EXPECT_EQ(out.applied[1].promotionId, "x");
    // A later promotion that also matches line 1 goes on with line 1 alone.
    out = applyPromotions(kMonday, lines, {exclusive, pct("late", 20, {everything()})});
    ASSERT_EQ(out.applied.size(), 2);
    EXPECT_EQ(sharesOf(out.applied[1]), (Shares{{1, 2000}}));

    // A line whose manual discount equals its gross gets nothing.
    out = applyPromotions(kMonday, {unitLine(0, "a", 10000, 1, {}, 10000)}, {pct("p", 10, {everything()})});
    EXPECT_TRUE(out.applied.isEmpty());

    // An empty cart or an empty promotion list gives the default outcome, with nothing applied and
    // no line discounts.
    EXPECT_EQ(applyPromotions(kMonday, {}, {pct("p", 10, {everything()})}), PromotionOutcome{});
    EXPECT_EQ(applyPromotions(kMonday, lines, {}), PromotionOutcome{});
}

// Calls prorate() directly with bare weights, which need not be money, and then checks the same
// arithmetic through a whole sale.
TEST(PromotionEngine, ProrationNeverGivesAwayMoreThanTheAmount) {
    struct Case {
        qint64 amount;
        Shares weights;
        Shares want;
    };
    // In the second row each share of 200 is 50, which rounds up to 100 and makes 400. The first
    // line gives back its 100, the next one the other 100, and lines left at zero are dropped. In
    // the row of 1050 each half is 525 and rounds to 500, and the first line takes the last 50.
    // Weights that add up to zero give an empty list.
    const QList<Case> cases = {
        {1000, {{0, 1}, {1, 1}, {2, 1}}, {{0, 400}, {1, 300}, {2, 300}}},
        // Rounded shares 100 x 4 overshoot by 200: the largest cannot absorb it, the next gives the rest.
        {200, {{0, 5}, {1, 5}, {2, 5}, {3, 5}}, {{2, 100}, {3, 100}}},
        {500, {{0, 600}, {1, 400}}, {{0, 300}, {1, 200}}},
        // The first of the equal largest weights takes the remainder, which need not be whole pesos.
        {1050, {{3, 2}, {7, 2}}, {{3, 550}, {7, 500}}},
        {0, {{0, 1}}, {}},
        {100, {{0, 0}, {1, 0}}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.amount);
        const Shares got = prorate(k.amount, k.weights);
        EXPECT_EQ(got, k.want);
        qint64 sum = 0;
        for (const auto& [i, c] : got) sum += c;
        // An upper bound and not an equality, since zero weights hand out nothing of the 100 asked
        // for.
        EXPECT_LE(sum, k.amount);
    }
    // Through the engine: 200 per sale over four equal lines gives 200 in all.
    const QList<PromoLine> lines = {unitLine(0, "a", 1000, 1), unitLine(1, "b", 1000, 1), unitLine(2, "c", 1000, 1),
                                    unitLine(3, "d", 1000, 1)};
    const auto out = applyPromotions(kMonday, lines, {fixed("f", 200, FixedAmountScope::sale, {everything()})});
    ASSERT_EQ(out.applied.size(), 1);
    EXPECT_EQ(out.applied[0].discountCents, 200);
}

// A clock becomes minutes since midnight: 7 * 60 + 5 = 425. Midnight is a real value of 0, so a
// bad text has to be reported as no value.
TEST(PromotionEngine, ParseClock) {
    EXPECT_EQ(parseClock("7:5"), 425);
    EXPECT_EQ(parseClock("0:00"), 0);
    EXPECT_EQ(parseClock("23:59"), 23 * 60 + 59);
    // Both parts are required, and nothing may stand around them: a lone hour, a third part, a
    // leading space, letters and a sign are refused, as are hour 24 and minute 60.
    for (const char* bad : {"24:00", "9", "9:60", "9:5:0", "", ":", "a:00", "-1:00", " 9:00"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(parseClock(bad), std::nullopt);
    }
}

}  // namespace promotion_engine_test

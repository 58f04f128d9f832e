// The promotion form's state without widgets: loading an item, building the promotion back, the
// field checks, and the scope's exclusions over a category tree.

#include "features/promotions/presentation/promotion_form_state.h"

#include <gtest/gtest.h>

namespace promotion_form_state_test {

// The table rows of the same names live in palvenor::, so only the form's own names come from there.
using namespace palvenor::pricing;
using palvenor::CategoryEntity;
using palvenor::formatPromotionClock;
using palvenor::kPromotionAnnulledScopeMessage;
using palvenor::parsePromotionClock;
using palvenor::PromotionAnnulment;
using palvenor::PromotionFormState;
using palvenor::promotionScopeCovers;
using palvenor::PromotionScopeEntry;
using palvenor::PromotionScopeGroup;

// Builds one target row. The id goes into both targetId and matchIds, except for the
// whole-purchase type, whose matchIds stays empty even though targetId is still set. The equality
// checks compare whole targets, so this must mirror what build() writes. The defaults give a plain
// include with no minimum quantity.
PromotionTarget target(PromotionMatchType type, const QString& id, int group, double minQty = 0,
                       PromotionTargetMode mode = PromotionTargetMode::include) {
    PromotionTarget t;
    t.matchType = type;
    t.targetId = id;
    t.matchIds = type == PromotionMatchType::all ? QStringList{} : QStringList{id};
    t.groupNo = group;
    t.minQty = minQty;
    t.mode = mode;
    return t;
}

// Exclusions carry group 0 and quantity 0, because they apply to the whole scope and not to one
// group. Expected values built here match build() only while it writes those same zeros.
PromotionTarget exclusion(PromotionMatchType type, const QString& id) {
    return target(type, id, 0, 0, PromotionTargetMode::exclude);
}

// Sets only the kind; the caller fills the one field that the kind uses, and the other fields keep
// their defaults so that whole-rule comparison works.
PromotionRule rule(PromotionRuleType type) {
    PromotionRule r;
    r.ruleType = type;
    return r;
}

// Wraps a promotion as a synced item, the input that fromItem() takes. Any id the caller set is
// replaced by promo-1, so a round trip must be compared with the promotion inside the item, not
// with the one passed in.
PromotionSyncItem item(PromotionEntity p) {
    PromotionSyncItem i;
    i.promotion = std::move(p);
    i.promotion.id = QStringLiteral("promo-1");
    // No expectation in these tests looks at the active flag or the dates; they are fixed only so
    // that the item is complete.
    i.active = true;
    i.validFrom = QStringLiteral("2026-01-01");
    i.validTo = QStringLiteral("2026-12-31");
    return i;
}

// Promotions in the shape the form writes them: groups numbered from 0, its own rules first in
// its order, then the kinds it keeps.
QList<PromotionEntity> roundTripPromotions() {
    // The order of this list matters: other tests take entry 0 for its kept rules and entry 2 for
    // its combo groups, so new promotions belong at the end.
    QList<PromotionEntity> out;
    {
        PromotionEntity p;
        p.name = QStringLiteral("Lácteos 12,5");
        p.description = QStringLiteral("Con tope y desde dos unidades");
        p.reward.pct = 12.5;
        // The form has no field for the discount cap, so this value survives only if the state
        // carries it from loading to building.
        p.reward.maxDiscountCents = 500000;
        // Buy 3 and pay 2 are set even on promotions that don't use them, because build() writes
        // both whatever the reward type. Other numbers would survive loading too, but leaving them
        // out would tie the comparison to the defaults of the entity.
        p.reward.buy = 3;
        p.reward.pay = 2;
        PromotionRule days = rule(PromotionRuleType::dayOfWeek);
        // Days are listed in ascending order because build() sorts them; {3, 1, 7} would come back
        // as {1, 3, 7} and fail the comparison.
        days.days = {1, 3, 7};
        PromotionRule time = rule(PromotionRuleType::timeRange);
        // Both clocks have two-digit hours, the form in which build() writes them. A stored 9:05
        // would load but come back as 09:05.
        time.timeFrom = QStringLiteral("09:05");
        time.timeTo = QStringLiteral("21:30");
        PromotionRule min = rule(PromotionRuleType::minSubtotal);
        // A whole number of pesos: 1000000 cents is 10.000 pesos. The money fields hold whole
        // pesos, so a value with odd cents could not be expected to survive the trip through text.
        min.minSubtotalCents = 1000000;
        PromotionRule tags = rule(PromotionRuleType::customerTag);
        // Tags are already trimmed and lower case, since build() normalises the segment text that
        // way.
        tags.tags = {QStringLiteral("vip"), QStringLiteral("mayorista")};
        PromotionRule qty = rule(PromotionRuleType::minQuantity);
        qty.minQuantity = 2;
        PromotionRule customers = rule(PromotionRuleType::customer);
        customers.ids = {QStringLiteral("c1")};
        PromotionRule stores = rule(PromotionRuleType::store);
        stores.ids = {QStringLiteral("s1"), QStringLiteral("s2")};
        // The first four rules are the ones the form edits, in the order build() emits them. The
        // last three are kinds it only keeps, and they are appended after its own, so moving any
        // of them would break the equality check.
        p.rules = {days, time, min, tags, qty, customers, stores};
        p.targets = {target(PromotionMatchType::category, QStringLiteral("lacteos"), 0),
                     exclusion(PromotionMatchType::product, QStringLiteral("yogur"))};
        // A negative priority and the exclusive flag check that both survive loading and building
        // unchanged.
        p.priority = -2;
        p.exclusive = true;
        out << p;
    }
    {
        PromotionEntity p;
        p.name = QStringLiteral("Monto por unidad");
        p.reward.type = PromotionRewardType::fixedAmount;
        p.reward.amountCents = 50000;
        p.reward.per = FixedAmountScope::unit;
        p.reward.buy = 3;
        p.reward.pay = 2;
        // The include for the whole purchase comes before the exclusion, the order in which
        // build() writes them.
        p.targets = {target(PromotionMatchType::all, QString(), 0), exclusion(PromotionMatchType::category, QStringLiteral("licores"))};
        out << p;
    }
    {
        PromotionEntity p;
        p.name = QStringLiteral("Combo desayuno");
        p.reward.type = PromotionRewardType::bundlePrice;
        p.reward.bundlePriceCents = 499000;
        p.reward.buy = 3;
        p.reward.pay = 2;
        // Group 1 holds a product and a service that are alternatives with the same quantity, 2.
        // The form stores one quantity per group, so targets of one group must agree on minQty to
        // come back unchanged.
        p.targets = {target(PromotionMatchType::product, QStringLiteral("cafe"), 0, 1),
                     target(PromotionMatchType::product, QStringLiteral("media"), 1, 2),
                     target(PromotionMatchType::service, QStringLiteral("armado"), 1, 2)};
        p.priority = 7;
        out << p;
    }
    {
        PromotionEntity p;
        p.name = QStringLiteral("Cerveza 4x3");
        p.reward.type = PromotionRewardType::freeItems;
        p.reward.buy = 4;
        p.reward.pay = 3;
        p.targets = {target(PromotionMatchType::product, QStringLiteral("cerveza"), 0)};
        out << p;
    }
    return out;
}

// Compares complete entities, so a field that is dropped, reordered or reformatted on the way
// through the state fails here. The promotion's name is printed to tell which one broke.
TEST(PromotionFormState, LoadedAndBuiltAgainGivesTheSamePromotion) {
    for (const PromotionEntity& p : roundTripPromotions()) {
        const PromotionSyncItem loaded = item(p);
        const PromotionEntity built = PromotionFormState::fromItem(loaded).build();
        EXPECT_EQ(built, loaded.promotion) << p.name.toStdString();
    }
}

// Groups are ordered by their stored number, not by their position in the list, and then numbered
// from 0. Here 2 becomes 0 and 5 becomes 1, so cafe moves ahead of media, and each group keeps its
// own minimum quantity of 1 or 2.
TEST(PromotionFormState, GroupsAreRenumberedFromZeroInTheirOrder) {
    PromotionEntity p = roundTripPromotions()[2];
    // Group numbers 5 and 2 as the server may keep them, listed out of order.
    p.targets = {target(PromotionMatchType::product, QStringLiteral("media"), 5, 2),
                 target(PromotionMatchType::product, QStringLiteral("cafe"), 2, 1)};
    const PromotionEntity built = PromotionFormState::fromItem(item(p)).build();
    // An assertion that stops the test, because the lines below index both targets.
    ASSERT_EQ(built.targets.size(), 2);
    EXPECT_EQ(built.targets[0].targetId, QStringLiteral("cafe"));
    EXPECT_EQ(built.targets[0].groupNo, 0);
    EXPECT_EQ(built.targets[0].minQty, 1);
    EXPECT_EQ(built.targets[1].targetId, QStringLiteral("media"));
    EXPECT_EQ(built.targets[1].groupNo, 1);
    EXPECT_EQ(built.targets[1].minQty, 2);
}

// Pins the defaults of a fresh state: all fields but the name and the percentage are untouched, so
// the built values show what an unedited form would send.
TEST(PromotionFormState, ANewPromotionWithOnlyANameAndPercentage) {
    PromotionFormState s;
    s.name = QStringLiteral("  Diez por ciento  ");
    s.pctText = QStringLiteral("10");
    const PromotionEntity p = s.build();
    // A fresh state has no id, which leaves the built promotion's id empty; only loading an item
    // supplies one.
    EXPECT_EQ(p.id, QString());
    // The surrounding spaces are trimmed, while those between the words stay.
    EXPECT_EQ(p.name, QStringLiteral("Diez por ciento"));
    EXPECT_EQ(p.reward.type, PromotionRewardType::percentage);
    EXPECT_EQ(p.reward.pct, 10);
    EXPECT_EQ(p.reward.maxDiscountCents, 0);
    EXPECT_EQ(p.reward.amountCents, 0);
    EXPECT_EQ(p.reward.per, FixedAmountScope::sale);
    EXPECT_EQ(p.reward.buy, 3);
    EXPECT_EQ(p.reward.pay, 2);
    EXPECT_EQ(p.reward.bundlePriceCents, 0);
    EXPECT_TRUE(p.rules.isEmpty());
    // A promotion with no chosen entries covers the whole purchase, written as one explicit
    // include target and not as an empty list.
    ASSERT_EQ(p.targets.size(), 1);
    EXPECT_EQ(p.targets[0], target(PromotionMatchType::all, QString(), 0));
}

// What the texts of the form become in the promotion.
TEST(PromotionFormState, BuildReadsTheTextsAsTheFormDoes) {
    // Each case edits a fresh state and checks what build() makes of it. An ASSERT inside a check
    // leaves only that lambda, so the remaining cases still run.
    struct Case {
        const char* what;
        std::function<void(PromotionFormState&)> edit;
        std::function<void(const PromotionEntity&)> check;
    };
    const QList<Case> cases = {
        {"decimal comma", [](auto& s) { s.pctText = QStringLiteral("12,5"); },
         [](const auto& p) { EXPECT_EQ(p.reward.pct, 12.5); }},
        {"letters read as 0", [](auto& s) { s.pctText = QStringLiteral("diez"); },
         [](const auto& p) { EXPECT_EQ(p.reward.pct, 0); }},
        {"days chosen Wednesday then Monday", [](auto& s) { s.days = {3, 1}; },
         [](const auto& p) {
             // The days live in a set, which has no order of its own, so the ascending result
             // comes from sorting in build().
             ASSERT_EQ(p.rules.size(), 1);
             EXPECT_EQ(p.rules[0].days, (QList<int>{1, 3}));
         }},
        {"times are written with two digits",
         [](auto& s) {
             // The switch is what adds the rule; the times alone would not. Hour 9 and minute 5
             // must be written as 09:05, not 9:5.
             s.timeRangeOn = true;
             s.from = QTime(9, 5);
             s.to = QTime(23, 0);
         },
         [](const auto& p) {
             ASSERT_EQ(p.rules.size(), 1);
             EXPECT_EQ(p.rules[0].timeFrom, QStringLiteral("09:05"));
             EXPECT_EQ(p.rules[0].timeTo, QStringLiteral("23:00"));
         }},
        {"segments are trimmed, lower-cased, empty pieces dropped",
         [](auto& s) {
             s.segmentsOn = true;
             // Split at the commas this gives VIP, Mayorista, an empty piece and a blank one; the
             // last two vanish after trimming.
             s.segmentsText = QStringLiteral("  VIP ,  Mayorista ,, ");
         },
         [](const auto& p) {
             ASSERT_EQ(p.rules.size(), 1);
             EXPECT_EQ(p.rules[0].tags, (QStringList{QStringLiteral("vip"), QStringLiteral("mayorista")}));
         }},
        {"blank segments add no rule",
         [](auto& s) {
             s.segmentsOn = true;
             // Only blank pieces are left after the split, so the rule is omitted although its
             // switch is on.
             s.segmentsText = QStringLiteral("  , ");
         },
         [](const auto& p) { EXPECT_TRUE(p.rules.isEmpty()); }},
        {"minimum purchase switched on while empty is 0",
         [](auto& s) { s.minPurchaseOn = true; },
         [](const auto& p) {
             // Unlike blank segments, an empty minimum still adds its rule, with an amount of 0.
             ASSERT_EQ(p.rules.size(), 1);
             EXPECT_EQ(p.rules[0].ruleType, PromotionRuleType::minSubtotal);
             EXPECT_EQ(p.rules[0].minSubtotalCents, 0);
         }},
        {"a condition switched off keeps its value but adds no rule",
         [](auto& s) { s.minPurchaseText = QStringLiteral("10.000"); },
         [](const auto& p) { EXPECT_TRUE(p.rules.isEmpty()); }},
        {"grouped pesos become cents",
         [](auto& s) {
             // The dot groups thousands and is not a decimal sign: 1.500 is 1500 pesos, or 150000
             // cents. Both amounts are read although the fresh state's reward type is percentage.
             s.amountText = QStringLiteral("1.500");
             s.comboText = QStringLiteral("4.990");
         },
         [](const auto& p) {
             EXPECT_EQ(p.reward.amountCents, 150000);
             EXPECT_EQ(p.reward.bundlePriceCents, 499000);
         }},
        {"exclusions are kept with the whole purchase",
         [](auto& s) { s.exclusions = {{PromotionMatchType::category, QStringLiteral("licores")}}; },
         [](const auto& p) {
             // The include for the whole purchase comes first and the exclusion follows it; the
             // exclusion does not replace it.
             ASSERT_EQ(p.targets.size(), 2);
             EXPECT_EQ(p.targets[0].matchType, PromotionMatchType::all);
             EXPECT_EQ(p.targets[1], exclusion(PromotionMatchType::category, QStringLiteral("licores")));
         }},
        {"no entry in any group leaves no include target",
         [](auto& s) { s.wholePurchase = false; },
         [](const auto& p) { EXPECT_TRUE(p.targets.isEmpty()); }},
    };
    // A new state for each case keeps edits from leaking into the next one, and the trace names
    // the case when a check inside a lambda fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PromotionFormState s;
        c.edit(s);
        c.check(s.build());
    }
}

// Covers stored data in shapes the form would not write itself: odd cents, one-digit hours, a
// malformed clock, repeated day rules and a target list without includes. Loading has to settle on
// something the form can show.
TEST(PromotionFormState, LoadingReadsWhatTheServerKeeps) {
    PromotionEntity p;
    p.reward.pct = 15.0;
    p.reward.amountCents = 123456;  // shown as whole pesos
    PromotionRule time = rule(PromotionRuleType::timeRange);
    time.timeFrom = QStringLiteral("7:30");
    time.timeTo = QStringLiteral("1930");  // no colon: the default stays
    PromotionRule monday = rule(PromotionRuleType::dayOfWeek);
    monday.days = {1};
    // Two day rules are loaded into one set: {1} and {5, 1} become {1, 5}, with the shared Monday
    // counted once.
    PromotionRule friday = rule(PromotionRuleType::dayOfWeek);
    friday.days = {5, 1};
    p.rules = {time, monday, friday};
    // Only exclusions: the whole purchase.
    p.targets = {exclusion(PromotionMatchType::category, QStringLiteral("licores"))};
    const PromotionFormState s = PromotionFormState::fromItem(item(p));
    EXPECT_EQ(s.pctText, QStringLiteral("15"));
    // 123456 cents is 1234,56 pesos; the cents are dropped, not rounded up, which would give
    // 1.235.
    EXPECT_EQ(s.amountText, QStringLiteral("1.234"));
    // No bundle price was set, and the field loads as blank text, not as a zero.
    EXPECT_EQ(s.comboText, QString());
    EXPECT_EQ(s.buyText, QStringLiteral("3"));
    EXPECT_EQ(s.payText, QStringLiteral("2"));
    EXPECT_TRUE(s.timeRangeOn);
    EXPECT_EQ(formatPromotionClock(s.from), QStringLiteral("07:30"));
    // The unreadable end time leaves the state's default of 15:00, while the readable start is
    // still taken. One bad clock does not switch off the rule.
    EXPECT_EQ(formatPromotionClock(s.to), QStringLiteral("15:00"));
    EXPECT_EQ(s.days, (QSet<int>{1, 5}));
    EXPECT_TRUE(s.wholePurchase);
    // Even with the whole purchase chosen, one empty group remains in the state.
    ASSERT_EQ(s.groups.size(), 1);
    EXPECT_TRUE(s.groups[0].entries.isEmpty());
    // Loading brings ids but no names for the items, so this flag must start false; entryLabel()
    // uses it to tell a name still on its way from one that was not found.
    EXPECT_FALSE(s.itemNamesLoaded);
    // Building turns the implied whole purchase into an explicit include, so the result has one
    // target more than the stored list.
    const PromotionEntity built = s.build();
    EXPECT_EQ(built.targets.first().matchType, PromotionMatchType::all);
    EXPECT_EQ(built.targets.last(), exclusion(PromotionMatchType::category, QStringLiteral("licores")));
}

TEST(PromotionFormState, StoredClocksReadAsTheTillReadsThem) {
    const QList<std::pair<QString, std::optional<QTime>>> cases = {
        {"09:05", QTime(9, 5)},  {"7:30", QTime(7, 30)}, {"0:0", QTime(0, 0)}, {"23:59", QTime(23, 59)},
        {"24:00", std::nullopt}, {"12:60", std::nullopt}, {"-1:10", std::nullopt}, {"1930", std::nullopt},
        {"12:00:00", std::nullopt}, {"a:b", std::nullopt}, {"", std::nullopt}};
    // A clock needs exactly two numeric parts, with hours from 0 to 23 and minutes from 0 to 59.
    // One digit is enough for either part, so 0:0 is midnight, while 24:00 and 12:00:00 give no
    // time.
    for (const auto& [text, time] : cases) EXPECT_EQ(parsePromotionClock(text), time) << text.toStdString();
}

// Each check returns the message to show, or an empty string when the text is accepted.
TEST(PromotionFormState, FieldChecks) {
    const QList<std::pair<QString, QString>> pct = {{"0", "Entre 0 y 100"}, {"100", ""},  {"100,5", "Entre 0 y 100"},
                                                    {"abc", "Entre 0 y 100"}, {"5,5", ""}, {"", "Entre 0 y 100"},
                                                    {"-3", "Entre 0 y 100"}, {"0,01", ""},
                                                    {"0.01", "Usa la coma para los decimales (ej.: 2,5)"},
                                                    {"12,3456", "Máximo 3 decimales"}};
    // The lower bound is exclusive and the upper one inclusive: 0 is refused, 0,01 and 100 pass,
    // 100,5 does not. A dot gets its own message even where the number would be in range, and a
    // fourth decimal is refused although 12,3456 lies between the limits.
    for (const auto& [text, error] : pct) EXPECT_EQ(PromotionFormState::pctError(text), error) << text.toStdString();

    struct PayCase {
        QString buy, pay, error;
    };
    // The check for a positive number comes before the comparison, so an empty or non-numeric side
    // reports that message. Pay must then be strictly below buy: 3 and 2 pass, 3 and 3 do not.
    const QList<PayCase> pay = {{"3", "2", ""},
                                {"3", "0", "Mayor que 0"},
                                {"", "2", "Mayor que 0"},
                                {"3", "3", "Debe ser menor que \"lleva\""},
                                {"2", "5", "Debe ser menor que \"lleva\""},
                                {"x", "y", "Mayor que 0"}};
    for (const PayCase& c : pay) {
        EXPECT_EQ(PromotionFormState::payError(c.buy, c.pay), c.error) << c.buy.toStdString() << "/" << c.pay.toStdString();
    }
    // The name is judged after trimming, so spaces alone count as missing.
    EXPECT_EQ(PromotionFormState::nameError(QStringLiteral("   ")), QStringLiteral("El nombre es obligatorio"));
    EXPECT_EQ(PromotionFormState::nameError(QStringLiteral(" 3x2 ")), QString());
}

TEST(PromotionFormState, AReversedTimeRangeIsRefused) {
    struct Case {
        bool on;
        QTime from, to;
        bool refused;
    };
    // A range past midnight, such as 20:00 to 02:00, is refused, but equal ends are accepted. With
    // the switch off the same reversed times raise no error, because they add no rule.
    const QList<Case> cases = {{true, QTime(20, 0), QTime(2, 0), true},
                               {true, QTime(9, 0), QTime(9, 0), false},
                               {true, QTime(9, 0), QTime(18, 0), false},
                               {false, QTime(20, 0), QTime(2, 0), false}};
    for (const Case& c : cases) {
        PromotionFormState s;
        s.timeRangeOn = c.on;
        s.from = c.from;
        s.to = c.to;
        EXPECT_EQ(!s.timeRangeError().isEmpty(), c.refused) << c.from.toString().toStdString();
    }
}

// Choosing the combo reshapes the scope: it leaves the whole purchase, brings the groups up to two
// and raises each quantity to at least 1.
TEST(PromotionFormState, ChoosingComboMakesTwoPartsOfAtLeastOneUnit) {
    PromotionFormState fresh;
    fresh.chooseRewardType(PromotionRewardType::bundlePrice);
    EXPECT_FALSE(fresh.wholePurchase);
    EXPECT_EQ(fresh.groups, (QList<PromotionScopeGroup>{{1, {}}, {1, {}}}));

    PromotionFormState three;
    // Quantities 0 and -1 become 1 and the 2 is left alone. The third group shows that two is a
    // minimum count, not a fixed one.
    three.groups = {{0, {}}, {2, {}}, {-1, {}}};
    three.chooseRewardType(PromotionRewardType::bundlePrice);
    EXPECT_EQ(three.groups, (QList<PromotionScopeGroup>{{1, {}}, {2, {}}, {1, {}}}));

    // Leaving the combo keeps its parts.
    three.chooseRewardType(PromotionRewardType::percentage);
    EXPECT_EQ(three.groups.size(), 3);
    EXPECT_FALSE(three.wholePurchase);
}

// Edits a loaded promotion by removing its days and segments, then checks that the rest comes out
// in the same order. A build that started from an empty promotion would lose the cap and the three
// kinds the form has no fields for.
TEST(PromotionFormState, EditingKeepsWhatTheFormDoesNotShow) {
    const PromotionEntity p = roundTripPromotions()[0];
    PromotionFormState s = PromotionFormState::fromItem(item(p));
    s.rewardType = PromotionRewardType::percentage;
    s.days.clear();
    s.segmentsOn = false;
    const PromotionEntity built = s.build();
    EXPECT_EQ(built.reward.maxDiscountCents, 500000);
    QList<PromotionRuleType> kinds;
    for (const PromotionRule& r : built.rules) kinds << r.ruleType;
    EXPECT_EQ(kinds, (QList<PromotionRuleType>{PromotionRuleType::timeRange, PromotionRuleType::minSubtotal,
                                               PromotionRuleType::minQuantity, PromotionRuleType::customer,
                                               PromotionRuleType::store}));
    // A new promotion carries none of them.
    EXPECT_EQ(PromotionFormState{}.build().reward.maxDiscountCents, 0);
}

// Bebidas > Licores > Cervezas, Vinos under Licores, and two categories pointing at each other.
QList<CategoryEntity> categoryTree() {
    // parentId is what the scope walk follows; path is only the text that labels show. The two are
    // set independently, so a new category needs both to agree.
    auto make = [](const char* id, std::optional<QString> parent, const char* path) {
        CategoryEntity c;
        c.id = QString::fromLatin1(id);
        c.parentId = std::move(parent);
        c.path = QString::fromUtf8(path);
        return c;
    };
    return {make("bebidas", std::nullopt, "Bebidas"), make("licores", QStringLiteral("bebidas"), "Bebidas / Licores"),
            make("cervezas", QStringLiteral("licores"), "Bebidas / Licores / Cervezas"),
            make("vinos", QStringLiteral("licores"), "Bebidas / Licores / Vinos"), make("loop-a", QStringLiteral("loop-b"), "A"),
            make("loop-b", QStringLiteral("loop-a"), "B")};
}

// The walk starts at the included category and climbs through parentId until it meets the excluded
// one. For bebidas against vinos it goes vinos, licores, bebidas and finds it. It ends without a
// match at a root, at an id that is not in the tree or when a cycle repeats. Entries of different
// kinds never match, even with equal ids.
TEST(PromotionFormState, AnExclusionCoversItsCategoryAndEverythingBelow) {
    const QList<CategoryEntity> tree = categoryTree();
    const auto cat = [](const char* id) { return PromotionScopeEntry{PromotionMatchType::category, QString::fromLatin1(id)}; };
    const auto prod = [](const char* id) { return PromotionScopeEntry{PromotionMatchType::product, QString::fromLatin1(id)}; };
    struct Case {
        const char* what;
        PromotionScopeEntry exclusion, include;
        // When false, a null tree is passed, which stands for categories not loaded yet; then only
        // an identical entry counts as covered.
        bool withTree;
        bool covers;
    };
    const QList<Case> cases = {
        {"the same category", cat("vinos"), cat("vinos"), true, true},
        {"a parent excludes its child", cat("licores"), cat("cervezas"), true, true},
        {"a grandparent too", cat("bebidas"), cat("vinos"), true, true},
        {"a child does not exclude its parent", cat("cervezas"), cat("licores"), true, false},
        {"a sibling does not", cat("vinos"), cat("cervezas"), true, false},
        {"without loaded categories only equal ids", cat("licores"), cat("cervezas"), false, false},
        {"the same product", prod("p1"), prod("p1"), true, true},
        {"same id of another kind", prod("vinos"), cat("vinos"), true, false},
        {"a cycle ends the walk", cat("bebidas"), cat("loop-a"), true, false},
        {"inside a cycle the other member is found", cat("loop-b"), cat("loop-a"), true, true},
        {"an unknown category stops the walk", cat("bebidas"), cat("gone"), true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(promotionScopeCovers(c.exclusion, c.include, c.withTree ? &tree : nullptr), c.covers) << c.what;
    }
}

// Distinguishes the two results: annulledIncludes() lists each covered entry with the exclusion
// that covers it, while groupAnnulledError() gives a message only when some non-empty group has
// nothing left.
TEST(PromotionFormState, AWhollyExcludedGroupBlocksTheSave) {
    const QList<CategoryEntity> tree = categoryTree();
    PromotionFormState s;
    s.wholePurchase = false;
    // Licores covers cervezas in the first group and vinos in the second, and p1 is excluded by
    // itself, so three entries are annulled and both filled groups are lost. The third group is
    // empty.
    s.groups = {{0, {{PromotionMatchType::category, QStringLiteral("cervezas")}}},
                {0, {{PromotionMatchType::category, QStringLiteral("vinos")}, {PromotionMatchType::product, QStringLiteral("p1")}}},
                {0, {}}};
    s.exclusions = {{PromotionMatchType::product, QStringLiteral("p1")}, {PromotionMatchType::category, QStringLiteral("licores")}};
    const QList<PromotionAnnulment> annulled = s.annulledIncludes(&tree);
    ASSERT_EQ(annulled.size(), 3);
    EXPECT_EQ(annulled[0].first.id, QStringLiteral("cervezas"));
    EXPECT_EQ(annulled[0].second.id, QStringLiteral("licores"));
    EXPECT_EQ(annulled[2].first.id, QStringLiteral("p1"));
    EXPECT_EQ(annulled[2].second.id, QStringLiteral("p1"));  // the first exclusion that covers it
    EXPECT_EQ(s.groupAnnulledError(&tree), kPromotionAnnulledScopeMessage);

    // A group keeping one item is enough; the empty group is not looked at.
    s.groups[0].entries << PromotionScopeEntry{PromotionMatchType::product, QStringLiteral("p2")};
    s.groups[1].entries.removeFirst();
    s.groups[1].entries << PromotionScopeEntry{PromotionMatchType::service, QStringLiteral("s1")};
    EXPECT_EQ(s.groupAnnulledError(&tree), std::nullopt);

    // With the whole purchase nothing is annulled.
    s.groups[0].entries = {{PromotionMatchType::category, QStringLiteral("cervezas")}};
    EXPECT_TRUE(s.groupAnnulledError(&tree).has_value());
    // The groups are left as they were, so only the switch to the whole purchase makes the error
    // go away.
    s.wholePurchase = true;
    EXPECT_TRUE(s.annulledIncludes(&tree).isEmpty());
    EXPECT_EQ(s.groupAnnulledError(&tree), std::nullopt);
}

// Categories take their label from the tree and products and services from itemNames. Each source
// has its own sign of being ready: a non-null tree for the first, itemNamesLoaded for the second.
TEST(PromotionFormState, EntriesAreLabelledByWhatIsKnown) {
    const QList<CategoryEntity> tree = categoryTree();
    PromotionFormState s;
    s.itemNames = {{QStringLiteral("p1"), QStringLiteral("Cerveza Cristal")}};
    s.itemNamesLoaded = false;
    const PromotionScopeEntry known{PromotionMatchType::category, QStringLiteral("vinos")};
    const PromotionScopeEntry gone{PromotionMatchType::category, QStringLiteral("gone")};
    const PromotionScopeEntry named{PromotionMatchType::product, QStringLiteral("p1")};
    const PromotionScopeEntry product{PromotionMatchType::product, QStringLiteral("p9")};
    const PromotionScopeEntry service{PromotionMatchType::service, QStringLiteral("s9")};
    EXPECT_EQ(s.entryLabel(known, nullptr), QStringLiteral("Cargando…"));
    EXPECT_EQ(s.entryLabel(known, &tree), QStringLiteral("Bebidas / Licores / Vinos"));
    EXPECT_EQ(s.entryLabel(gone, &tree), QStringLiteral("Categoría eliminada"));
    // A name already in the map is used even while itemNamesLoaded is false; the flag matters only
    // for ids that are missing from it.
    EXPECT_EQ(s.entryLabel(named, nullptr), QStringLiteral("Cerveza Cristal"));
    EXPECT_EQ(s.entryLabel(product, nullptr), QStringLiteral("Cargando…"));
    // The same missing id now changes from loading to not found, with separate wording for
    // products and services.
    s.itemNamesLoaded = true;
    EXPECT_EQ(s.entryLabel(product, nullptr), QStringLiteral("Producto no encontrado"));
    EXPECT_EQ(s.entryLabel(service, nullptr), QStringLiteral("Servicio no encontrado"));

    // Groups are read only when the whole purchase is off, so it is switched off before any
    // entries are collected.
    s.wholePurchase = false;
    s.groups = {{0, {known, named, product}}};
    s.exclusions = {gone};
    // Holds only real names: p9 and gone are left out, so placeholder texts such as the one for a
    // deleted category don't pass for labels.
    EXPECT_EQ(s.resolvedLabels(&tree), (QHash<QString, QString>{{QStringLiteral("vinos"), QStringLiteral("Bebidas / Licores / Vinos")},
                                                                  {QStringLiteral("p1"), QStringLiteral("Cerveza Cristal")}}));
    // Unlike the labels, the ids include unresolved entries, and they come from the exclusions as
    // well as from the groups.
    EXPECT_EQ(s.chosenIds(), (QSet<QString>{QStringLiteral("vinos"), QStringLiteral("p1"), QStringLiteral("p9"),
                                            QStringLiteral("gone")}));
}

}  // namespace promotion_form_state_test

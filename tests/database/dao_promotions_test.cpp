/*
 * Exercises the promotions DAO against a real database file, covering two groups of tables:
 * promotions with their rules and targets, and the promotions applied to a sale with their lines.
 * Small builders produce complete rows with predictable ids, the DAO writes them, and the tests
 * read them back either through the DAO or straight from the tables. Results are mostly compared
 * as comma-joined id strings, so one comparison covers membership, count and order. Many tests
 * force a write to fail partway and then check that the earlier state is intact, because the
 * multi-row writes are expected to be all or nothing.
 */
#include "database/app_database.h"
#include "database/daos/promotions_dao.h"
#include "support/run_task.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace palvenor {
namespace {

using namespace palvenor::db;

using test::run;

// Only the day and hour vary, so a larger day means a newer row; the ordering tests rely on that
// for created and applied times.
QDateTime promotionsAt(int day, int hour = 10) { return QDateTime(QDate(2026, 3, day), QTime(hour, 0), Qt::LocalTime); }

const QString kOrg = QStringLiteral("org-1");
// The day is passed as text in year-month-day form, which sorts in date order when compared as a
// string.
const QString kToday = QStringLiteral("2026-03-15");

// A companion as the promotions pull builds it: every column given.
PromotionsCompanion promo(const QString& id, const QString& from = {}, const QString& to = {}, qint64 priority = 0,
                          QDateTime created = promotionsAt(1), bool active = true, const QString& org = kOrg) {
    // An empty from or to date leaves that end of the validity period open. The updated time
    // copies the created time, so a test that passes a new time changes both.
    return {.id = id,
            .orgId = org,
            .name = QStringLiteral("Promo ") + id,
            .description = std::nullopt,
            .rewardType = QStringLiteral("percentage"),
            .rewardPct = 10.0,
            .rewardMaxDiscountCents = qint64(0),
            .rewardAmountCents = qint64(0),
            .rewardPer = QStringLiteral("sale"),
            .rewardBuy = qint64(0),
            .rewardPay = qint64(0),
            .rewardBundlePriceCents = qint64(0),
            .priority = priority,
            .exclusive = false,
            .validFrom = from,
            .validTo = to,
            .active = active,
            .createdAt = created,
            .updatedAt = created};
}

// The id is derived from the promotion and the type, for example "p:store". Two rules of the same
// type on one promotion therefore share an id, which the failure tests use to provoke a collision.
PromotionRulesCompanion rule(const QString& promotionId, const QString& type) {
    return {.id = promotionId + u':' + type, .promotionId = promotionId, .ruleType = type};
}

// The position drives both the id and the matched product: target("p", 0) gets the id "p:t0" and
// matches "p0". Reusing a position for the same promotion reuses the id.
PromotionTargetsCompanion target(const QString& promotionId, int position, const QString& matchType = QStringLiteral("product")) {
    return {.id = promotionId + QStringLiteral(":t") + QString::number(position),
            .promotionId = promotionId,
            .matchType = matchType,
            .matchIds = QStringLiteral("p") + QString::number(position)};
}

// Joins the ids in the order the rows arrive, without sorting, so a wrong order fails the
// comparison just as a missing or extra row does.
template <class R>
std::string idsOf(const QList<R>& rows) {
    QStringList out;
    for (const auto& r : rows) out.append(r.id);
    return out.join(u',').toStdString();
}
// Needed beside idsOf because these rows carry their id one level down, in the nested promotion,
// next to the rules and targets.
std::string promotionIdsOf(const QList<PromotionRow>& rows) {
    QStringList out;
    for (const auto& r : rows) out.append(r.promotion.id);
    return out.join(u',').toStdString();
}

// GoogleTest builds a new fixture object for each test, so every test opens its own database in
// its own root and no rows leak from one test to the next.
class PromotionsDaoTest : public ::testing::Test {
protected:
    // Reads the table directly instead of through activeFor, so children can be checked whatever
    // the validity or active flag of their promotion.
    QList<PromotionRule> rulesOf(const QString& promotionId) {
        return run(db->select(promotionRulesTable(), {.where = {eq("promotion_id", promotionId)}}));
    }
    QList<PromotionTarget> targetsOf(const QString& promotionId) {
        return run(db->select(promotionTargetsTable(), {.where = {eq("promotion_id", promotionId)}}));
    }
    // Yields an empty optional when the id is not stored, which lets a test assert that a
    // promotion was not written.
    std::optional<Promotion> promotion(const QString& id) {
        return run(db->selectOptional(promotionsTable(), {.where = {eq("id", id)}}));
    }

    // The order of these three members matters: the database path comes from the root, and the DAO
    // reference comes from the database. Destruction runs in reverse, so the database goes away
    // before the root it was opened in.
    test::TempRoot root;
    std::unique_ptr<AppDatabase> db = std::make_unique<AppDatabase>(root.file("test.sqlite"));
    PromotionsDao& dao = db->dao<PromotionsDao>();
};

// ---- promotions ----------------------------------------------------------------------------

TEST_F(PromotionsDaoTest, ActiveForKeepsActiveRowsOfTheOrganisationValidOnTheDay) {
    struct Case {
        const char* id;
        const char* from;
        const char* to;
        bool active;
        const char* org;
        bool expected;
    };
    // Both limits are inclusive. With today at 2026-03-15, a start of 03-15 and an end of 03-15
    // both qualify, while an end of 03-14 or a start of 03-16 does not. The inactive and other-org
    // rows have open dates, so only the flag or the organisation can exclude them.
    const Case cases[] = {
        {"open", "", "", true, "org-1", true},
        {"from-today", "2026-03-15", "", true, "org-1", true},
        {"to-today", "", "2026-03-15", true, "org-1", true},
        {"ended-yesterday", "", "2026-03-14", true, "org-1", false},
        {"starts-tomorrow", "2026-03-16", "", true, "org-1", false},
        {"within", "2026-03-01", "2026-03-31", true, "org-1", true},
        // A time after the date compares greater than the bare date.
        {"from-today-at-ten", "2026-03-15T10:00:00", "", true, "org-1", false},
        {"to-today-at-ten", "", "2026-03-15T10:00:00", true, "org-1", true},
        {"inactive", "", "", false, "org-1", false},
        {"other-org", "", "", true, "org-2", false},
    };
    QList<PromotionsCompanion> rows;
    std::string expected;
    for (const auto& c : cases) {
        rows.append(promo(QString::fromUtf8(c.id), QString::fromUtf8(c.from), QString::fromUtf8(c.to), 0, promotionsAt(1), c.active,
                          QString::fromUtf8(c.org)));
    }
    run(dao.upsertAll(rows));

    // Collected into a set because this test is about which rows qualify; their order is checked
    // separately.
    QSet<QString> got;
    for (const auto& r : run(dao.activeFor(kOrg, kToday))) got.insert(r.promotion.id);
    for (const auto& c : cases) EXPECT_EQ(got.contains(QString::fromUtf8(c.id)), c.expected) << c.id;
}

TEST_F(PromotionsDaoTest, ActiveForOrdersByPriorityThenOldestAndGroupsChildrenInStoredOrder) {
    // The expired promotion has the highest priority, 99, so it would come first if the date
    // filter let it through. The two rows at priority 10 are stored newest first, so returning
    // them in stored order would fail the check on age.
    run(dao.upsertAll({promo("low", {}, {}, 5, promotionsAt(1)), promo("high-new", {}, {}, 10, promotionsAt(3)),
                       promo("high-old", {}, {}, 10, promotionsAt(2)), promo("ended", {}, "2026-03-01", 99, promotionsAt(1))}));
    // The time_range rule is stored before day_of_week, the reverse of alphabetical order, so
    // sorting the rules by id or type would be noticed.
    run(dao.replaceChildren("high-old", {rule("high-old", "time_range"), rule("high-old", "day_of_week")},
                            {target("high-old", 0), target("high-old", 1), target("high-old", 2)}));
    run(dao.replaceChildren("low", {rule("low", "min_subtotal")}, {}));
    run(dao.replaceChildren("ended", {rule("ended", "store")}, {target("ended", 0)}));

    const auto rows = run(dao.activeFor(kOrg, kToday));
    EXPECT_EQ(promotionIdsOf(rows), "high-old,high-new,low");
    // Asserted rather than expected because the lines below index the list up to 2, and a shorter
    // result has to stop the test here.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(idsOf(rows[0].rules), "high-old:time_range,high-old:day_of_week");
    EXPECT_EQ(idsOf(rows[0].targets), "high-old:t0,high-old:t1,high-old:t2");
    EXPECT_TRUE(rows[1].rules.isEmpty());
    EXPECT_TRUE(rows[1].targets.isEmpty());
    EXPECT_EQ(idsOf(rows[2].rules), "low:min_subtotal");
    EXPECT_TRUE(rows[2].targets.isEmpty());
    EXPECT_EQ(rows[0].promotion.name, QStringLiteral("Promo high-old"));
}

TEST_F(PromotionsDaoTest, ActiveForAnswersEmptyWithoutQualifyingRows) {
    // Checked twice: first with no promotions stored, then with one that exists but is inactive.
    EXPECT_TRUE(run(dao.activeFor(kOrg, kToday)).isEmpty());
    run(dao.upsertAll({promo("off", {}, {}, 0, promotionsAt(1), false)}));
    EXPECT_TRUE(run(dao.activeFor(kOrg, kToday)).isEmpty());
}

TEST_F(PromotionsDaoTest, UpsertAllOverwritesStoredRowsAndCountByOrgCountsEveryRow) {
    run(dao.upsertAll({promo("a"), promo("b", {}, "2020-01-01"), promo("c", {}, {}, 0, promotionsAt(1), false)}));
    EXPECT_EQ(run(dao.countByOrg(kOrg)), 3);  // expired and inactive count

    // Same id as a stored row, so the count stays at 3 while the name, priority and created time
    // all take the new values.
    auto changed = promo("a", {}, {}, 7, promotionsAt(9));
    changed.name = QStringLiteral("Nuevo nombre");
    run(dao.upsertAll({changed}));
    EXPECT_EQ(run(dao.countByOrg(kOrg)), 3);
    auto a = *promotion("a");
    EXPECT_EQ(a.name, QStringLiteral("Nuevo nombre"));
    EXPECT_EQ(a.priority, 7);
    EXPECT_EQ(a.createdAt, promotionsAt(9));
    EXPECT_EQ(run(dao.countByOrg(QStringLiteral("org-none"))), 0);
}

TEST_F(PromotionsDaoTest, UpsertAllWithOneBadRowWritesNothing) {
    auto bad = promo("bad");
    bad.rewardType = std::nullopt;  // NOT NULL
    // The valid row comes first in the batch, so a count of 0 shows that it was not kept when the
    // second row failed.
    EXPECT_THROW(run(dao.upsertAll({promo("a"), bad})), InvalidDataError);
    EXPECT_EQ(run(dao.countByOrg(kOrg)), 0);
}

TEST_F(PromotionsDaoTest, ReplaceChildrenReplacesTheSetOfOnePromotionOnly) {
    run(dao.upsertAll({promo("p"), promo("q")}));
    run(dao.replaceChildren("p", {rule("p", "store")}, {target("p", 0)}));
    run(dao.replaceChildren("q", {rule("q", "store")}, {target("q", 0)}));

    // The new set reuses the ids "p:store" and "p:t0" that are already stored. The old children
    // have to be gone before the new ones go in, and the changed match type shows that the target
    // is the new one.
    run(dao.replaceChildren("p", {rule("p", "customer"), rule("p", "store")}, {target("p", 0, "all")}));
    EXPECT_EQ(idsOf(rulesOf("p")), "p:customer,p:store");
    ASSERT_EQ(targetsOf("p").size(), 1);
    EXPECT_EQ(targetsOf("p").front().matchType, QStringLiteral("all"));

    // Empty lists are a valid set: they remove all children of "p" and must leave those of "q"
    // alone.
    run(dao.replaceChildren("p", {}, {}));
    EXPECT_TRUE(rulesOf("p").isEmpty());
    EXPECT_TRUE(targetsOf("p").isEmpty());
    EXPECT_EQ(idsOf(rulesOf("q")), "q:store");
    EXPECT_EQ(idsOf(targetsOf("q")), "q:t0");
}

TEST_F(PromotionsDaoTest, ReplaceChildrenFailingMidwayKeepsThePreviousChildren) {
    run(dao.upsertAll({promo("p")}));
    run(dao.replaceChildren("p", {rule("p", "store")}, {target("p", 0)}));

    // Two rules of one type collide on their id, after the deletes and the first insert ran.
    EXPECT_THROW(run(dao.replaceChildren("p", {rule("p", "customer"), rule("p", "customer")}, {target("p", 5)})),
                 DatabaseError);
    // Seeing "p:store" again means the delete was undone along with the insert of the first
    // customer rule.
    EXPECT_EQ(idsOf(rulesOf("p")), "p:store");
    EXPECT_EQ(idsOf(targetsOf("p")), "p:t0");

    // A target missing its required match type, after the rules were written.
    auto broken = target("p", 1);
    broken.matchType = std::nullopt;
    EXPECT_THROW(run(dao.replaceChildren("p", {rule("p", "customer")}, {target("p", 0), broken})), InvalidDataError);
    EXPECT_EQ(idsOf(rulesOf("p")), "p:store");
    EXPECT_EQ(idsOf(targetsOf("p")), "p:t0");
}

TEST_F(PromotionsDaoTest, UpsertWithChildrenStoresAllOfItOrNoneOfIt) {
    run(dao.upsertWithChildren(promo("p", {}, {}, 1), {rule("p", "store")}, {target("p", 0)}));
    EXPECT_EQ(promotion("p")->priority, 1);
    EXPECT_EQ(idsOf(rulesOf("p")), "p:store");

    // A changed row whose children fail leaves the previous row and children.
    auto changed = promo("p", {}, {}, 9);
    // The priority moves from 1 to 9 in the same call as the colliding rules, so reading 1
    // afterwards shows that the promotion row was rolled back together with its children.
    EXPECT_THROW(run(dao.upsertWithChildren(changed, {rule("p", "customer"), rule("p", "customer")}, {})),
                 DatabaseError);
    EXPECT_EQ(promotion("p")->priority, 1);
    EXPECT_EQ(idsOf(rulesOf("p")), "p:store");
    EXPECT_EQ(idsOf(targetsOf("p")), "p:t0");

    // A new promotion whose target lacks its match type is not stored at all.
    auto broken = target("n", 0);
    broken.matchType = std::nullopt;
    EXPECT_THROW(run(dao.upsertWithChildren(promo("n"), {rule("n", "store")}, {broken})), InvalidDataError);
    EXPECT_FALSE(promotion("n").has_value());
    EXPECT_TRUE(rulesOf("n").isEmpty());

    // The whole set replaces the previous one.
    run(dao.upsertWithChildren(changed, {}, {target("p", 0), target("p", 1)}));
    EXPECT_EQ(promotion("p")->priority, 9);
    EXPECT_TRUE(rulesOf("p").isEmpty());
    EXPECT_EQ(idsOf(targetsOf("p")), "p:t0,p:t1");
}

// ---- promotions applied to sales -----------------------------------------------------------

LocalSalePromotionsCompanion salePromo(const QString& id, const QString& sale, QDateTime applied = promotionsAt(15)) {
    return {.id = id,
            .saleId = sale,
            .promotionId = QStringLiteral("promo-") + id,
            .name = QStringLiteral("Promo ") + id,
            .rewardType = QStringLiteral("percentage"),
            .discountCents = qint64(1000),
            .appliedAt = applied};
}

// A line names its sale promotion but not the sale, so the lines of a sale are reached through the
// ids of its promotions.
LocalSalePromotionItemsCompanion line(const QString& id, const QString& salePromotion) {
    return {.id = id,
            .salePromotionId = salePromotion,
            .saleItemId = QStringLiteral("item-") + id,
            .discountCents = qint64(500),
            .freeQty = 0.0};
}

TEST_F(PromotionsDaoTest, SavedSalePromotionsReadBackInOrderWithTheirLines) {
    // "sp-b" is stored before "sp-a" at the same time, so a tie broken by id would give the wrong
    // order. "sp-old" is stored last but applied a day earlier, so it must come first.
    run(dao.savePromotionsForSale({salePromo("sp-b", "sale-1"), salePromo("sp-a", "sale-1"),
                                   salePromo("sp-old", "sale-1", promotionsAt(14))},
                                  {line("l1", "sp-b"), line("l2", "sp-a"), line("l3", "sp-b")}));
    run(dao.savePromotionsForSale({salePromo("sp-x", "sale-2")}, {line("l9", "sp-x")}));

    // applied_at first, then the order they were stored in.
    EXPECT_EQ(idsOf(run(dao.forSale("sale-1"))), "sp-old,sp-b,sp-a");
    // Lines l1 and l3 belong to "sp-b" and l2 to "sp-a". The expected order interleaves them, so
    // lines follow the order they were stored in, not the order of the requested ids.
    EXPECT_EQ(idsOf(run(dao.linesFor({"sp-a", "sp-b"}))), "l1,l2,l3");
    EXPECT_TRUE(run(dao.linesFor({})).isEmpty());
    EXPECT_TRUE(run(dao.forSale("sale-none")).isEmpty());
}

TEST_F(PromotionsDaoTest, SaveForSaleWithoutPromotionsWritesNothing) {
    // The line is passed without its promotion. An empty promotion list makes the whole call write
    // nothing, so no line is left without a parent.
    run(dao.savePromotionsForSale({}, {line("l1", "sp-a")}));
    EXPECT_EQ(run(db->count(localSalePromotionItemsTable())), 0);
}

TEST_F(PromotionsDaoTest, SaveForSaleFailingMidwayStoresNoneOfTheRows) {
    // A duplicate line id: the promotions and the first line were already inserted.
    EXPECT_THROW(run(dao.savePromotionsForSale({salePromo("sp-a", "sale-1"), salePromo("sp-b", "sale-1")},
                                               {line("l1", "sp-a"), line("l1", "sp-b")})),
                 DatabaseError);
    EXPECT_TRUE(run(dao.forSale("sale-1")).isEmpty());
    // Counts the whole table, because a leftover line would not be found through a sale that no
    // longer has promotions.
    EXPECT_EQ(run(db->count(localSalePromotionItemsTable())), 0);

    // A line with a null in a NOT NULL column.
    auto broken = line("l2", "sp-a");
    broken.saleItemId = std::nullopt;
    EXPECT_THROW(run(dao.savePromotionsForSale({salePromo("sp-a", "sale-1")}, {line("l1", "sp-a"), broken})),
                 InvalidDataError);
    EXPECT_TRUE(run(dao.forSale("sale-1")).isEmpty());
    EXPECT_EQ(run(db->count(localSalePromotionItemsTable())), 0);
}

TEST_F(PromotionsDaoTest, ClearForSaleRemovesOnlyThatSalesPromotionsAndLines) {
    run(dao.savePromotionsForSale({salePromo("sp-a", "sale-1"), salePromo("sp-b", "sale-1")},
                                  {line("l1", "sp-a"), line("l2", "sp-b")}));
    // A second sale acts as the control: its promotion and line must survive the clear.
    run(dao.savePromotionsForSale({salePromo("sp-x", "sale-2")}, {line("l9", "sp-x")}));

    run(dao.clearForSale("sale-none"));  // nothing to clear: no error
    run(dao.clearForSale("sale-1"));

    EXPECT_TRUE(run(dao.forSale("sale-1")).isEmpty());
    EXPECT_TRUE(run(dao.linesFor({"sp-a", "sp-b"})).isEmpty());
    EXPECT_EQ(idsOf(run(dao.forSale("sale-2"))), "sp-x");
    EXPECT_EQ(idsOf(run(dao.linesFor({"sp-x"}))), "l9");

    // Charging again stores the new set.
    run(dao.savePromotionsForSale({salePromo("sp-c", "sale-1")}, {line("l5", "sp-c")}));
    EXPECT_EQ(idsOf(run(dao.forSale("sale-1"))), "sp-c");
}

TEST_F(PromotionsDaoTest, ClearForSaleFailingMidwayKeepsTheLines) {
    run(dao.savePromotionsForSale({salePromo("sp-a", "sale-1")}, {line("l1", "sp-a")}));
    // Make the last statement (the delete of the promotions, after their lines) fail.
    run(db->execute(QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON local_sale_promotions "
                                   "BEGIN SELECT RAISE(ABORT, 'refused'); END")));

    EXPECT_THROW(run(dao.clearForSale("sale-1")), DatabaseError);
    EXPECT_EQ(idsOf(run(dao.forSale("sale-1"))), "sp-a");
    EXPECT_EQ(idsOf(run(dao.linesFor({"sp-a"}))), "l1");
}

TEST_F(PromotionsDaoTest, ReplaceForSaleSwapsTheSalesPromotionsAndLeavesOtherSales) {
    run(dao.savePromotionsForSale({salePromo("sp-a", "sale-1"), salePromo("sp-b", "sale-1")},
                                  {line("l1", "sp-a"), line("l2", "sp-b")}));
    run(dao.savePromotionsForSale({salePromo("sp-x", "sale-2")}, {line("l9", "sp-x")}));

    run(dao.replaceForSale("sale-1", {salePromo("sp-c", "sale-1")}, {line("l5", "sp-c")}));
    EXPECT_EQ(idsOf(run(dao.forSale("sale-1"))), "sp-c");
    // Asks for the old and the new promotion ids together, so a remaining l1 or l2 would show up
    // beside l5.
    EXPECT_EQ(idsOf(run(dao.linesFor({"sp-a", "sp-b", "sp-c"}))), "l5");
    EXPECT_EQ(idsOf(run(dao.linesFor({"sp-x"}))), "l9");

    // A charge without promotions only clears.
    run(dao.replaceForSale("sale-1", {}, {}));
    EXPECT_TRUE(run(dao.forSale("sale-1")).isEmpty());
    // The one line left is l9, which belongs to the other sale.
    EXPECT_EQ(run(db->count(localSalePromotionItemsTable())), 1);
}

TEST_F(PromotionsDaoTest, ReplaceForSaleFailingAfterTheClearKeepsThePreviousPromotions) {
    run(dao.savePromotionsForSale({salePromo("sp-a", "sale-1"), salePromo("sp-b", "sale-1")},
                                  {line("l1", "sp-a"), line("l2", "sp-b")}));
    auto broken = line("l4", "sp-d");
    broken.saleItemId = std::nullopt;
    // Each case must fail at a later step than the clear, so that the rollback has deleted rows to
    // restore.
    const struct {
        const char* what;
        QList<LocalSalePromotionsCompanion> promotions;
        QList<LocalSalePromotionItemsCompanion> items;
    } cases[] = {
        // The old rows are already deleted and the new promotions inserted when a line fails.
        {"duplicate line id", {salePromo("sp-c", "sale-1"), salePromo("sp-d", "sale-1")},
         {line("l3", "sp-c"), line("l3", "sp-d")}},
        {"line without its sale item", {salePromo("sp-c", "sale-1"), salePromo("sp-d", "sale-1")},
         {line("l3", "sp-c"), broken}},
        // A promotion id already taken by another sale's row.
        {"promotion id in use", {salePromo("sp-c", "sale-1"), salePromo("sp-x", "sale-1")}, {line("l3", "sp-c")}},
    };
    // Has to be stored before the loop: the last case depends on "sp-x" already being taken.
    run(dao.savePromotionsForSale({salePromo("sp-x", "sale-2")}, {line("l9", "sp-x")}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Accepts any exception because the cases fail in different ways: elsewhere a duplicate id
        // gives DatabaseError and a missing required value gives InvalidDataError.
        EXPECT_ANY_THROW(run(dao.replaceForSale("sale-1", c.promotions, c.items)));
        // This also holds the cases together, since each one starts from the state the previous
        // failure must have left unchanged.
        EXPECT_EQ(idsOf(run(dao.forSale("sale-1"))), "sp-a,sp-b");
        EXPECT_EQ(idsOf(run(dao.linesFor({"sp-a", "sp-b", "sp-c", "sp-d"}))), "l1,l2");
    }
    // Rows of another sale are refused before anything is written.
    EXPECT_THROW(run(dao.replaceForSale("sale-1", {salePromo("sp-c", "sale-2")}, {})), std::invalid_argument);
    EXPECT_EQ(idsOf(run(dao.forSale("sale-1"))), "sp-a,sp-b");
    EXPECT_EQ(idsOf(run(dao.forSale("sale-2"))), "sp-x");
}

}  // namespace
}  // namespace palvenor

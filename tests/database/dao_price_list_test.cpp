/*
 * Checks how price list entries are stored and read back per organisation and kind. Entries are
 * made by entry(), written through upsertAll or replaceAll, and read either through the dao or
 * straight from the table when the test needs columns or counts that the dao does not give.
 * Several tests put rows of a second organisation or kind beside the first, so that a missing
 * condition in a query shows as a wrong result. Bulk writes are expected to succeed or fail as a
 * whole.
 */
#include "database/app_database.h"
#include "database/daos/price_list_dao.h"
#include "support/run_task.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace palvenor {
namespace {

using namespace palvenor::db;

// The net price comes from an integer division that drops the fraction: 1190 gives 1000, and 5000
// gives 4201 from 4201.68. The expected prices in the tests rest on this.
PriceListItemsCompanion entry(const QString& item, qint64 unit, const QString& kind = QStringLiteral("product"),
                              bool active = true, const QString& org = QStringLiteral("org-1"),
                              const QString& list = QStringLiteral("pl-1")) {
    return {.orgId = org,
            .kind = kind,
            .itemId = item,
            .priceListId = list,
            .unitPriceCents = unit,
            .netPriceCents = unit * 100 / 119,
            .active = active,
            .updatedAt = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::LocalTime)};
}

class PriceListDaoTest : public ::testing::Test {
protected:
    test::TempRoot root;
    AppDatabase db{root.file("prices.sqlite")};
    PriceListDao& dao = db.dao<PriceListDao>();

    QHash<QString, ListPrice> prices(const QString& kind, const QStringList& ids, const QString& org = "org-1") {
        return test::runTask(dao.activePrices(org, kind, ids));
    }
};

TEST_F(PriceListDaoTest, ActivePricesReturnsOnlyActiveEntriesOfTheKindAndOrganisation) {
    // p1 is stored both as a product and as a service with different prices, so a lookup that
    // ignored the kind would return the wrong one.
    test::runTask(dao.upsertAll({entry("p1", 1190), entry("p2", 2380, "product", false), entry("p1", 5000, "service"),
                                 entry("s1", 3570, "service"), entry("p3", 999, "product", true, "org-2")}));

    EXPECT_TRUE(prices("product", {}).isEmpty());
    EXPECT_TRUE(prices("product", {"nope", "p2"}).isEmpty());  // unknown and inactive
    // ListPrice takes the net price first and the unit price second.
    const QHash<QString, ListPrice> products{{"p1", ListPrice{1000, 1190}}};
    // p1 is asked for twice and comes back once; s1 exists only as a service and p3 only in org-2.
    EXPECT_EQ(prices("product", {"p1", "p1", "s1", "p3"}), products);
    const QHash<QString, ListPrice> services{{"p1", ListPrice{4201, 5000}}, {"s1", ListPrice{3000, 3570}}};
    EXPECT_EQ(prices("service", {"p1", "s1"}), services);
    // The overload that takes a set must give the same answer as the one that takes a list.
    EXPECT_EQ(test::runTask(dao.activePrices("org-1", "product", QSet<QString>{"p1"})), products);
}

TEST_F(PriceListDaoTest, ActivePricesSplitsLongIdListsWithTheSameResult) {
    QList<PriceListItemsCompanion> rows;
    QStringList ids;
    for (int i = 0; i < 1200; ++i) {
        rows.append(entry(QStringLiteral("p%1").arg(i), 100 + i));
        ids.append(QStringLiteral("p%1").arg(i));
    }
    test::runTask(dao.upsertAll(rows));
    const auto found = prices("product", ids);
    ASSERT_EQ(found.size(), 1200);
    // The last entry has price 100 + 1199 = 1299, which shows that the end of the long id list was
    // looked up too.
    EXPECT_EQ(found.value("p1199").unitPriceCents, 1299);
}

TEST_F(PriceListDaoTest, CurrentListIdReadsAnyEntryOfTheOrganisationActiveOrNot) {
    EXPECT_EQ(test::runTask(dao.currentListId("org-1")), std::nullopt);
    // The only entry is inactive, and its list id is still the current one.
    test::runTask(dao.upsertAll({entry("p1", 100, "product", false, "org-1", "pl-7")}));
    EXPECT_EQ(test::runTask(dao.currentListId("org-1")), QStringLiteral("pl-7"));
    EXPECT_EQ(test::runTask(dao.currentListId("org-2")), std::nullopt);
}

TEST_F(PriceListDaoTest, UpsertAllReplacesTheListIdPricesStateAndTimeOfAnExistingEntry) {
    test::runTask(dao.upsertAll({entry("p1", 100)}));
    // The list id changes too, yet one row is left afterwards: it is not part of what identifies
    // an entry.
    auto changed = entry("p1", 250, "product", false, "org-1", "pl-2");
    changed.netPriceCents = 210;
    changed.updatedAt = QDateTime(QDate(2026, 4, 2), QTime(8, 30), Qt::LocalTime);
    test::runTask(dao.upsertAll({changed}));
    const auto rows = test::runTask(db.select(priceListItemsTable()));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].priceListId, QStringLiteral("pl-2"));
    EXPECT_EQ(rows[0].unitPriceCents, 250);
    EXPECT_EQ(rows[0].netPriceCents, 210);
    EXPECT_FALSE(rows[0].active);
    EXPECT_EQ(rows[0].updatedAt, changed.updatedAt.value());
}

TEST_F(PriceListDaoTest, ClearAndReplaceAllTouchOnlyTheGivenOrganisation) {
    test::runTask(dao.upsertAll({entry("p1", 100), entry("p2", 200), entry("p9", 900, "product", true, "org-2")}));

    test::runTask(dao.replaceAll("org-1", {entry("p3", 300, "product", true, "org-1", "pl-2")}));
    EXPECT_EQ(prices("product", {"p1", "p2", "p3"}).keys(), QList<QString>{"p3"});
    EXPECT_EQ(test::runTask(dao.currentListId("org-1")), QStringLiteral("pl-2"));

    // An empty list is a valid replacement and leaves the organisation without entries.
    test::runTask(dao.replaceAll("org-1", {}));
    EXPECT_EQ(test::runTask(db.count(priceListItemsTable(), {eq("org_id", "org-1")})), 0);

    test::runTask(dao.upsertAll({entry("p1", 100)}));
    test::runTask(dao.clear("org-1"));
    EXPECT_EQ(test::runTask(db.count(priceListItemsTable(), {eq("org_id", "org-1")})), 0);
    EXPECT_EQ(prices("product", {"p9"}, "org-2").size(), 1);
}

TEST_F(PriceListDaoTest, AFailedReplaceAllKeepsThePreviousEntries) {
    test::runTask(dao.upsertAll({entry("p1", 100), entry("p2", 200)}));
    auto incomplete = entry("p4", 400);
    // An absent value means that the column was not given at all; for this column that makes the
    // row invalid.
    incomplete.netPriceCents = Value<qint64>::absent();
    EXPECT_THROW(test::runTask(dao.replaceAll("org-1", {entry("p3", 300), incomplete})), InvalidDataError);
    // Four ids are asked for and two are found: p1 and p2 are back, and the valid p3 was not kept.
    EXPECT_EQ(prices("product", {"p1", "p2", "p3", "p4"}).size(), 2);
    EXPECT_THROW(test::runTask(dao.upsertAll({entry("p3", 300), incomplete})), InvalidDataError);
    EXPECT_EQ(test::runTask(db.count(priceListItemsTable())), 2);
}

}  // namespace
}  // namespace palvenor

// The access-object pattern of app_database.h, written out and exercised.
#include "database/tables/all_tables.h"
#include "support/database_test.h"

#include <gtest/gtest.h>

namespace palvenor {
namespace {

using namespace palvenor::db;
using test::runTask;

class SampleBrandsDao {
public:
    explicit SampleBrandsDao(AppDatabase& db) : m_db(db) {}

    // The text must come already folded, as search_name is stored: "nd" finds "nandu" but not
    // "nido".
    QCoro::Task<QList<Brand>> search(QString orgId, QString folded) {
        return m_db.select(brandsTable(), {.where = {eq("org_id", orgId), eq("active", true),
                                                     like("search_name", "%" + folded + "%")},
                                           .orderBy = {asc("search_name")}});
    }
    QCoro::Task<void> upsertAll(QList<BrandsCompanion> rows) {
        return m_db.upsertAll(brandsTable(), std::move(rows));
    }
    // The lambda holds its own copies of the id and the rows, since it may run after this call has
    // returned. Delete and inserts share one transaction, so an insert that throws also brings
    // back the deleted rows.
    QCoro::Task<void> replace(QString orgId, QList<BrandsCompanion> rows) {
        return m_db.transaction([orgId, rows](Db& db) {
            db.remove(brandsTable(), {eq("org_id", orgId)});
            for (const auto& r : rows) db.insert(brandsTable(), r);
        });
    }
    std::unique_ptr<LiveQuery<QList<Brand>>> watchAll(QString orgId) {
        return m_db.watch(brandsTable(), {.where = {eq("org_id", orgId)}});
    }

private:
    AppDatabase& m_db;
};

BrandsCompanion brand(const QString& id, const QString& name, const QString& folded) {
    return {.id = id, .orgId = "o", .name = name, .imagePath = std::nullopt, .searchName = folded,
            .active = true, .updatedAt = QDateTime::currentDateTime()};
}

class DaoPatternTest : public test::DatabaseTest {};

TEST_F(DaoPatternTest, AccessObjectIsMadeOnceAndItsMethodsAreOneCallEach) {
    auto& dao = db->dao<SampleBrandsDao>();
    // Addresses are compared because two separate objects would behave alike in the rest of the
    // test.
    EXPECT_EQ(&dao, &db->dao<SampleBrandsDao>());

    // Started before the first write, so the wait at the end shows that the query follows later
    // changes.
    auto live = dao.watchAll("o");
    runTask(dao.upsertAll({brand("b1", "Ñandú", "nandu"), brand("b2", "Nido", "nido")}));
    EXPECT_EQ(runTask(dao.search("o", "nd")).size(), 1);

    // A failing replacement keeps the old rows: the delete is rolled back with it.
    EXPECT_THROW(runTask(dao.replace("o", {brand("b3", "Tres", "tres"), BrandsCompanion{.id = "b4"}})),
                 InvalidDataError);
    // These are b1 and b2: b3 was complete and came before the failing b4, but went with the
    // rollback.
    EXPECT_EQ(runTask(db->count(brandsTable())), 2);
    runTask(dao.replace("o", {brand("b3", "Tres", "tres")}));
    // value() is empty until the first result arrives, so it is tested before size(). One row can
    // only mean the last replacement, as the table held none or two before it.
    ASSERT_TRUE(test::waitUntil([&] { return live->value() && live->value()->size() == 1; }));
    EXPECT_EQ(live->value()->front().name, "Tres");
}

}  // namespace
}  // namespace palvenor

/*
 * Checks that a live query over the app status table sends the full list of rows again after a
 * write. The fixture subscribes and waits for the first result before a test body runs, so
 * emissions already holds one entry, the empty table. The tests then write through the same dao
 * and wait until the collected emissions show the change.
 */
#include "database/app_database.h"
#include "database/daos/app_status_dao.h"
#include "support/run_task.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace palvenor {
namespace {

using namespace palvenor::db;

using test::run;
using test::waitUntil;

class AppStatusDaoTest : public ::testing::Test {
protected:
    void SetUp() override {
        live = dao.watchAll();
        live->onResult(&ctx, [this](const QList<AppStatusData>& rows) { emissions.append(rows); });
        ASSERT_TRUE(waitUntil([this] { return !emissions.isEmpty(); }));
    }

    test::TempRoot root;
    std::unique_ptr<AppDatabase> db = std::make_unique<AppDatabase>(root.file("test.sqlite"));
    AppStatusDao& dao = db->dao<AppStatusDao>();
    QObject ctx;
    // Declared after db and ctx, so it is destroyed before the database and the context it was set
    // up with.
    std::unique_ptr<LiveQuery<QList<AppStatusData>>> live;
    QList<QList<AppStatusData>> emissions;
};

TEST_F(AppStatusDaoTest, AnEmptyTableEmitsAnEmptyList) {
    EXPECT_TRUE(emissions.front().isEmpty());
}

TEST_F(AppStatusDaoTest, UpsertOverwritesTheRowOfACodeAndEachWriteEmits) {
    run(dao.upsert("SALE_SYNC_STATUS", "Sincronización de Ventas", "OK"));
    // The first entry came from SetUp, so one write makes two and the next makes three.
    ASSERT_TRUE(waitUntil([this] { return emissions.size() >= 2; }));
    EXPECT_EQ(emissions.last(), (QList<AppStatusData>{{"SALE_SYNC_STATUS", "Sincronización de Ventas", "OK"}}));

    run(dao.upsert("SALE_SYNC_STATUS", "Ventas", "ERROR"));
    ASSERT_TRUE(waitUntil([this] { return emissions.size() >= 3; }));
    EXPECT_EQ(emissions.last(), (QList<AppStatusData>{{"SALE_SYNC_STATUS", "Ventas", "ERROR"}}));
}

TEST_F(AppStatusDaoTest, CodesDifferingInCaseAreSeparateRows) {
    run(dao.upsert("PRODUCT_SYNC_STATUS", "Catálogo", "OK"));
    run(dao.upsert("product_sync_status", "catálogo", "ERROR"));
    // Waits on the content, so the number of emissions that two writes cause does not matter.
    ASSERT_TRUE(waitUntil([this] { return emissions.last().size() == 2; }));
    QStringList codes;
    for (const auto& r : emissions.last()) codes.append(r.code);
    codes.sort();
    EXPECT_EQ(codes, (QStringList{"PRODUCT_SYNC_STATUS", "product_sync_status"}));
}

}  // namespace
}  // namespace palvenor

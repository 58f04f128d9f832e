/*
 * Runs the device record DAO against a new database file for each test and pins down that the
 * table holds one record at most. A save takes the place of the earlier row, a read gives that row
 * or none, and a clear reports how many rows went. The failure tests check that a refused save
 * leaves the old record readable and that two stored rows make reading fail.
 */
#include "database/app_database.h"
#include "database/daos/device_info_dao.h"
#include "support/run_task.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace palvenor {
namespace {

using namespace palvenor::db;

using test::run;

// As the device-record data source builds it: every column present.
DeviceInfoLocalCompanion record(const QString& id, std::optional<QString> lastSeen = QStringLiteral("2026-03-02T09:00:00Z")) {
    return {.id = id,
            .storeId = QStringLiteral("store-1"),
            .storeName = QStringLiteral("Local Centro"),
            .storeAddress = QStringLiteral("Calle 1"),
            .name = QStringLiteral("Caja 1"),
            .certFingerprint = QStringLiteral("fp-") + id,
            .active = true,
            .createdAt = QStringLiteral("2026-03-01T12:00:00.123Z"),
            .lastSeenAt = lastSeen,
            .os = QStringLiteral("linux"),
            .environment = QStringLiteral("development")};
}

class DeviceInfoDaoTest : public ::testing::Test {
protected:
    test::TempRoot root;
    // Must follow root, which supplies the path, and come before dao, which refers into it.
    // Members are destroyed in reverse order, so the database goes before its directory.
    std::unique_ptr<AppDatabase> db = std::make_unique<AppDatabase>(root.file("test.sqlite"));
    DeviceInfoDao& dao = db->dao<DeviceInfoDao>();
};

TEST_F(DeviceInfoDaoTest, AnEmptyTableReadsAsNoneAndClearsWithoutError) {
    EXPECT_FALSE(run(dao.get()).has_value());
    EXPECT_EQ(run(dao.clear()), 0);
}

TEST_F(DeviceInfoDaoTest, SaveReplacesWhateverWasStored) {
    run(dao.save(record("dev-1")));
    // The null last-seen time has to overwrite the timestamp stored with dev-1, not leave it in
    // place.
    run(dao.save(record("dev-2", std::nullopt)));

    EXPECT_EQ(run(db->count(deviceInfoLocalTable())), 1);
    auto got = run(dao.get());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->id, QStringLiteral("dev-2"));
    EXPECT_EQ(got->createdAt, QStringLiteral("2026-03-01T12:00:00.123Z"));  // the server's text as given
    EXPECT_EQ(got->lastSeenAt, std::nullopt);
    EXPECT_EQ(got->environment, QStringLiteral("development"));

    EXPECT_EQ(run(dao.clear()), 1);
    EXPECT_FALSE(run(dao.get()).has_value());
}

TEST_F(DeviceInfoDaoTest, AbsentColumnsTakeTheirDefaults) {
    run(dao.save({.id = QStringLiteral("dev-1"),
                  .storeId = QStringLiteral("store-1"),
                  .name = QStringLiteral("Caja"),
                  .certFingerprint = QStringLiteral("fp"),
                  .createdAt = QStringLiteral("2026-03-01")}));
    // Comparing the whole row checks the given columns and the defaults together, such as active =
    // true and environment = "production".
    EXPECT_EQ(*run(dao.get()), (DeviceInfoLocalData{.id = "dev-1",
                                                     .storeId = "store-1",
                                                     .storeName = "",
                                                     .storeAddress = "",
                                                     .name = "Caja",
                                                     .certFingerprint = "fp",
                                                     .active = true,
                                                     .createdAt = "2026-03-01",
                                                     .lastSeenAt = std::nullopt,
                                                     .os = "",
                                                     .environment = "production"}));
}

TEST_F(DeviceInfoDaoTest, AFailedSaveKeepsThePreviousRecord) {
    run(dao.save(record("dev-1")));
    for (const char* column : {"id", "store_id", "name", "cert_fingerprint", "created_at"}) {
        auto broken = record("dev-2");
        const QString c = QString::fromLatin1(column);
        // Assigning {} makes the column absent, which is not the same as storing an empty string.
        // Each pass drops one of the five columns that have no default.
        if (c == "id") broken.id = {};
        if (c == "store_id") broken.storeId = {};
        if (c == "name") broken.name = {};
        if (c == "cert_fingerprint") broken.certFingerprint = {};
        if (c == "created_at") broken.createdAt = {};
        EXPECT_THROW(run(dao.save(broken)), InvalidDataError) << column;
        // Saving replaces the stored row, so a save that removed dev-1 and then failed without
        // restoring it would show up here as an empty table.
        EXPECT_EQ(run(dao.get())->id, QStringLiteral("dev-1")) << column;
    }
}

TEST_F(DeviceInfoDaoTest, MoreThanOneStoredRowIsAnError) {
    // Inserts through the database itself, because save would leave just one row.
    run(db->insert(deviceInfoLocalTable(), record("dev-1")));
    run(db->insert(deviceInfoLocalTable(), record("dev-2")));
    EXPECT_THROW(run(dao.get()), RowCountError);
}

}  // namespace
}  // namespace palvenor

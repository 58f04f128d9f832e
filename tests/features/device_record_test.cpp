/*
 * Checks how a device record is written as JSON and read back, kept as a database row with a JSON
 * copy in the preferences, and published by the notifier. The store tests run the datasource on
 * files under a temporary root, so a test can drop every object and open the same files again. The
 * notifier tests share that fixture, so row() and backup() show what the notifier stored. Both
 * helpers read through the objects that open() creates, so open() or notifier() has to run before
 * them.
 */
#include "core/services/preferences.h"
#include "database/app_database.h"
#include "database/daos/device_info_dao.h"
#include "features/device/data/device_info_local_datasource.h"
#include "features/device/domain/device_info_provider.h"
#include "support/database_test.h"
#include "support/test_env.h"


#include <gtest/gtest.h>

using namespace palvenor;
using namespace palvenor::test;

namespace device_record_test {

// Active is false and the environment is development, whereas JSON without these keys reads as
// true and production, so a field lost on the way breaks equality with this record. The address
// holds double quotes and the texts hold accented letters, which puts escaping and UTF-8 to work.
DeviceInfoEntity sampleRecord() {
    DeviceInfoEntity r;
    r.id = QStringLiteral("dev-1");
    r.storeId = QStringLiteral("s1");
    r.storeName = QStringLiteral("Sucursal Ñuñoa");
    r.storeAddress = QStringLiteral("Av. \"Irarrázaval\" 100");
    r.name = QStringLiteral("Caja 1");
    r.certFingerprint = QStringLiteral("fp-1");
    r.active = false;
    r.createdAt = QStringLiteral("2026-03-01T10:00:00Z");
    r.lastSeenAt = QStringLiteral("2026-03-02T11:00:00Z");
    r.os = QStringLiteral("linux");
    r.environment = QStringLiteral("development");
    return r;
}

TEST(DeviceInfoJsonTest, WritesKeysInOrderAndLastSeenOnlyWhenKnown) {
    DeviceInfoEntity r = sampleRecord();
    // The bytes are compared as a whole, so key order, the lack of whitespace and the escaping all
    // count. The accented letters stay plain UTF-8 and are not turned into Unicode escapes.
    EXPECT_EQ(r.toJson(),
              QByteArray("{\"id\":\"dev-1\",\"store_id\":\"s1\",\"store_name\":\"Sucursal Ñuñoa\","
                         "\"store_address\":\"Av. \\\"Irarrázaval\\\" 100\",\"name\":\"Caja 1\","
                         "\"cert_fingerprint\":\"fp-1\",\"active\":false,\"created_at\":\"2026-03-01T10:00:00Z\","
                         "\"last_seen_at\":\"2026-03-02T11:00:00Z\",\"os\":\"linux\",\"environment\":\"development\"}"));
    EXPECT_EQ(DeviceInfoEntity::fromJson(r.toJson()), r);

    // Without a last-seen time the key is left out, not written as null, and reading the shorter
    // text gives an empty optional again.
    r.lastSeenAt.reset();
    EXPECT_FALSE(r.toJson().contains("last_seen_at"));
    EXPECT_EQ(DeviceInfoEntity::fromJson(r.toJson()), r);
}

TEST(DeviceInfoJsonTest, ReadsDefaultsAndRefusesBrokenCopies) {
    // For store_name a null counts like a missing key. QString() compares equal to an empty text,
    // so these checks do not tell a null string from an empty one.
    const DeviceInfoEntity minimal = DeviceInfoEntity::fromJson(
        R"({"id":"d","store_id":"s","name":"n","cert_fingerprint":"f","created_at":"c","store_name":null})");
    EXPECT_EQ(minimal.os, QString());
    EXPECT_EQ(minimal.environment, QStringLiteral("production"));
    EXPECT_TRUE(minimal.active);
    EXPECT_EQ(minimal.storeName, QString());
    EXPECT_FALSE(minimal.lastSeenAt.has_value());

    // A wrong type is refused even where the key may be absent: active as the text "true" and os
    // as the number 3 throw and do not fall back to the defaults.
    const char* broken[] = {
        R"({"store_id":"s","name":"n","cert_fingerprint":"f","created_at":"c"})",              // no id
        R"({"id":null,"store_id":"s","name":"n","cert_fingerprint":"f","created_at":"c"})",    // null id
        R"({"id":"d","store_id":"s","name":"n","cert_fingerprint":"f","created_at":"c","active":"true"})",
        R"({"id":"d","store_id":"s","name":"n","cert_fingerprint":"f","created_at":"c","os":3})",
        R"({"id":"d","store_id":"s","name":"n","cert_fingerprint":"f"})",  // no created_at
        R"(["id"])",
        "not json",
    };
    for (const char* text : broken) {
        EXPECT_THROW(DeviceInfoEntity::fromJson(text), DeviceInfoJsonError) << text;
    }
}

TEST(DeviceInfoEntityTest, CopyWithReplacesOnlyWhatIsGiven) {
    const DeviceInfoEntity r = sampleRecord();
    // The arguments go by position: shop id, shop name, shop address, environment. An omitted one
    // or nullopt keeps the old value, while an empty QString is a value and overwrites the
    // address.
    const DeviceInfoEntity moved = r.copyWith(QStringLiteral("s2"), QStringLiteral("Centro"), QString());
    EXPECT_EQ(moved.storeId, QStringLiteral("s2"));
    EXPECT_EQ(moved.storeName, QStringLiteral("Centro"));
    EXPECT_EQ(moved.storeAddress, QString());
    EXPECT_EQ(moved.environment, r.environment);
    EXPECT_EQ(moved.name, r.name);
    EXPECT_EQ(r.copyWith(std::nullopt, std::nullopt, std::nullopt, QStringLiteral("production")).environment,
              QStringLiteral("production"));
}


// The datasource over a real database file and a real preference file.
class DeviceRecordStoreTest : public ::testing::Test {
protected:
    // Each call builds new objects over the same two paths. The members hold the very database and
    // preferences given to the datasource, so a test can change either one behind its back.
    std::shared_ptr<DeviceInfoLocalDatasource> open() {
        database = std::make_shared<AppDatabase>(root.file(QStringLiteral("db.sqlite")));
        prefs = std::make_shared<Preferences>(root.file(QStringLiteral("prefs.ini")));
        return std::make_shared<DeviceInfoLocalDatasource>(database, prefs);
    }
    // Goes through the DAO and past the datasource, because load() may itself write the row and
    // would hide what was there.
    std::optional<DeviceInfoLocalData> row() { return run(database->dao<DeviceInfoDao>().get()); }
    std::optional<QString> backup() { return prefs->getString(QStringLiteral("device_info_backup")); }

    // Declared first and so destroyed last: the preferences and the database are released before
    // the directory that holds their files.
    TempRoot root;
    std::shared_ptr<AppDatabase> database;
    std::shared_ptr<Preferences> prefs;
};

TEST_F(DeviceRecordStoreTest, SavedRecordSurvivesARestart) {
    auto store = open();
    EXPECT_FALSE(run(store->load()).has_value());  // no row, no copy: unregistered
    run(store->save(sampleRecord()));
    ASSERT_TRUE(row().has_value());
    EXPECT_EQ(backup(), QString::fromUtf8(sampleRecord().toJson()));

    // The datasource goes before the database and preferences it was given, so the reopened store
    // can only get the record from the files.
    store.reset();
    database.reset();
    prefs.reset();
    store = open();
    EXPECT_EQ(run(store->load()), sampleRecord());
}

TEST_F(DeviceRecordStoreTest, MissingRowIsRestoredFromTheCopy) {
    auto store = open();
    run(store->save(sampleRecord()));
    // Only the row goes; the copy stays. load() has to find the record there and also write the
    // row back.
    run(database->dao<DeviceInfoDao>().clear());
    ASSERT_FALSE(row().has_value());

    EXPECT_EQ(run(store->load()), sampleRecord());
    ASSERT_TRUE(row().has_value());
    EXPECT_EQ(DeviceInfoLocalDatasource::toEntity(*row()), sampleRecord());
}

TEST_F(DeviceRecordStoreTest, RowWinsOverADifferentCopyAndRewritesIt) {
    auto store = open();
    run(store->save(sampleRecord()));
    DeviceInfoEntity other = sampleRecord();
    other.id = QStringLiteral("dev-old");
    // Row and copy now disagree, dev-1 against dev-old. Were the copy left as it is, losing the
    // row later would bring dev-old back.
    prefs->setString(QStringLiteral("device_info_backup"), QString::fromUtf8(other.toJson()));

    EXPECT_EQ(run(store->load())->id, QStringLiteral("dev-1"));
    EXPECT_EQ(backup(), QString::fromUtf8(sampleRecord().toJson()));
}

TEST_F(DeviceRecordStoreTest, BrokenCopyCountsAsNone) {
    auto store = open();
    // A cut-off text, an object without an id and an array: load() answers "no record" for each
    // and does not throw.
    for (const QString& text : {QStringLiteral("{"), QStringLiteral("{\"store_id\":\"s\"}"), QStringLiteral("[]")}) {
        prefs->setString(QStringLiteral("device_info_backup"), text);
        EXPECT_FALSE(run(store->load()).has_value()) << text.toStdString();
        EXPECT_FALSE(row().has_value());
    }
}

TEST_F(DeviceRecordStoreTest, NoLastSeenIsStoredAsNull) {
    auto store = open();
    DeviceInfoEntity r = sampleRecord();
    r.lastSeenAt.reset();
    run(store->save(r));
    ASSERT_TRUE(row().has_value());
    EXPECT_FALSE(row()->lastSeenAt.has_value());
    // Asks the column itself, since IS NULL gives 1 for a real NULL but 0 for an empty text.
    const QList<db::SqlRow> raw =
        run(database->query(QStringLiteral("SELECT last_seen_at IS NULL AS n FROM device_info_local")));
    ASSERT_EQ(raw.size(), 1);
    EXPECT_EQ(raw.first().integer(QStringLiteral("n")), 1);
    EXPECT_EQ(run(store->load()), r);
}

TEST_F(DeviceRecordStoreTest, ClearRemovesRowAndCopy) {
    auto store = open();
    run(store->save(sampleRecord()));
    // Both have to go, because a copy left behind would be restored by the next load().
    run(store->clear());
    EXPECT_FALSE(row().has_value());
    EXPECT_FALSE(backup().has_value());
    EXPECT_FALSE(run(store->load()).has_value());
}

// The state holder over a real store.
class DeviceInfoNotifierTest : public DeviceRecordStoreTest {
protected:
    // Built on first use and then reused; database and prefs are null until this has run.
    DeviceInfoNotifier& notifier() {
        if (!holder) holder = std::make_unique<DeviceInfoNotifier>(open());
        return *holder;
    }
    std::unique_ptr<DeviceInfoNotifier> holder;
};

TEST_F(DeviceInfoNotifierTest, LoadsThenPublishesEverySave) {
    DeviceInfoNotifier& n = notifier();
    EXPECT_TRUE(n.state().isLoading());
    EXPECT_FALSE(run(n.loaded()).has_value());

    int changes = 0;
    // Connected after the first load has ended, so that load is not counted.
    QObject::connect(&n, &StateHolderBase::changed, [&] { ++changes; });
    run(n.save(sampleRecord()));
    run(n.save(sampleRecord()));  // the same record again is still published
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(n.device(), sampleRecord());

    run(n.selectStore(StoreEntity{QStringLiteral("s9"), QStringLiteral("Mall"), QStringLiteral("Costanera 1"),
                                  QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("pl")}));
    const DeviceInfoEntity moved = *n.device();
    EXPECT_EQ(moved.storeId, QStringLiteral("s9"));
    EXPECT_EQ(moved.storeName, QStringLiteral("Mall"));
    EXPECT_EQ(moved.storeAddress, QStringLiteral("Costanera 1"));
    EXPECT_EQ(DeviceInfoLocalDatasource::toEntity(*row()), moved);

    run(n.setEnvironment(QStringLiteral("production")));
    EXPECT_EQ(n.device()->environment, QStringLiteral("production"));
    EXPECT_EQ(DeviceInfoEntity::fromJson(backup()->toUtf8()).environment, QStringLiteral("production"));

    run(n.clear());
    // No record is a value too, an empty optional, and is distinct from a state that is still
    // loading.
    EXPECT_TRUE(n.state().hasValue());
    EXPECT_FALSE(n.device().has_value());
}

TEST_F(DeviceInfoNotifierTest, WithoutARecordStoreChangesDoNothing) {
    DeviceInfoNotifier& n = notifier();
    run(n.loaded());
    int changes = 0;
    QObject::connect(&n, &StateHolderBase::changed, [&] { ++changes; });
    // Both calls edit an existing record, so without one they must not create a row or copy that
    // holds only a shop or an environment.
    run(n.setEnvironment(QStringLiteral("development")));
    run(n.selectStore(StoreEntity{QStringLiteral("s9"), QStringLiteral("Mall"), {}, {}, {}, {}}));
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(row().has_value());
    EXPECT_FALSE(backup().has_value());
}

TEST_F(DeviceInfoNotifierTest, FailedRowWritePublishesNothing) {
    DeviceInfoNotifier& n = notifier();
    run(n.save(sampleRecord()));
    // With the database closed the row write throws while the preferences still work, so a copy
    // still at dev-1 shows it is not changed when the row fails.
    database->close();
    int changes = 0;
    QObject::connect(&n, &StateHolderBase::changed, [&] { ++changes; });
    DeviceInfoEntity other = sampleRecord();
    other.id = QStringLiteral("dev-2");
    EXPECT_ANY_THROW(run(n.save(other)));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(n.device()->id, QStringLiteral("dev-1"));
    EXPECT_EQ(DeviceInfoEntity::fromJson(backup()->toUtf8()).id, QStringLiteral("dev-1"));  // copy untouched
}

TEST_F(DeviceInfoNotifierTest, InvalidateLoadsAgain) {
    DeviceInfoNotifier& n = notifier();
    run(n.loaded());
    // Written past the notifier, which still holds the empty result of its first load.
    run(database->dao<DeviceInfoDao>().save(DeviceInfoLocalDatasource::toCompanion(sampleRecord())));
    // The load may finish before invalidate() returns when the worker is quick, so the states
    // are watched as they are published.
    bool sawLoading = false;
    QObject::connect(&n, &StateHolderBase::changed, [&] { sawLoading = sawLoading || n.state().isLoading(); });
    n.invalidate();
    EXPECT_TRUE(sawLoading);
    EXPECT_EQ(run(n.loaded()), sampleRecord());
}

}  // namespace

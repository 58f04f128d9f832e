// The file's journal, the read-only connection beside the write connection, and closing.
#include "database/app_database.h"
#include "database/tables/all_tables.h"
#include "support/database_test.h"
#include "support/held_writer.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace palvenor {
namespace {

using namespace palvenor::db;

using test::run;
using test::waitUntil;

BrandsCompanion brand(const QString& id) {
    return {.id = id, .orgId = QStringLiteral("org-1"), .name = QStringLiteral("Marca"),
            .updatedAt = QDateTime::currentDateTime()};
}

QCoro::Task<void> heldWrite(AppDatabase& db, std::shared_ptr<test::WriterGate> gate, QString id) {
    return test::holdWriter(db, std::move(gate), [id](Db& d) { d.insert(brandsTable(), brand(id)); });
}

class ConnectionsTest : public test::DatabaseTest {
protected:
    void SetUp() override { run(db->query("SELECT 1")); }  // the file exists with its schema
};

TEST_F(ConnectionsTest, TheFileKeepsAWriteAheadLogSyncedAtEveryCommitAndWaitsForOutsideLocks) {
    EXPECT_EQ(run(db->query("PRAGMA journal_mode")).front().at(0), SqlValue(QStringLiteral("wal")));
    for (auto rows : {run(db->query("PRAGMA synchronous")), run(db->committed().query("PRAGMA synchronous"))}) {
        EXPECT_EQ(fromSql<qint64>(rows.front().at(0)), 2);  // FULL
    }
    for (auto rows : {run(db->query("PRAGMA busy_timeout")), run(db->committed().query("PRAGMA busy_timeout"))}) {
        EXPECT_EQ(fromSql<qint64>(rows.front().at(0)), AppDatabase::kBusyTimeoutMs);
    }
}

// Another program holding the file for a moment (a shell, a backup) delays a sale, never fails it.
TEST_F(ConnectionsTest, AnOutsideConnectionHoldingTheFileDoesNotFailAWrite) {
    sqlite3* outside = nullptr;
    ASSERT_EQ(sqlite3_open(root.file("test.sqlite").toUtf8().constData(), &outside), SQLITE_OK);
    // A reader in the middle of its read.
    ASSERT_EQ(sqlite3_exec(outside, "BEGIN; SELECT COUNT(*) FROM brands;", nullptr, nullptr, nullptr), SQLITE_OK);
    run(db->insert(brandsTable(), brand("b1")));
    ASSERT_EQ(sqlite3_exec(outside, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);

    // A writer holding the write lock for a short while.
    ASSERT_EQ(sqlite3_exec(outside, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread release([outside] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(outside, "COMMIT", nullptr, nullptr, nullptr);
    });
    EXPECT_NO_THROW(run(db->insert(brandsTable(), brand("b2"))));
    release.join();
    sqlite3_close(outside);
    EXPECT_EQ(run(db->count(brandsTable())), 2);
}

TEST_F(ConnectionsTest, ACommittedReadDoesNotWaitForAWriteInProgressNorSeeIt) {
    run(db->insert(brandsTable(), brand("b0")));
    auto gate = std::make_shared<test::WriterGate>();
    auto write = heldWrite(*db, gate, "b1");
    ASSERT_TRUE(waitUntil([&] { return gate->entered.load(); }));

    // The write worker is held: these complete anyway, with the last committed state.
    EXPECT_EQ(run(db->committed().count(brandsTable())), 1);
    EXPECT_EQ(run(db->committed().selectOptional(brandsTable(), {.where = {eq("id", "b1")}})), std::nullopt);
    const auto both = run(db->committed().read([](Db& d) {
        return std::make_pair(d.count(brandsTable()), d.select(brandsTable()).size());
    }));
    EXPECT_EQ(both, std::make_pair(qint64(1), qsizetype(1)));
    // An ordered read issued now runs after the write and sees it.
    auto ordered = db->count(brandsTable());

    gate->letGo();
    run(std::move(write));
    EXPECT_EQ(run(std::move(ordered)), 2);
    EXPECT_EQ(run(db->committed().count(brandsTable())), 2);
}

// A look-up of the owner thread reads at once, with no hop to a worker: its task is finished
// when the call returns, even while the write worker is held, and it sees the committed state.
TEST_F(ConnectionsTest, ALookupReadsAtOnceOnItsOwnThread) {
    run(db->insert(brandsTable(), brand("b0")));
    auto gate = std::make_shared<test::WriterGate>();
    auto write = heldWrite(*db, gate, "b1");
    ASSERT_TRUE(waitUntil([&] { return gate->entered.load(); }));
    auto found = db->committed().lookupOptional(brandsTable(), {.where = {eq("id", "b0")}});
    EXPECT_TRUE(found.isReady());
    auto notYet = db->committed().lookupOptional(brandsTable(), {.where = {eq("id", "b1")}});
    EXPECT_TRUE(notYet.isReady());
    EXPECT_TRUE(run(std::move(found)).has_value());
    EXPECT_FALSE(run(std::move(notYet)).has_value());
    gate->letGo();
    run(std::move(write));
}

TEST_F(ConnectionsTest, ACommittedReadCannotWrite) {
    try {
        run(db->committed().read([](Db& d) { return d.execute("DELETE FROM brands"); }));
        FAIL() << "the read-only connection wrote";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.code(), SQLITE_READONLY);
    }
}

// A read given up (a newer search, a closed sheet) stops while it runs, one issued under the
// given-up hold never starts, and the read after them answers at once instead of queueing
// behind them.
TEST_F(ConnectionsTest, AGivenUpReadStopsAndTheNextDoesNotWaitBehindIt) {
    const QString endless = QStringLiteral(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000000000) SELECT count(*) FROM c");
    ReadCancel hold;
    std::optional<QCoro::Task<QList<SqlRow>>> running;
    std::optional<QCoro::Task<QList<SqlRow>>> queued;
    {
        ReadCancelScope scope(hold);
        running.emplace(db->committed().query(endless));
        queued.emplace(db->committed().query(QStringLiteral("SELECT 1")));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto cancelledAt = std::chrono::steady_clock::now();
    hold.cancel();
    EXPECT_EQ(run(db->committed().count(brandsTable())), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(2));
    EXPECT_THROW(run(std::move(*running)), ReadCancelledError);
    EXPECT_THROW(run(std::move(*queued)), ReadCancelledError);
    // The connection reads again afterwards, under no hold.
    EXPECT_EQ(run(db->committed().query(QStringLiteral("SELECT 2"))).size(), 1);
}

// A live query re-runs on the read-only connection: a long batch that follows the write it
// answers does not hold its new result back.
TEST_F(ConnectionsTest, LiveQueryReRunsDoNotWaitBehindALaterWrite) {
    auto live = db->watch(brandsTable());
    ASSERT_TRUE(waitUntil([&] { return live->runs() == 1; }));
    run(db->insert(brandsTable(), brand("b1")));
    auto gate = std::make_shared<test::WriterGate>();
    auto write = heldWrite(*db, gate, "b2");
    EXPECT_TRUE(waitUntil([&] { return live->value() && live->value()->size() == 1; }));
    EXPECT_TRUE(gate->entered.load());
    gate->letGo();
    run(std::move(write));
    EXPECT_TRUE(waitUntil([&] { return live->value() && live->value()->size() == 2; }));
}

// After a batch as large as a catalogue pull the log is folded back and emptied at once, so
// reads do not look their pages up in a long log until some later write.
TEST_F(ConnectionsTest, ALargeBatchLeavesAnEmptyLog) {
    QList<BrandsCompanion> rows;
    const QString longName = QString(1000, u'x');
    for (int i = 0; i < 20000; ++i) {
        auto b = brand(QString::number(i));
        b.name = longName;
        rows.append(b);
    }
    run(db->insert(brandsTable(), brand("small")));
    EXPECT_GT(QFileInfo(root.file("test.sqlite-wal")).size(), 0);
    run(db->upsertAll(brandsTable(), rows));
    EXPECT_EQ(QFileInfo(root.file("test.sqlite-wal")).size(), 0);
    EXPECT_EQ(run(db->committed().count(brandsTable())), 20001);
}

TEST(ConnectionsFirstUse, ACommittedReadOnANewFileWaitsForItsSchema) {
    test::TempRoot root;
    AppDatabase db(root.file("new.sqlite"));
    EXPECT_EQ(run(db.committed().count(parametersTable())), 1);  // the seeded row
    EXPECT_EQ(run(db.committed().query("PRAGMA user_version")).front().integer(u"user_version"),
              AppDatabase::kSchemaVersion);
}

TEST(ConnectionsClose, ClosingFoldsTheLogBackIntoAnOrdinaryFile) {
    test::TempRoot root;
    const QString path = root.file("closed.sqlite");
    {
        AppDatabase db(path);
        run(db.insert(brandsTable(), brand("b1")));
        EXPECT_EQ(run(db.committed().count(brandsTable())), 1);
        EXPECT_TRUE(QFile::exists(path + "-wal"));
        db.close();
        EXPECT_THROW(run(db.committed().count(brandsTable())), DatabaseClosedError);
    }
    EXPECT_FALSE(QFile::exists(path + "-wal"));
    EXPECT_FALSE(QFile::exists(path + "-shm"));
    // Any SQLite reader opens it alone, read-only, and finds the row.
    sqlite3* plain = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &plain, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(plain, "SELECT COUNT(*) FROM brands", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 1);
    sqlite3_finalize(st);
    sqlite3_close(plain);
}

// A program that ends with std::exit while its database works (the installer hook path) first
// lets the worker finish what was issued: nothing of the schema or the write is lost, and the
// worker never runs on after the static definitions it reads are gone.
TEST(ConnectionsExit, AnExitWhileTheWorkerRunsKeepsWhatWasIssued) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child re-runs this test up to the statement below: it must use the parent's file.
    const char* kVar = "PALVENOR_EXIT_TEST_DB";
    std::optional<test::TempRoot> root;
    QString path = qEnvironmentVariable(kVar);
    if (path.isEmpty()) {
        root.emplace();
        path = root->file("exit.sqlite");
        qputenv(kVar, path.toUtf8());
    }
    EXPECT_EXIT(
        {
            auto* db = new AppDatabase(path);  // left open on purpose
            db->post([](Db& d) { d.insert(brandsTable(), brand("b1")); });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    qunsetenv(kVar);
    AppDatabase reopened(path);
    EXPECT_EQ(run(reopened.count(brandsTable())), 1);
}

}  // namespace
}  // namespace palvenor

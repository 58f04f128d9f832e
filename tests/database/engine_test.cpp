/*
 * Checks the engine beneath the DAOs: AppDatabase queues blocks of work for a worker and returns
 * tasks, and inside such a block a Db runs its statements directly. A companion is checked for
 * missing and null columns before any SQL, then written, and once the change is committed the live
 * queries on the written tables run again. Their results reach the test through the event loop, so
 * it waits with waitUntil, often on runs(), before it compares. The remaining tests cover how
 * values are stored and read back, and what callers see when a database cannot be opened, is
 * closed or is destroyed.
 */
#include "database/app_database.h"
#include "database/tables/all_tables.h"
#include "support/database_test.h"
#include "support/held_writer.h"

#include <QTimeZone>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace palvenor {
namespace {

using namespace palvenor::db;

using test::run;
using test::waitUntil;

// A shared, thread-safe list of events written from worker blocks.
struct EventLog {
    // Guards events, which worker blocks append to while the test thread may read.
    std::mutex mutex;
    QStringList events;
    void add(const QString& e) {
        std::lock_guard lock(mutex);
        events.append(e);
    }
    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    QStringList all() {
        std::lock_guard lock(mutex);
        return events;
    }
};

// Milliseconds are zero unless asked for, because stored times keep whole seconds and a fraction
// would not compare equal after a round trip.
QDateTime engineAt(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}

// A companion with every required column, so tests can spoil one field at a time. imagePath is a
// present null, not an absent column: upserting this brand clears a stored image path. searchName
// is absent and takes its default on insert.
BrandsCompanion brand(const QString& id, const QString& name = QStringLiteral("Marca")) {
    return {.id = id,
            .orgId = QStringLiteral("org-1"),
            .name = name,
            .imagePath = std::nullopt,
            .active = true,
            .updatedAt = engineAt(2026, 3, 1, 10, 0, 0)};
}

// The fixture's db is an owning pointer, which lets the last tests destroy the database while
// tasks or live queries still exist.
class EngineTest : public test::DatabaseTest {};

TEST_F(EngineTest, StatementsIssuedDuringATransactionRunAfterItInIssueOrder) {
    // Each block captures its own share of the log, so the log lives until the last block that may
    // write to it is gone.
    auto log = std::make_shared<EventLog>();
    auto tx = db->transaction([log](Db& d) {
        log->add("tx-begin");
        d.insert(brandsTable(), brand("b1"));
        // Give the statements below time to be issued while the transaction holds the worker.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        d.insert(brandsTable(), brand("b2"));
        log->add("tx-end");
    });
    // Issued without awaiting the transaction. Both counts must still be 2, since b2 is inserted
    // only after the sleep; a statement that slipped in between would count 1 and change the order
    // in the log.
    auto first = db->run([log](Db& d) {
        log->add("first");
        return d.count(brandsTable());
    });
    auto second = db->run([log](Db& d) {
        log->add("second");
        return d.count(brandsTable());
    });
    run(std::move(tx));
    EXPECT_EQ(run(std::move(first)), 2);
    EXPECT_EQ(run(std::move(second)), 2);
    EXPECT_EQ(log->all(), (QStringList{"tx-begin", "tx-end", "first", "second"}));
}

TEST_F(EngineTest, AFailingBatchOrTransactionWritesNothing) {
    // A required column missing in the third companion: the first two are rolled back.
    auto incomplete = brand("b3");
    // A default-built Value means the column is absent, which is not the same as std::nullopt, a
    // present null. name has no default, so an insert without it is refused.
    incomplete.name = Value<QString>();
    EXPECT_THROW(run(db->insertAll(brandsTable(), QList<BrandsCompanion>{brand("b1"), brand("b2"), incomplete})),
                 InvalidDataError);
    // A key clash raised by SQLite in the middle of a batch.
    EXPECT_THROW(run(db->insertAll(brandsTable(), QList<BrandsCompanion>{brand("b1"), brand("b1")})), DatabaseError);
    // An exception of the block itself, after writes, with a nested transaction that joined.
    EXPECT_THROW(run(db->transaction([](Db& d) {
                     d.transaction([](Db& inner) { inner.insert(brandsTable(), brand("b4")); });
                     d.upsertAll(brandsTable(), QList<BrandsCompanion>{brand("b5")});
                     throw std::runtime_error("boom");
                 })),
                 std::runtime_error);
    // One count covers the three failures above; a row left by any of them would make it differ
    // from zero.
    EXPECT_EQ(run(db->count(brandsTable())), 0);

    // The connection is usable afterwards and commits normally.
    run(db->insertAll(brandsTable(), QList<BrandsCompanion>{brand("b1"), brand("b2")}));
    EXPECT_EQ(run(db->count(brandsTable())), 2);
}

TEST_F(EngineTest, InsertWithoutRequiredColumnsIsRefusedNamingEveryOneBeforeSql) {
    try {
        // active and searchName are absent too but have defaults, so they are not reported. The
        // names come in column order.
        run(db->insert(brandsTable(), BrandsCompanion{.id = "b1", .imagePath = "x.png"}));
        FAIL() << "insert accepted";
    } catch (const InvalidDataError& e) {
        EXPECT_EQ(e.table(), "brands");
        EXPECT_EQ(e.missingColumns(), (QStringList{"org_id", "name", "updated_at"}));
        EXPECT_TRUE(e.nullColumns().isEmpty());
        EXPECT_TRUE(e.message().contains("org_id, name, updated_at")) << e.message().toStdString();
    }
    // Null in present NOT NULL columns, together with a missing one.
    try {
        // One exception reports both kinds of problem. active is refused although it has a
        // default, because a default fills an absent column and never replaces a null that was
        // given.
        auto c = brand("b1");
        c.name = std::nullopt;
        c.active = std::nullopt;
        c.orgId = Value<QString>();
        run(db->insert(brandsTable(), c));
        FAIL() << "insert accepted";
    } catch (const InvalidDataError& e) {
        EXPECT_EQ(e.missingColumns(), QStringList{"org_id"});
        EXPECT_EQ(e.nullColumns(), (QStringList{"name", "active"}));
    }
    // An update may leave columns absent, but not set a NOT NULL one to null.
    run(db->insert(brandsTable(), brand("b1")));
    // The result is the number of rows changed. Only name is present here, so the required columns
    // left out are no error for an update.
    EXPECT_EQ(run(db->update(brandsTable(), BrandsCompanion{.name = "Nuevo"}, {eq("id", "b1")})), 1);
    EXPECT_THROW(run(db->update(brandsTable(), BrandsCompanion{.name = std::nullopt}, {eq("id", "b1")})),
                 InvalidDataError);
    // An invalid date-time is a null.
    EXPECT_THROW(run(db->insert(brandsTable(), BrandsCompanion{.id = "b2", .orgId = "o", .name = "n",
                                                               .updatedAt = QDateTime()})),
                 InvalidDataError);

    // Nothing of the refused inserts reached the file (statement count of the file unchanged).
    auto rows = run(db->select(brandsTable()));
    // Only b1 is there, with its updated name: the refused b2 left no row and the refused null did
    // not overwrite "Nuevo".
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].name, "Nuevo");
}

TEST_F(EngineTest, DefaultsApplyOnInsertAndUpsertKeepsAbsentColumns) {
    run(db->insert(brandsTable(), BrandsCompanion{.id = "b1", .orgId = "o", .name = "Uno",
                                                  .imagePath = "uno.png", .updatedAt = engineAt(2026, 1, 1, 8, 0, 0)}));
    Brand stored = run(db->selectOne(brandsTable(), {.where = {eq("id", "b1")}}));
    EXPECT_EQ(stored.searchName, "");   // default ''
    EXPECT_TRUE(stored.active);         // default 1
    EXPECT_EQ(stored.imagePath, std::optional<QString>("uno.png"));

    run(db->upsertAll(brandsTable(),
                      QList<BrandsCompanion>{
                          // imagePath and searchName absent: the stored values stay.
                          {.id = "b1", .orgId = "o", .name = "Uno bis", .active = false, .updatedAt = engineAt(2026, 1, 2, 8, 0, 0)},
                          // a new key is inserted.
                          {.id = "b2", .orgId = "o", .name = "Dos", .updatedAt = engineAt(2026, 1, 2, 8, 0, 0)},
                      }));
    auto rows = run(db->select(brandsTable(), {.orderBy = {asc("id")}}));
    // Two rows, not three: the companion for b1 changed the stored row in place, and only b2 was
    // added.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].name, "Uno bis");
    EXPECT_FALSE(rows[0].active);
    EXPECT_EQ(rows[0].imagePath, std::optional<QString>("uno.png"));
    EXPECT_EQ(rows[0].updatedAt, engineAt(2026, 1, 2, 8, 0, 0));
    EXPECT_EQ(rows[1].name, "Dos");

    // An upsert is checked like an insert, even for an existing key.
    EXPECT_THROW(run(db->upsert(brandsTable(), BrandsCompanion{.id = "b1", .imagePath = std::nullopt})),
                 InvalidDataError);
    // A present null clears a nullable column.
    run(db->upsert(brandsTable(), brand("b1")));
    EXPECT_EQ(run(db->selectOne(brandsTable(), {.where = {eq("id", "b1")}})).imagePath, std::nullopt);

    // Insert-or-ignore leaves the stored row; a plain insert clashes.
    run(db->insert(brandsTable(), brand("b2", "Otro"), InsertMode::OrIgnore));
    EXPECT_EQ(run(db->selectOne(brandsTable(), {.where = {eq("id", "b2")}})).name, "Dos");
    EXPECT_THROW(run(db->insert(brandsTable(), brand("b2", "Otro"))), DatabaseError);
}

TEST_F(EngineTest, BooleanColumnsAcceptOnlyZeroAndOne) {
    EXPECT_TRUE(brandsTable().createSql().contains(R"("active" INTEGER NOT NULL DEFAULT 1 CHECK ("active" IN (0, 1)))"))
        << brandsTable().createSql().toStdString();
    run(db->execute("INSERT INTO brands (id, org_id, name, active, updated_at) VALUES ('ok', 'o', 'n', 0, 0)", {},
                    {"brands"}));
    try {
        // Raw SQL is needed because the companion's active field is a bool and cannot carry a 2.
        run(db->execute("INSERT INTO brands (id, org_id, name, active, updated_at) VALUES (?, 'o', 'n', ?, 0)",
                        {QString("bad"), qint64(2)}, {"brands"}));
        FAIL() << "CHECK did not fire";
    } catch (const DatabaseError& e) {
        // The extended code tells a failed CHECK apart from a key clash or a null, which share the
        // same primary constraint code.
        EXPECT_EQ(e.extendedCode(), SQLITE_CONSTRAINT_CHECK);
    }
    // selectOne without a condition demands exactly one row, so this also proves that "bad" was
    // not stored.
    EXPECT_FALSE(run(db->selectOne(brandsTable())).active);
}

TEST_F(EngineTest, DateTimesAreStoredAsWholeSecondsAndReadBackLocal) {
    struct Case {
        QDateTime written;
        qint64 stored;
    };
    const QDateTime noon = engineAt(2026, 7, 15, 12, 0, 0);
    // Fractions are cut towards zero, not rounded down: -1500 ms becomes -1, where rounding down
    // would give -2, and -500 ms becomes 0. Nothing is rounded up either, so 1999 ms becomes 1.
    const std::vector<Case> cases = {
        {engineAt(2026, 7, 15, 12, 0, 0, 999), noon.toSecsSinceEpoch()},
        {QDateTime::fromMSecsSinceEpoch(-500, QTimeZone::utc()), 0},
        {QDateTime::fromMSecsSinceEpoch(-1500, QTimeZone::utc()), -1},
        {QDateTime::fromMSecsSinceEpoch(1999, QTimeZone::utc()), 1},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const QString id = QString::number(i);
        run(db->insert(brandsTable(), BrandsCompanion{.id = id, .orgId = "o", .name = "n", .updatedAt = cases[i].written}));
        // Reads the stored integer without the row mapping, so a wrong write cannot be hidden by a
        // matching error in the read.
        auto raw = run(db->query("SELECT updated_at FROM brands WHERE id = ?", {id}));
        EXPECT_EQ(raw.front().integer(u"updated_at"), cases[i].stored) << i;
        const Brand b = run(db->selectOne(brandsTable(), {.where = {eq("id", id)}}));
        EXPECT_EQ(b.updatedAt.toSecsSinceEpoch(), cases[i].stored) << i;
        // Read back in the system's zone (the local wall time, with that zone's offset).
        EXPECT_EQ(b.updatedAt.timeZone().id(), QTimeZone::systemTimeZoneId()) << i;
        EXPECT_EQ(b.updatedAt.offsetFromUtc(), QDateTime::fromSecsSinceEpoch(cases[i].stored).offsetFromUtc()) << i;
    }
    const Brand first = run(db->selectOne(brandsTable(), {.where = {eq("id", "0")}}));
    EXPECT_EQ(first.updatedAt.time(), QTime(12, 0, 0));
}

TEST_F(EngineTest, LiveQueryRerunsAfterCommittedWritesOnlyToTablesItReads) {
    auto brands = db->watch(brandsTable(), {.orderBy = {asc("id")}});
    auto cities = db->watch(citiesTable());
    QList<int> sizes;
    brands->onResult(brands.get(), [&sizes](const QList<Brand>& rows) { sizes.append(int(rows.size())); });
    // Both queries must have finished their first run before anything is written. Otherwise a
    // write could fall into that run, and the exact counts below would not hold.
    ASSERT_TRUE(waitUntil([&] { return brands->runs() == 1 && cities->runs() == 1; }));
    EXPECT_EQ(sizes, QList<int>{0});

    run(db->insert(brandsTable(), brand("b1")));
    ASSERT_TRUE(waitUntil([&] { return sizes.size() == 2; }));
    EXPECT_EQ(sizes.last(), 1);
    EXPECT_EQ(brands->value()->front().id, "b1");

    // A rolled-back transaction announces nothing; a later write elsewhere proves the
    // notification would have arrived by then.
    const int citiesRuns = cities->runs();
    // The insert of b2 succeeds before the throw, so the table was touched; only a commit may
    // announce it.
    EXPECT_THROW(run(db->transaction([](Db& d) {
                     d.insert(brandsTable(), brand("b2"));
                     throw std::runtime_error("rollback");
                 })),
                 std::runtime_error);
    run(db->insert(citiesTable(), CitiesCompanion{.code = "x", .name = "X"}));
    ASSERT_TRUE(waitUntil([&] { return cities->runs() == citiesRuns + 1; }));
    // Delivers what is still waiting in this thread's event queue, so a late rerun of the brands
    // query would be counted before the checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(brands->runs(), 2);
    EXPECT_EQ(sizes.size(), 2);

    // A committed transaction announces once, at its commit, with everything it wrote.
    run(db->transaction([](Db& d) {
        d.insert(brandsTable(), brand("b2"));
        d.insert(brandsTable(), brand("b3"));
    }));
    // Both inserts lead to one new result. A notice per statement could have passed on a list of 2
    // before the 3.
    ASSERT_TRUE(waitUntil([&] { return sizes.size() == 3; }));
    EXPECT_EQ(sizes.last(), 3);
}

TEST_F(EngineTest, LiveQueriesMayDieWithARunInFlightAndReportFailures) {
    // The query is destroyed right after a write, when its first run or a rerun may still be under
    // way. Repeating this gives the timing many chances, and the loop also leaves the 20 rows the
    // next part counts on.
    for (int i = 0; i < 20; ++i) {
        auto lq = db->watch(brandsTable());
        run(db->insert(brandsTable(), brand(QString::number(i))));
        lq.reset();
    }
    // A failing query reports and keeps its previous value.
    auto failing = db->watch(QStringList{"brands"}, [](Db& d) {
        if (d.count(brandsTable()) > 20) throw DatabaseError("demasiadas");
        return d.count(brandsTable());
    });
    QStringList failures;
    QObject::connect(failing.get(), &LiveQueryBase::failed, [&failures](const QString& m) { failures.append(m); });
    ASSERT_TRUE(waitUntil([&] { return failing->runs() == 1; }));
    EXPECT_EQ(failing->value(), std::optional<qint64>(20));
    run(db->insert(brandsTable(), brand("x")));
    ASSERT_TRUE(waitUntil([&] { return failing->runs() == 2; }));
    EXPECT_EQ(failures, QStringList{"demasiadas"});
    EXPECT_EQ(failing->value(), std::optional<qint64>(20));
}

TEST_F(EngineTest, DistinctLiveQueryPassesOnOnlyChangedResults) {
    // The tables are named by hand because the engine is only given a function to run. They decide
    // which writes make it run again, whatever the function reads.
    auto active = db->watchDistinct(QStringList{"brands"}, [](Db& d) {
        return d.count(brandsTable(), {eq("active", true)});
    });
    QList<qint64> seen;
    active->onResult(active.get(), [&seen](const qint64& n) { seen.append(n); });
    ASSERT_TRUE(waitUntil([&] { return active->runs() == 1; }));
    auto inactive = brand("b0");
    inactive.active = false;
    run(db->insert(brandsTable(), inactive));  // runs again, same result
    ASSERT_TRUE(waitUntil([&] { return active->runs() == 2; }));
    run(db->insert(brandsTable(), brand("b1")));
    ASSERT_TRUE(waitUntil([&] { return active->runs() == 3; }));
    // Three runs gave 0, 0 and 1; the repeated 0 is not passed on.
    EXPECT_EQ(seen, (QList<qint64>{0, 1}));
}

TEST_F(EngineTest, ReadsCountsAndOneRowReads) {
    run(db->insertAll(brandsTable(), QList<BrandsCompanion>{brand("a", "Zeta"), brand("b", "Alfa"), brand("c", "Beta")}));
    // Conditions are joined with AND, which leaves a and b. Sorted by name that is Alfa, Zeta, and
    // skipping one leaves Zeta, the row with id a.
    auto page = run(db->select(brandsTable(), {.where = {in("id", QStringList{"a", "b", "c"}), ne("id", "c")},
                                               .orderBy = {asc("name")},
                                               .limit = 1,
                                               .offset = 1}));
    ASSERT_EQ(page.size(), 1);
    EXPECT_EQ(page[0].id, "a");
    EXPECT_EQ(run(db->count(brandsTable(), {like("name", "%eta")})), 2);
    // An empty list matches no row; it neither fails nor drops the condition, which would count
    // all three.
    EXPECT_EQ(run(db->count(brandsTable(), {in("id", QStringList{})})), 0);
    // selectOne insists on exactly one row, so none and three both throw. selectOptional also
    // accepts none, but still throws on more than one.
    EXPECT_THROW(run(db->selectOne(brandsTable(), {.where = {eq("id", "zz")}})), RowCountError);
    EXPECT_THROW(run(db->selectOne(brandsTable())), RowCountError);
    EXPECT_THROW(run(db->selectOptional(brandsTable())), RowCountError);
    EXPECT_EQ(run(db->selectOptional(brandsTable(), {.where = {eq("id", "zz")}})), std::nullopt);
    // The condition leaves b and c, and the descending order puts c first, hence "Beta". Only the
    // named columns are in each row.
    const auto names = run(db->selectFields(brandsTable(), {"id", "name"}, {.where = {gt("id", "a")}, .orderBy = {desc("id")}}));
    ASSERT_EQ(names.size(), 2);
    EXPECT_EQ(names[0].names(), (QStringList{"id", "name"}));
    EXPECT_EQ(names[0].text(u"name"), "Beta");
    EXPECT_EQ(run(db->run([](Db& d) { return d.scalar<QString>("SELECT name FROM brands WHERE id = ?", {QString("b")}); })),
              std::optional<QString>("Alfa"));
    // No row gives an empty optional, so a missing result is not mistaken for a zero.
    EXPECT_EQ(run(db->run([](Db& d) { return d.scalar<qint64>("SELECT 1 FROM brands WHERE id = 'zz'"); })), std::nullopt);
    // Returns the number of deleted rows. All three match, since brand() gives each the same
    // organisation and a null image path.
    EXPECT_EQ(run(db->remove(brandsTable(), {eq("org_id", "org-1"), isNull("image_path")})), 3);
    // Identifiers that are not plain names never become SQL.
    EXPECT_THROW(eq("id; DROP TABLE brands", 1), std::invalid_argument);
}

// Rows of one read share the texts they repeat; each row must still read back its own value:
// values that come back after others, more distinct values than are kept, long and empty ones,
// accents, and a NULL between texts.
TEST_F(EngineTest, RepeatedTextsReadBackAsWrittenInEveryRow) {
    const QStringList names{"Caja 1", "Caja 2", "Caja 3", "Caja 4", "Caja 5", "Ñandú"};
    const QString longName = QString(60, u'x');
    QList<BrandsCompanion> rows;
    QStringList written;
    for (int i = 0; i < 60; ++i) {
        // The integer division makes names come back at uneven distances: i = 1, 2, 3 give indexes
        // 2, 4, 1. The next two lines replace some of them, and at i = 0 both apply, so the empty
        // name wins. The two long names differ only in their last character, so a comparison that
        // stops early would mix them up.
        QString name = names[(i * 7 / 3) % names.size()];
        if (i % 11 == 0) name = longName + QString::number(i % 2);
        // A null QString is stored as an empty text, not as NULL; the NOT NULL name column would
        // refuse a null.
        if (i % 13 == 0) name = QString();
        // The number is padded to two digits so that sorting the ids as text keeps the order of
        // writing: b02 comes before b10.
        BrandsCompanion b = brand(QStringLiteral("b%1").arg(i, 2, 10, QLatin1Char('0')), name);
        // The image paths reuse two of the names, so the same text also turns up in different
        // columns of one read.
        b.imagePath = i % 3 == 0 ? std::optional<QString>() : std::optional<QString>(names[i % 2]);
        rows.append(b);
        // Built from the loop's own values, not from the rows, and with a marker for null, so that
        // a null read back as an empty text would be noticed.
        written << name + u'|' + (i % 3 == 0 ? QStringLiteral("<null>") : names[i % 2]);
    }
    run(db->insertAll(brandsTable(), rows));
    const auto read = run(db->select(brandsTable(), {.orderBy = {asc("id")}}));
    QStringList got;
    for (const auto& b : read) got << b.name + u'|' + b.imagePath.value_or(QStringLiteral("<null>"));
    EXPECT_EQ(got, written);
}

TEST_F(EngineTest, JoinedRowsMapThroughTheirAlias) {
    run(db->insert(brandsTable(), brand("b1", "Ñandú")));
    const QDateTime t = engineAt(2026, 5, 1, 9, 30, 0);
    run(db->insertAll(productsTable(),
                      QList<ProductsCompanion>{
                          {.id = "p1", .orgId = "org-1", .sku = "A-1", .name = "Té", .brandId = "b1",
                           .unitPriceCents = 1190, .createdAt = t, .updatedAt = t},
                          {.id = "p2", .orgId = "org-1", .sku = "A-2", .name = "Café", .brandId = std::nullopt,
                           .unitPriceCents = 990, .createdAt = t, .updatedAt = t},
                      }));
    auto rows = run(db->read([](Db& d) {
        QList<std::pair<Product, std::optional<QString>>> out;
        // selectList and map must be given the same alias; it is how map finds the product's
        // columns beside the joined brand_name. The LEFT JOIN keeps p2, which has no brand, and
        // its null is read as an empty optional.
        const auto result = d.query("SELECT " + productsTable().selectList("p") +
                                        ", b.name AS brand_name FROM products p LEFT JOIN brands b ON b.id = p.brand_id "
                                        "WHERE p.org_id = ? ORDER BY p.id",
                                    {QString("org-1")});
        for (const auto& r : result) {
            out.append({productsTable().map(r, "p"), r.get<std::optional<QString>>(u"brand_name")});
        }
        return out;
    }));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].first.name, "Té");
    // The companion left the rate absent, so this is the column's default, read through the alias.
    EXPECT_EQ(rows[0].first.taxRatePct, 19.0);
    EXPECT_EQ(rows[0].first.createdAt, t);
    EXPECT_EQ(rows[0].second, std::optional<QString>("Ñandú"));
    EXPECT_EQ(rows[1].second, std::nullopt);
    // SQLite's temporary folder was set by the first opening of the process.
    EXPECT_NE(sqlite3_temp_directory, nullptr);
}

TEST_F(EngineTest, RowTextAndJsonForms) {
    const Brand b{.id = "b1", .orgId = "o", .name = "Ñandú", .imagePath = std::nullopt, .searchName = "nandu",
                  .active = true, .updatedAt = QDateTime::fromSecsSinceEpoch(1700000000)};
    EXPECT_TRUE(brandsTable().toText(b).startsWith("Brand(id: b1, orgId: o, name: Ñandú, imagePath: null"));
    const QJsonObject json = brandsTable().toJson(b);
    // JSON carries milliseconds while the column stores seconds: 1700000000 becomes 1700000000000.
    EXPECT_EQ(json.value("updatedAt").toDouble(), 1700000000000.0);
    EXPECT_TRUE(json.value("active").toBool());
    EXPECT_TRUE(json.value("imagePath").isNull());
    // An absent column is printed as "absent", so it can be told from a present null.
    EXPECT_TRUE(brandsTable().toText(BrandsCompanion{.id = "b1"}).endsWith("rowid: absent)"));
    Brand other = b;
    EXPECT_EQ(other, b);
    // Equal rows must have equal hashes. Different hashes for different rows are no general
    // promise of a hash; the check below holds for this pair.
    EXPECT_EQ(brandsTable().hash(other), brandsTable().hash(b));
    other.imagePath = "x";
    EXPECT_NE(other, b);
    EXPECT_NE(brandsTable().hash(other), brandsTable().hash(b));
}

TEST_F(EngineTest, AFileThatCannotBeOpenedFailsEveryStatement) {
    QFile blocker(root.file("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A regular file stands where the folder of the database should be.
    AppDatabase db2(root.file("blocker/x.sqlite"));
    EXPECT_THROW(run(db2.count(brandsTable())), DatabaseError);
    EXPECT_THROW(run(db2.query("SELECT 1")), DatabaseError);
}

TEST_F(EngineTest, ClosedDatabaseFailsNewCalls) {
    run(db->insert(brandsTable(), brand("b1")));
    auto pending = db->count(brandsTable());
    db->close();
    EXPECT_EQ(run(std::move(pending)), 1);  // issued before the close: still runs
    EXPECT_THROW(run(db->count(brandsTable())), DatabaseClosedError);

    // A live query that outlives its database reports the closing instead of running.
    auto lq = db->watch(brandsTable());
    // The database is closed already, yet the first run still counts, so the test can wait for it.
    ASSERT_TRUE(waitUntil([&] { return lq->runs() == 1; }));
    db.reset();
    QString failure;
    // Connected only after the first run, so the text can come only from the refresh made once the
    // database object is gone.
    QObject::connect(lq.get(), &LiveQueryBase::failed, [&failure](const QString& m) { failure = m; });
    lq->refresh();
    ASSERT_TRUE(waitUntil([&] { return lq->runs() == 2; }));
    EXPECT_FALSE(failure.isEmpty());
}

// The page check of a file starts with its opening; a database destroyed with its owner meanwhile
// (the check resumes later, on the event loop) ends it at that wait and touches nothing of it.
TEST_F(EngineTest, AnIntegrityCheckWhoseDatabaseGoesMeanwhileEndsAtItsWait) {
    // The order matters: the check is issued while the workers are held, then they are released
    // and the database is destroyed. The check can resume only when runTask lets the event loop
    // run, and by then its owner is gone, so it must end with OwnerGoneError.
    test::HeldWorkers held(*db);
    QCoro::Task<void> check = db->verifyIntegrity();
    held.release();
    db.reset();
    EXPECT_THROW(test::runTask(std::move(check)), OwnerGoneError);
}

}  // namespace
}  // namespace palvenor

// Reads of every kind left in flight when the container that made them, or the database itself, goes.
// A coroutine suspended at such a read must never run its body again: it held the database (and
// its owner) by reference, and both are freed memory by the time the event loop resumes it.
#include "core/async/lifetime.h"
#include "core/providers/container.h"
#include "database/daos/cash_sessions_dao.h"
#include "database/daos/local_sales_dao.h"
#include "database/daos/manual_invoices_dao.h"
#include "database/daos/price_list_dao.h"
#include "database/daos/products_dao.h"
#include "database/daos/promotions_dao.h"
#include "database/daos/sii_dte_local_dao.h"
#include "database/database_provider.h"
#include "database/tables/all_tables.h"
#include "support/database_test.h"
#include "support/held_writer.h"

#include <QPointer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

namespace palvenor::reads_in_flight {

using test::runTask;
using test::waitUntil;

// How each awaiting coroutine ended.
struct Outcomes {
    QStringList resumedIntoGone;  // its body ran on after the wait with its owner freed: the fault
    QStringList resumedAlive;     // its body ran on with everything it holds still there
    QStringList ownerGone;        // ended at the wait, its body never resumed
    QStringList failed;           // ended with another error (its owner still there)
    int settled() const { return resumedIntoGone.size() + resumedAlive.size() + ownerGone.size() + failed.size(); }
    // Reads answered at once on the owner's thread never wait: only the others are in flight.
    QStringList answeredAtOnce() const { return resumedAlive + failed; }
};

// Awaits one read and records how the coroutine came back. `lives` says whether what the
// coroutine holds by reference is still there; it is read only, never the held objects.
template <class T>
QCoro::Task<void> awaitRead(QString kind, QCoro::Task<T> read, std::function<bool()> lives,
                            std::shared_ptr<Outcomes> out) {
    try {
        co_await read;
    } catch (const OwnerGoneError&) {
        out->ownerGone << kind;
        co_return;
    } catch (...) {
        (lives() ? out->failed : out->resumedIntoGone) << kind;
        co_return;
    }
    (lives() ? out->resumedAlive : out->resumedIntoGone) << kind;
}

constexpr const char* kOrg = "org-1";

// One read of each kind the program makes, each on the path its feature takes: ordered reads,
// reads of the committed state, a first screenful on its own connection, a write.
struct ReadKind {
    const char* name;
    std::function<void(AppDatabase&, std::function<bool()>, std::shared_ptr<Outcomes>)> start;
};

template <class T>
void startRead(const char* kind, QCoro::Task<T> read, std::function<bool()> lives, std::shared_ptr<Outcomes> out) {
    awaitRead(QString::fromUtf8(kind), std::move(read), std::move(lives), std::move(out));
}

const std::vector<ReadKind>& readKinds() {
    static const std::vector<ReadKind> kinds = {
        {"outbox: boletas to report",
         [](AppDatabase& db, auto lives, auto out) {
             startRead("outbox: boletas to report", db.dao<SiiDteLocalDao>().unreported(), lives, out);
         }},
        {"outbox: facturas to report",
         [](AppDatabase& db, auto lives, auto out) {
             startRead("outbox: facturas to report", db.dao<ManualInvoicesDao>().unreported(), lives, out);
         }},
        {"sync: sales to upload",
         [](AppDatabase& db, auto lives, auto out) {
             startRead("sync: sales to upload", db.dao<LocalSalesDao>().findPendingSales(), lives, out);
         }},
        {"sync: current price list",
         [](AppDatabase& db, auto lives, auto out) {
             startRead("sync: current price list", db.dao<PriceListDao>().currentListId(QString::fromUtf8(kOrg)), lives,
                       out);
         }},
        {"catalogue: search",
         [](AppDatabase& db, auto lives, auto out) {
             startRead("catalogue: search",
                       db.dao<ProductsDao>().search(QString::fromUtf8(kOrg), QStringLiteral("agua")), lives, out);
         }},
        {"catalogue: first screenful",
         [](AppDatabase& db, auto lives, auto out) {
             startRead("catalogue: first screenful",
                       db.dao<ProductsDao>().searchFirstByFoldedName(QString::fromUtf8(kOrg), QStringLiteral("agua"), 40),
                       lives, out);
         }},
        {"till: active sale",
         [](AppDatabase& db, auto lives, auto out) {
             startRead("till: active sale", db.dao<LocalSalesDao>().findActiveSale(QStringLiteral("device-1")), lives,
                       out);
         }},
        {"till: promotions in force",
         [](AppDatabase& db, auto lives, auto out) {
             startRead("till: promotions in force",
                       db.dao<PromotionsDao>().activeFor(QString::fromUtf8(kOrg), QStringLiteral("2026-12-18")), lives,
                       out);
         }},
        {"till: cash rejections",
         [](AppDatabase& db, auto lives, auto out) {
             startRead("till: cash rejections", db.dao<CashSessionsDao>().rejections(), lives, out);
         }},
        {"reports: top sold products",
         [](AppDatabase& db, auto lives, auto out) {
             startRead("reports: top sold products", db.dao<LocalSalesDao>().topSoldProducts(QStringLiteral("store-1")),
                       lives, out);
         }},
        {"write: a block in a transaction",
         [](AppDatabase& db, auto lives, auto out) {
             startRead("write: a block in a transaction",
                       db.transaction([](db::Db& d) { d.execute(QStringLiteral("SELECT 1"), {}, {}); }), lives, out);
         }},
    };
    return kinds;
}

// Reads on different connections settle in any order.
std::string listed(QStringList names) {
    names.sort();
    return names.join(QStringLiteral(" | ")).toStdString();
}

std::string allKindNames() {
    QStringList names;
    for (const auto& kind : readKinds()) names << QString::fromUtf8(kind.name);
    return listed(names);
}

// Every kind but those answered at once on the owner's thread (look-ups read there without a wait);
// the workers are held, so most must have been in flight.
std::string allKindNamesBut(const QStringList& early) {
    EXPECT_LE(early.size(), static_cast<int>(readKinds().size()) / 2) << listed(early);
    QStringList names;
    for (const auto& kind : readKinds()) {
        if (!early.contains(QString::fromUtf8(kind.name))) names << QString::fromUtf8(kind.name);
    }
    return listed(names);
}

// A service of the container: it holds the database by reference, as the program's services do.
struct ReadingService {
    static inline std::set<const ReadingService*> s_live;
    explicit ReadingService(AppDatabase& database) : db(database) { s_live.insert(this); }
    ~ReadingService() { s_live.erase(this); }
    AppDatabase& db;
};
const Provider<ReadingService> readingServiceProvider(
    "readingServiceProvider", [](Container& c) { return std::make_shared<ReadingService>(c.read(appDatabaseProvider)); });

class ReadsInFlightTest : public ::testing::Test {
protected:
    test::TempRoot root;
    QString file = root.file(QStringLiteral("reads.sqlite"));

    // Opens (creates) the file first, so each read below really waits on a worker.
    static void open(AppDatabase& db) { runTask(db.run([](db::Db&) {})); }

    // A service of a container (given its database by `provide`) starts a read of every kind; the
    // container goes before they come back. None resumes into the gone service.
    void readThroughAContainerThatGoes(const std::function<void(Container&)>& provide) {
        auto out = std::make_shared<Outcomes>();
        QStringList early;
        {
            Container c;
            provide(c);
            ReadingService& service = c.read(readingServiceProvider);
            open(service.db);
            test::HeldWorkers held(service.db);  // released before the container closes the database
            const ReadingService* key = &service;
            const auto lives = [key] { return ReadingService::s_live.count(key) > 0; };
            for (const auto& kind : readKinds()) kind.start(service.db, lives, out);
            early = out->answeredAtOnce();
        }
        ASSERT_TRUE(waitUntil([&] { return out->settled() == static_cast<int>(readKinds().size()); }));
        EXPECT_EQ(listed(out->resumedIntoGone), "");
        EXPECT_EQ(listed(out->ownerGone), allKindNamesBut(early));
    }
};

TEST_F(ReadsInFlightTest, ReadsOfAContainerDroppedMeanwhileNeverResumeTheirBodies) {
    readThroughAContainerThatGoes([this](Container& c) {
        c.overrideWith(appDatabaseProvider, [this](Container&) { return std::make_shared<AppDatabase>(file); });
    });
}

// The container goes while the database it was given lives on with another holder: the service
// that waited is gone all the same, and so is the use of the database's results by it.
TEST_F(ReadsInFlightTest, ReadsEndWithTheirContainerEvenWhenTheDatabaseOutlivesIt) {
    auto database = std::make_shared<AppDatabase>(file);
    open(*database);
    readThroughAContainerThatGoes([database](Container& c) { c.overrideWithValue(appDatabaseProvider, database); });
}

TEST_F(ReadsInFlightTest, ReadsOfADatabaseDestroyedMeanwhileNeverResumeTheirBodies) {
    auto database = std::make_unique<AppDatabase>(file);
    open(*database);
    const QPointer<AppDatabase> watched(database.get());
    const auto lives = [watched] { return !watched.isNull(); };
    auto out = std::make_shared<Outcomes>();
    test::HeldWorkers held(*database);
    for (const auto& kind : readKinds()) kind.start(*database, lives, out);
    const QStringList early = out->answeredAtOnce();
    held.release();
    database.reset();
    ASSERT_TRUE(waitUntil([&] { return out->settled() == static_cast<int>(readKinds().size()); }));
    EXPECT_EQ(listed(out->resumedIntoGone), "");
    EXPECT_EQ(listed(out->ownerGone), allKindNamesBut(early));
}

// The same reads with everything still there come back with their results, in a container that
// has been disposed of and used again too (its values then belong to a new life).
TEST_F(ReadsInFlightTest, ReadsWhoseOwnersLiveResumeWithTheirResults) {
    Container c;
    c.overrideWith(appDatabaseProvider, [this](Container&) { return std::make_shared<AppDatabase>(file); });
    for (const bool afterDispose : {false, true}) {
        if (afterDispose) c.dispose();
        ReadingService& service = c.read(readingServiceProvider);
        open(service.db);
        auto out = std::make_shared<Outcomes>();
        for (const auto& kind : readKinds()) kind.start(service.db, [] { return true; }, out);
        ASSERT_TRUE(waitUntil([&] { return out->settled() == static_cast<int>(readKinds().size()); }));
        EXPECT_EQ(listed(out->resumedAlive), allKindNames()) << "after dispose: " << afterDispose;
        EXPECT_EQ(listed(out->failed), "") << "after dispose: " << afterDispose;
    }
}

}  // namespace palvenor::reads_in_flight

// The product picker's first list at the size of a large shop: 100,000 local products made by the
// development server's generator, packs with their components.
//
//   BM_ProductPickerFirstList   the sheet opened with the empty query until its first rows are drawn
//                               (the first page of the list, shown while the whole list loads).
//                               Goal: under 100 ms. construct_ms: the sheet's own making.
//   BM_ProductPickerWholeList   the same until the whole list (every product, no limit, packs
//                               filled in) is in the list model.
//   BM_PickerPageQuery          the catalogue read alone: one page of 60, then every product.
//   BM_PickerWholeListOldAndNew every product read as before the committed-state read, and as today.
//
//   BM_ProductPickerReopen      closed at its first rows and reopened at once, eight times.
//   BM_ProductPickerFreshProcess/busy:N the first opening in a fresh process, as after the program starts
//                               (quiet, and beside five busy loops, support/busy_loops.h):
//                               this program run again on the same file, which opens the database
//                               as the start-up does (its checks included), then opens the sheet.
//                               first_ms is that opening to its first rows drawn, max and p50 over
//                               three processes; opened_ms the file opened with its schema read (what
//                               the start-up's first reads wait for), open_ms the same until its pages
//                               were checked as well (beside the start-up since); reopen_ms
//                               the sheet closed and opened again at once. Goal: under 100 ms.
//                               The sheet asks for its first page before making its widgets, so the
//                               read (and the read connection's opening) runs while the making opens
//                               the process's first text and icon faces: this process has drawn no text
//                               before the sheet. Its font list is read at start, as the program's is
//                               (support/bench_main.cpp: web font files left out).
//
// The first two also report the raw peer from the same run (raw_first_rows_ms: the first 60 rows of
// the same order read with one prepared statement on a plain SQLite connection) and the process's
// resident memory: before the opening, with the whole list loaded, and after the sheet closed.
//
// Run from a Release-like build (the default preset is RelWithDebInfo, -O2).

#include "core/providers/container.h"
#include "database/app_database.h"
#include "database/database_health.h"
#include "database/database_provider.h"
#include "features/catalog/data/product_repository_impl.h"
#include "features/catalog/data/product_wire.h"
#include "database/daos/brands_dao.h"
#include "features/catalog/presentation/product_picker_field.h"
#include "support/bench_await.h"
#include "support/busy_loops.h"
#include "support/pos_bench_shop.h"
#include "support/raw_products_page.h"
#include "services/catalog_store.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListView>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

namespace palvenor {
namespace {

constexpr int kPickerProducts = 100'000;
const QString kPickerOrg = QStringLiteral("org-bench");

QCoro::Task<void> pickerStore(ProductRepositoryImpl* repo, QList<ProductEntity> products, bool* done) {
    co_await repo->storeLocally(std::move(products));
    *done = true;
}

struct PickerBench {
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> db;
    Container container;
};

PickerBench& pickerBench() {
    static PickerBench* f = [] {
        auto* out = new PickerBench;
        // The fixture lives to the end (the benchmarks' sheets hold its services); its folder, with
        // a file of 100,000 products, goes when the application does.
        static const QString folder = out->dir.path();
        qAddPostRoutine([] { QDir(folder).removeRecursively(); });
        out->db = std::make_shared<AppDatabase>(out->dir.filePath(QStringLiteral("picker.sqlite")));
        out->container.overrideWithValue(appDatabaseProvider, out->db);
        auto repo = std::make_shared<ProductRepositoryImpl>(nullptr, *out->db);
        out->container.overrideWithValue(productRepositoryProvider, std::static_pointer_cast<ProductRepository>(repo));
        auto demo = devserver::CatalogStore::fromSeedFile(devserver::defaultCatalogSeedFile(), kPickerOrg);
        QList<ProductEntity> products;
        products.reserve(kPickerProducts);
        for (const auto& p : devserver::generateProducts(kPickerProducts, kPickerOrg.toStdString(), 42, demo.categories,
                                                         demo.brands)) {
            products.append(productFromWire(p));
        }
        bool done = false;
        pickerStore(repo.get(), std::move(products), &done);
        bench::runLoopUntil([&] { return done; }, 600'000);
        return out;
    }();
    return *f;
}

// Resident memory of the process in MB.
double pickerRssMb() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096.0 / (1024.0 * 1024.0) : 0;
}

// The raw peer of the first rows: the first 60 active products of the organisation by name.
double pickerRawFirstRowsMs(const QString& path) { return bench::rawProductsPageMs(path, kPickerOrg, 60, 0); }

// Opens the sheet and runs the loop until `ready` says so; then draws the visible rows.
int pickerOpenUntil(benchmark::State& state, const std::function<bool(ProductSearchSheet*)>& ready) {
    PickerBench& f = pickerBench();
    int rows = 0;
    qint64 construct = 0;
    double raw = 0;
    double rssBefore = 0;
    double rssLoaded = 0;
    double rssClosed = 0;
    double worst = 0;  // every opening counts, not only the first
    for (auto _ : state) {
        state.PauseTiming();
        raw += pickerRawFirstRowsMs(f.db->path());
        rssBefore = std::max(rssBefore, pickerRssMb());
        state.ResumeTiming();
        QElapsedTimer made;
        made.start();
        auto* sheet = new ProductSearchSheet(f.container, kPickerOrg, {}, false, nullptr);
        construct += made.nsecsElapsed();
        bench::runLoopUntil([&] { return ready(sheet); }, 600'000);
        // The first rows as the cashier sees them.
        sheet->listView()->resize(600, 560);
        benchmark::DoNotOptimize(sheet->listView()->viewport()->grab());
        worst = std::max(worst, made.nsecsElapsed() / 1e6);
        rows = sheet->shownCount();
        state.PauseTiming();
        // The whole list is read anyway: let it finish, so the next opening does not queue behind it.
        bench::runLoopUntil([&] { return sheet->shownCount() >= kPickerProducts; }, 600'000);
        rssLoaded = std::max(rssLoaded, pickerRssMb());
        delete sheet;  // drops the list entry: the next opening reads again
        bench::runLoopFor(100);
        rssClosed = std::max(rssClosed, pickerRssMb());
        state.ResumeTiming();
    }
    state.counters["construct_ms"] = benchmark::Counter(double(construct) / 1e6 / double(state.iterations()));
    state.counters["raw_first_rows_ms"] = raw / double(state.iterations());
    state.counters["max_ms"] = worst;
    state.counters["rss_before_mb"] = rssBefore;
    state.counters["rss_loaded_mb"] = rssLoaded;
    state.counters["rss_closed_mb"] = rssClosed;
    return rows;
}

void BM_ProductPickerFirstList(benchmark::State& state) {
    state.counters["rows"] = pickerOpenUntil(state, [](ProductSearchSheet* s) { return s->shownCount() > 0; });
}
BENCHMARK(BM_ProductPickerFirstList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ProductPickerWholeList(benchmark::State& state) {
    state.counters["rows"] =
        pickerOpenUntil(state, [](ProductSearchSheet* s) { return s->shownCount() == kPickerProducts; });
}
BENCHMARK(BM_ProductPickerWholeList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The picker closed as soon as its first rows show (its whole list still being read) and opened
// again at once, as a person who picked the wrong field does: each reopening from the call to
// its first rows drawn (goal: under 100 ms; the closed sheet's reads are given up). Beside it
// raw_first_rows_ms, as above.
void BM_ProductPickerReopen(benchmark::State& state) {
    PickerBench& f = pickerBench();
    std::vector<double> ms;
    double raw = 0;
    auto* sheet = new ProductSearchSheet(f.container, kPickerOrg, {}, false, nullptr);
    bool ok = bench::runLoopUntil([&] { return sheet->shownCount() > 0; });
    for (auto _ : state) {
        if (!ok) break;
        delete sheet;  // closed while its whole list is read
        QElapsedTimer made;
        made.start();
        sheet = new ProductSearchSheet(f.container, kPickerOrg, {}, false, nullptr);
        ok = bench::runLoopUntil([&] { return sheet->shownCount() > 0; });
        sheet->listView()->resize(600, 560);
        benchmark::DoNotOptimize(sheet->listView()->viewport()->grab());
        ms.push_back(made.nsecsElapsed() / 1e6);
        state.PauseTiming();
        raw += pickerRawFirstRowsMs(f.db->path());
        state.ResumeTiming();
    }
    delete sheet;
    if (!ok) state.SkipWithError("the reopened picker did not show its first rows within the bound");
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        state.counters["p50_ms"] = ms[ms.size() / 2];
        state.counters["max_ms"] = ms.back();
    }
    state.counters["raw_first_rows_ms"] = raw / double(std::max<size_t>(1, ms.size()));
}
BENCHMARK(BM_ProductPickerReopen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// The file a fresh process opens, set only in that process.
constexpr const char* kFreshFileVariable = "PALVENOR_BENCH_PICKER_FILE";

// The opening in the fresh process: the database opened as the start-up does, then the sheet.
void BM_ProductPickerInThisFreshProcess(benchmark::State& state) {
    const QString path = qEnvironmentVariable(kFreshFileVariable);
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto db = std::make_shared<AppDatabase>(path);
        Container container;
        container.overrideWithValue(appDatabaseProvider, db);
        auto repo = std::make_shared<ProductRepositoryImpl>(nullptr, *db);
        container.overrideWithValue(productRepositoryProvider, std::static_pointer_cast<ProductRepository>(repo));
        // The file open and its schema read: what the start-up's first reads wait for (the check of
        // its pages goes on beside them).
        bench::await(db->run([](db::Db&) {}));
        state.counters["opened_ms"] = clock.nsecsElapsed() / 1e6;
        DatabaseHealth& health = container.read(databaseHealthProvider);
        auto checking = health.check();
        benchmark::DoNotOptimize(checking);
        if (!bench::runLoopUntil([&] { return health.status() == DatabaseHealth::Status::usable; }, 60'000)) {
            state.SkipWithError("the database did not open as usable");
            break;
        }
        state.counters["open_ms"] = clock.nsecsElapsed() / 1e6;
        const auto openOnce = [&](const char* counter) {
            QElapsedTimer made;
            made.start();
            auto* sheet = new ProductSearchSheet(container, kPickerOrg, {}, false, nullptr);
            const bool shown = bench::runLoopUntil([&] { return sheet->shownCount() > 0; }, 60'000);
            sheet->listView()->resize(600, 560);
            benchmark::DoNotOptimize(sheet->listView()->viewport()->grab());
            state.counters[counter] = made.nsecsElapsed() / 1e6;
            delete sheet;
            return shown;
        };
        if (!openOnce("first_ms") || !openOnce("reopen_ms")) {
            state.SkipWithError("the picker did not show its first rows");
            break;
        }
        state.counters["raw_first_rows_ms"] = pickerRawFirstRowsMs(path);
    }
}
// Only in the process BM_ProductPickerFreshProcess starts.
[[maybe_unused]] const bool kFreshRegistered =
    qEnvironmentVariableIsSet(kFreshFileVariable) &&
    benchmark::RegisterBenchmark("BM_ProductPickerInThisFreshProcess", BM_ProductPickerInThisFreshProcess)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1) != nullptr;

void BM_ProductPickerFreshProcess(benchmark::State& state) {
    PickerBench& f = pickerBench();  // the file; this process leaves it alone meanwhile
    const bench::LoadFor load(state, 0);  // the loops run beside the fresh processes
    std::vector<double> first;
    double open = 0;
    double opened = 0;
    double reopen = 0;
    double raw = 0;
    for (auto _ : state) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kFreshFileVariable), f.db->path());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--benchmark_filter=BM_ProductPickerInThisFreshProcess"),
                     QStringLiteral("--benchmark_format=json")});
        if (!child.waitForFinished(120'000) || child.exitCode() != 0) {
            child.kill();
            state.SkipWithError("the fresh process did not finish its opening");
            break;
        }
        const QJsonArray runs = QJsonDocument::fromJson(child.readAllStandardOutput()).object().value(u"benchmarks").toArray();
        const QJsonObject run = runs.isEmpty() ? QJsonObject() : runs.first().toObject();
        if (!run.contains(u"first_ms")) {
            state.SkipWithError("the fresh process reported no opening");
            break;
        }
        first.push_back(run.value(u"first_ms").toDouble());
        open = std::max(open, run.value(u"open_ms").toDouble());
        opened = std::max(opened, run.value(u"opened_ms").toDouble());
        reopen = std::max(reopen, run.value(u"reopen_ms").toDouble());
        raw += run.value(u"raw_first_rows_ms").toDouble();
    }
    std::sort(first.begin(), first.end());
    if (!first.empty()) {
        state.counters["first_p50_ms"] = first[first.size() / 2];
        state.counters["first_max_ms"] = first.back();
        state.counters["raw_first_rows_ms"] = raw / double(first.size());
    }
    state.counters["open_max_ms"] = open;
    state.counters["opened_max_ms"] = opened;
    state.counters["reopen_max_ms"] = reopen;
}
BENCHMARK(BM_ProductPickerFreshProcess)->ArgName("busy")->Arg(0)->Arg(bench::kBusyLoops)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace palvenor
namespace palvenor {
namespace {
QCoro::Task<void> pickerPage(Container* c, int size, bool* done) {
    auto list = c->readShared(listProductsProvider);
    auto t = (*list)(kPickerOrg, QString(), 1, size);
    co_await t;
    *done = true;
}
void BM_PickerPageQuery(benchmark::State& state) {
    PickerBench& f = pickerBench();
    for (auto _ : state) {
        bool done = false;
        pickerPage(&f.container, int(state.range(0)), &done);
        bench::runLoopUntil([&] { return done; }, 600'000);
    }
}
BENCHMARK(BM_PickerPageQuery)->Arg(60)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The whole list as the picker read it before it read the committed state (the rows through the
// write connection's queue, then the brand names and the packs in two more reads, every row mapped
// on this thread), beside today's read (ListProducts with page size 0), alternately in one run:
// old_ms and new_ms per read.
QCoro::Task<QList<ProductEntity>> pickerOldWholeList(AppDatabase* database) {
    auto rowsCall = database->select(productsTable(), Query{.where = {db::eq("org_id", kPickerOrg), db::rawCond(QStringLiteral("\"active\" = 1"))},
                                                      .orderBy = {db::asc(QStringLiteral("name"))}});
    const QList<Product> rows = co_await rowsCall;
    QSet<QString> brandIds;
    QStringList packIds;
    for (const Product& r : rows) {
        if (r.brandId) brandIds.insert(*r.brandId);
        if (r.isPack) packIds.append(r.id);
    }
    auto namesCall = database->dao<BrandsDao>().namesByIds(brandIds);
    const QHash<QString, QString> names = co_await namesCall;
    auto packsCall = database->dao<ProductsDao>().packItemsForAll(packIds);
    const QList<ProductPackItem> items = co_await packsCall;
    QHash<QString, QList<PackComponentEntity>> components;
    for (const ProductPackItem& i : items) components[i.packProductId].append({i.componentProductId, i.quantity});
    QList<ProductEntity> out;
    out.reserve(rows.size());
    for (const Product& r : rows) {
        ProductEntity p = ProductRepositoryImpl::fromRow(r, names);
        if (p.isPack) p.packItems = components.value(p.id);
        out.append(std::move(p));
    }
    co_return out;
}

void BM_PickerWholeListOldAndNew(benchmark::State& state) {
    PickerBench& f = pickerBench();
    auto list = f.container.readShared(listProductsProvider);
    double oldMs = 0;
    double newMs = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const QList<ProductEntity> before = bench::await(pickerOldWholeList(f.db.get()));
        oldMs += t.nsecsElapsed() / 1e6;
        t.restart();
        const ProductPage now = bench::await((*list)(kPickerOrg, QString(), 1, 0));
        newMs += t.nsecsElapsed() / 1e6;
        if (before.size() != now.products.size()) state.SkipWithError("the two reads differ");
    }
    state.counters["old_ms"] = oldMs / double(state.iterations());
    state.counters["new_ms"] = newMs / double(state.iterations());
}
BENCHMARK(BM_PickerWholeListOldAndNew)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}  // namespace
}  // namespace palvenor

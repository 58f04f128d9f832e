// The product picker's first list at the size of a large shop: 100,000 local products made by the
// development server's generator, packs with their components.
//
//   BM_ProductPickerFirstList   the sheet opened with the empty query until its first rows are drawn
//                               (the first page of the list, shown while the whole list loads).
//                               Goal: under 100 ms. construct_ms: the sheet's own making.
//   BM_ProductPickerWholeList   the same until the whole list (every product, no limit, packs
//                               filled in) is in the list model.
//   BM_PickerPageQuery          the catalogue read alone: one page of 60, then every product.
//
// Run from a Release-like build (the default preset is RelWithDebInfo, -O2).

#include "core/providers/container.h"
#include "database/app_database.h"
#include "database/database_provider.h"
#include "features/catalog/data/product_repository_impl.h"
#include "features/catalog/data/product_wire.h"
#include "features/catalog/presentation/product_picker_field.h"
#include "services/catalog_store.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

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
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return out;
    }();
    return *f;
}

// Opens the sheet and runs the loop until `ready` says so; then draws the visible rows.
int pickerOpenUntil(benchmark::State& state, const std::function<bool(ProductSearchSheet*)>& ready) {
    PickerBench& f = pickerBench();
    int rows = 0;
    qint64 construct = 0;
    for (auto _ : state) {
        QElapsedTimer made;
        made.start();
        auto* sheet = new ProductSearchSheet(f.container, kPickerOrg, {}, false, nullptr);
        construct += made.nsecsElapsed();
        while (!ready(sheet)) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The first rows as the cashier sees them.
        sheet->listView()->resize(600, 560);
        benchmark::DoNotOptimize(sheet->listView()->viewport()->grab());
        rows = sheet->shownCount();
        state.PauseTiming();
        // The whole list is read anyway: let it finish, so the next opening does not queue behind it.
        while (sheet->shownCount() < kPickerProducts) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        delete sheet;  // drops the list entry: the next opening reads again
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["construct_ms"] = benchmark::Counter(double(construct) / 1e6 / double(state.iterations()));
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
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}
BENCHMARK(BM_PickerPageQuery)->Arg(60)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}  // namespace
}  // namespace palvenor

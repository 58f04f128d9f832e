// The product picker's first list at the size of a large shop: 100,000 local products made by the
// development server's generator, packs with their components.
//
//   BM_ProductPickerFirstList   the sheet opened with the empty query (no limit): the local search,
//                               packs filled in, the list model set and the first rows drawn.
//                               Goal: under 100 ms.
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
#include <QEventLoop>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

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

void BM_ProductPickerFirstList(benchmark::State& state) {
    PickerBench& f = pickerBench();
    int rows = 0;
    for (auto _ : state) {
        auto* sheet = new ProductSearchSheet(f.container, kPickerOrg, {}, false, nullptr);
        bool shown = false;
        QObject::connect(sheet, &ProductSearchSheet::listShown, sheet, [&shown] { shown = true; });
        while (!shown) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The first rows as the cashier sees them.
        sheet->listView()->resize(600, 560);
        benchmark::DoNotOptimize(sheet->listView()->viewport()->grab());
        rows = sheet->shownCount();
        state.PauseTiming();
        delete sheet;  // drops the list entry: the next opening reads again
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
}
BENCHMARK(BM_ProductPickerFirstList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace palvenor

// The catalogue data layer at the size of a large shop: 100,000 products made by the development
// server's generator (over the demo catalogue's categories and brands).
//
//   BM_GenerateProducts        the generator itself (what a sync test or the dev server pays)
//   BM_ProductFromWire         wire messages -> ProductEntity, as a products pull converts them
//   BM_StoreLocally            every product written through the repository into an empty file
//   BM_UpsertRowsOnly          the same rows through the access object alone (the floor of the above)
//   BM_ListFirstPage           the catalogue's first page of 50 for a two-word search, with the count,
//                              brand names and pack components
//   BM_ListEveryMatch          the picker's list of every match of a one-word search
//   BM_FindByCode              a scanned barcode, then a typed SKU
//
// Run from a Release-like build (the default preset is RelWithDebInfo, -O2).

#include "support/bench_await.h"
#include "database/app_database.h"
#include "features/catalog/data/product_repository_impl.h"
#include "features/catalog/data/product_wire.h"
#include "services/catalog_store.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>

namespace palvenor {
namespace {

constexpr int kProducts = 100'000;
const std::string kOrg = "org-bench";

using bench::await;

const std::vector<product::ProductItem>& wireProducts() {
    static const std::vector<product::ProductItem> items = [] {
        auto demo = devserver::CatalogStore::fromSeedFile(devserver::defaultCatalogSeedFile(), QString::fromStdString(kOrg));
        return devserver::generateProducts(kProducts, kOrg, 42, demo.categories, demo.brands);
    }();
    return items;
}

const QList<ProductEntity>& entities() {
    static const QList<ProductEntity> list = [] {
        QList<ProductEntity> out;
        out.reserve(kProducts);
        for (const auto& p : wireProducts()) out.append(productFromWire(p));
        return out;
    }();
    return list;
}

// One filled database for the reading benchmarks.
struct Filled {
    QTemporaryDir dir;
    std::unique_ptr<AppDatabase> db;
    std::unique_ptr<ProductRepositoryImpl> repo;
};

Filled& filled() {
    static Filled* f = [] {
        auto* out = new Filled;
        out->db = std::make_unique<AppDatabase>(out->dir.filePath(QStringLiteral("bench.sqlite")));
        out->repo = std::make_unique<ProductRepositoryImpl>(nullptr, *out->db);
        await(out->repo->storeLocally(entities()));
        return out;
    }();
    return *f;
}

void BM_GenerateProducts(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(devserver::generateProducts(kProducts, kOrg, 7));
    state.SetItemsProcessed(state.iterations() * kProducts);
}
BENCHMARK(BM_GenerateProducts)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ProductFromWire(benchmark::State& state) {
    const auto& items = wireProducts();
    for (auto _ : state) {
        for (const auto& p : items) benchmark::DoNotOptimize(productFromWire(p));
    }
    state.SetItemsProcessed(state.iterations() * qint64(items.size()));
}
BENCHMARK(BM_ProductFromWire)->Unit(benchmark::kMillisecond);

void BM_StoreLocally(benchmark::State& state) {
    const auto& list = entities();
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        AppDatabase db(dir.filePath(QStringLiteral("store.sqlite")));
        ProductRepositoryImpl repo(nullptr, db);
        state.ResumeTiming();
        await(repo.storeLocally(list));
    }
    state.SetItemsProcessed(state.iterations() * kProducts);
}
BENCHMARK(BM_StoreLocally)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The access object's own batch of the same rows: what storeLocally adds on top of it is the
// lookup of known rows (creation times) and the pack rows.
void BM_UpsertRowsOnly(benchmark::State& state) {
    QList<ProductsCompanion> rows;
    rows.reserve(kProducts);
    const QDateTime now = QDateTime::currentDateTime();
    for (const auto& p : entities()) rows.append(ProductRepositoryImpl::toCompanion(p, now));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        AppDatabase db(dir.filePath(QStringLiteral("rows.sqlite")));
        state.ResumeTiming();
        await(db.dao<ProductsDao>().upsertAll(rows));
    }
    state.SetItemsProcessed(state.iterations() * kProducts);
}
BENCHMARK(BM_UpsertRowsOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_ListFirstPage(benchmark::State& state) {
    auto& f = filled();
    for (auto _ : state) {
        benchmark::DoNotOptimize(await(f.repo->listProducts(QString::fromStdString(kOrg), 1, 50, QStringLiteral("queso natural"))));
    }
}
BENCHMARK(BM_ListFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListEveryMatch(benchmark::State& state) {
    auto& f = filled();
    qint64 rows = 0;
    for (auto _ : state) rows = await(f.repo->listProducts(QString::fromStdString(kOrg), 1, 0, QStringLiteral("pack"))).total;
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_ListEveryMatch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindByCode(benchmark::State& state) {
    auto& f = filled();
    const QString org = QString::fromStdString(kOrg);
    const QString barcode = QString::fromStdString(wireProducts()[54321].barcode());
    const QString sku = QString::fromStdString(wireProducts()[65432].sku());
    for (auto _ : state) {
        benchmark::DoNotOptimize(await(f.repo->findByCode(org, barcode)));
        benchmark::DoNotOptimize(await(f.repo->findByCode(org, sku)));
    }
}
BENCHMARK(BM_FindByCode)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace palvenor

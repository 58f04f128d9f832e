// Throughput of the local database engine: a page of pulled products written as one batch,
// the catalogue search read, the round trip of one small statement through the worker, and the
// reading back of a stored date-time.
#include "core/services/app_paths.h"
#include "database/app_database.h"
#include "database/tables/all_tables.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace palvenor {
namespace {

using namespace palvenor::db;

template <class T>
T wait(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}
inline void wait(QCoro::Task<void>&& task) {
    QCoro::waitFor(std::move(task));
}

QList<ProductsCompanion> productPage(int n, int round) {
    QList<ProductsCompanion> page;
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < n; ++i) {
        page.append({.id = QStringLiteral("p%1").arg(i),
                     .orgId = "org",
                     .sku = QStringLiteral("SKU-%1").arg(i),
                     .name = QStringLiteral("Producto %1 r%2").arg(i).arg(round),
                     .barcode = QStringLiteral("780%1").arg(i),
                     .brandId = std::nullopt,
                     .unitPriceCents = 1000 + i,
                     .netPriceCents = 840 + i,
                     .searchName = QStringLiteral("producto %1").arg(i),
                     .searchText = QStringLiteral("producto %1 sku-%1").arg(i),
                     .active = true,
                     .createdAt = now,
                     .updatedAt = now});
    }
    return page;
}

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<AppDatabase> db;
    Fixture() {
        AppPaths::overrideRoot(dir.path());
        db = std::make_unique<AppDatabase>(dir.filePath("bench.sqlite"));
        wait(db->query("SELECT 1"));
    }
};

void BM_UpsertPageOfProducts(benchmark::State& state) {
    Fixture f;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto page = productPage(int(state.range(0)), ++round);
        state.ResumeTiming();
        wait(f.db->upsertAll(productsTable(), page));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UpsertPageOfProducts)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_SearchProducts(benchmark::State& state) {
    Fixture f;
    wait(f.db->upsertAll(productsTable(), productPage(5000, 0)));
    for (auto _ : state) {
        auto rows = wait(f.db->select(productsTable(), {.where = {eq("org_id", "org"), eq("active", true),
                                                                  like("search_text", "%producto 12%")},
                                                        .orderBy = {asc("search_name")},
                                                        .limit = 50}));
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_SearchProducts)->Unit(benchmark::kMicrosecond);

void BM_SmallStatementRoundTrip(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(wait(f.db->count(parametersTable())));
    }
}
BENCHMARK(BM_SmallStatementRoundTrip)->Unit(benchmark::kMicrosecond);

// One stored second read back as a date-time: /0 through the cached system zone (what rows use),
// /1 through the C library's local time. Run with and without TZ set.
void BM_ReadBackDateTime(benchmark::State& state) {
    const bool cLibrary = state.range(0) == 1;
    qint64 s = 1'700'000'000;
    for (auto _ : state) {
        s += 3607;
        benchmark::DoNotOptimize(cLibrary ? QDateTime::fromSecsSinceEpoch(s, Qt::LocalTime) : fromUnixSeconds(s));
    }
}
BENCHMARK(BM_ReadBackDateTime)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace palvenor

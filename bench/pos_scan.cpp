// A scan at the till, from the code to the cart line on screen, in a large shop.
//
//   BM_ScanToCartLine   a barcode looked up among 100,000 local products (with its price list
//                       price), added to a 29-line cart as its 30th line: promotions evaluated
//                       against 200 active stored promotions, the sale's lines, totals and applied
//                       promotions written in one transaction, the new state published.
//                       Reports p50/p99 per scan (goal: p99 under 16 ms, one frame).
//   BM_TillSearchWithPrices  the till's priced word search beside its raw peer (see below)
//
// Run from a Release-like build (the default preset is RelWithDebInfo, -O2).

#include "support/pos_bench_shop.h"
#include "support/raw_word_search.h"

#include "features/pos/data/datasources/pos_catalog_local_datasource.h"
#include "features/pos/presentation/providers/pos_notifier.h"
#include "features/promotions/data/promotion_repository.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

namespace palvenor {
namespace {

using bench::benchShop;
using bench::await;
using bench::shopBarcode;

constexpr int kScanCartLines = 30;

void BM_ScanToCartLine(benchmark::State& state) {
    Container& c = *benchShop().container;
    auto cart = readPosNotifier(c);
    await(cart->init(bench::kShopDevice, bench::kShopStore));
    PosCatalogLocalDatasource& catalog = c.read(posCatalogLocalDatasourceProvider);
    // 29 lines from the popular part of the catalogue, where the promotions look.
    for (int i = 0; i < kScanCartLines - 1; ++i) {
        auto found = await(catalog.findByBarcode(shopBarcode(i * 13 % 400)));
        await(cart->addProduct(*found));
        if (i % 3 == 0) await(cart->addProduct(*found));
    }

    std::vector<double> ms;
    int n = 0;
    for (auto _ : state) {
        const QString code = shopBarcode(400 + (n++ * 7919) % (bench::kShopProducts - 400));
        const auto start = std::chrono::steady_clock::now();
        auto found = await(catalog.findByBarcode(code));
        await(cart->addProduct(*found));
        const auto end = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(elapsed);
        ms.push_back(elapsed * 1000.0);
        if (cart->state().items.size() != kScanCartLines) state.SkipWithError("the scan did not add a line");
        await(cart->removeItem(cart->state().itemRowIds.value(kScanCartLines - 1)));  // back to 29 lines, not timed
    }
    const bench::ShopPercentiles p = bench::shopPercentiles(std::move(ms));
    state.counters["p50_ms"] = p.p50;
    state.counters["p99_ms"] = p.p99;
    state.counters["max_ms"] = p.max;
    state.counters["promotions_applied"] = double(cart->state().promotions.applied.size());
    await(cart->voidSale());
}
BENCHMARK(BM_ScanToCartLine)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(500);

// The parts of a scan on their own: the code look-up with its price, and the stored promotions read.
void BM_ScanLookupOnly(benchmark::State& state) {
    PosCatalogLocalDatasource& catalog = benchShop().container->read(posCatalogLocalDatasourceProvider);
    int n = 0;
    for (auto _ : state) {
        auto found = await(catalog.findByBarcode(shopBarcode((n++ * 7919) % bench::kShopProducts)));
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_ScanLookupOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ActivePromotionsRead(benchmark::State& state) {
    PromotionRepository& promotions = benchShop().container->read(promotionRepositoryProvider);
    for (auto _ : state) {
        auto list = await(promotions.activeFor(bench::kShopOrg, QDateTime::currentDateTime()));
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_ActivePromotionsRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// The till's word search with prices (PosCatalogLocalDatasource::search: the products of two words,
// about 500 hits each, priced from the shop's list) beside its raw peer of the same run: the same
// word-search statement and the list prices of its rows, each statement prepared once, on a plain
// SQLite connection with the layer's page cache size.
// p50/p99 of each and x_raw_p50 (goal: at most 2).
void BM_TillSearchWithPrices(benchmark::State& state) {
    Container& c = *benchShop().container;
    PosCatalogLocalDatasource& catalog = c.read(posCatalogLocalDatasourceProvider);
    bench::RawWordSearch raw(c.read(appDatabaseProvider).path());
    const QStringList queries{"leche entera", "yogur natural", "cafe premium", "galletas light"};
    const QByteArray org = bench::kShopOrg.toUtf8();
    std::map<int, sqlite3_stmt*> priceStatements;
    std::vector<double> layerMs;
    std::vector<double> rawMs;
    qint64 hits = 0;
    int i = 0;
    for (auto _ : state) {
        const QString q = queries[i++ % queries.size()];
        auto start = std::chrono::steady_clock::now();
        const QList<ProductEntity> found = await(catalog.search(q));
        layerMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        hits += found.size();
        state.PauseTiming();
        double ms = 0;
        const QStringList ids = raw.run(bench::kShopOrg, q, &ms);
        // The price statements are prepared once per chunk size, outside the timing.
        for (qsizetype from = 0; from < ids.size(); from += 500) {
            const int n = int(std::min<qsizetype>(500, ids.size() - from));
            sqlite3_stmt*& st = priceStatements[n];
            if (st) continue;
            QByteArray sql = "SELECT item_id, net_price_cents, unit_price_cents FROM price_list_items"
                             " WHERE org_id = ? AND kind = 'product' AND active = 1 AND item_id IN (";
            for (int k = 0; k < n; ++k) sql += k ? ",?" : "?";
            sql += ")";
            sqlite3_prepare_v3(raw.handle(), sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr);
        }
        start = std::chrono::steady_clock::now();
        for (qsizetype from = 0; from < ids.size(); from += 500) {
            const QStringList chunk = ids.mid(from, 500);
            sqlite3_stmt* st = priceStatements[int(chunk.size())];
            sqlite3_bind_text(st, 1, org.constData(), int(org.size()), SQLITE_STATIC);
            QList<QByteArray> keep;
            keep.reserve(chunk.size());
            for (qsizetype k = 0; k < chunk.size(); ++k) {
                keep.append(chunk[k].toUtf8());
                sqlite3_bind_text(st, int(k) + 2, keep.last().constData(), int(keep.last().size()), SQLITE_STATIC);
            }
            long long sum = 0;
            while (sqlite3_step(st) == SQLITE_ROW) sum += sqlite3_column_int64(st, 2);
            benchmark::DoNotOptimize(sum);
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
        }
        rawMs.push_back(ms + std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (ids.size() != found.size()) state.SkipWithError("the raw peer did not find the same rows");
        state.ResumeTiming();
    }
    for (auto& [n, st] : priceStatements) sqlite3_finalize(st);
    const bench::ShopPercentiles layer = bench::shopPercentiles(std::move(layerMs));
    const bench::ShopPercentiles r = bench::shopPercentiles(std::move(rawMs));
    state.counters["hits"] = benchmark::Counter(double(hits), benchmark::Counter::kAvgIterations);
    state.counters["p50_ms"] = layer.p50;
    state.counters["p99_ms"] = layer.p99;
    state.counters["raw_p50_ms"] = r.p50;
    state.counters["raw_p99_ms"] = r.p99;
    state.counters["x_raw_p50"] = r.p50 > 0 ? layer.p50 / r.p50 : 0;
}
BENCHMARK(BM_TillSearchWithPrices)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

}  // namespace
}  // namespace palvenor

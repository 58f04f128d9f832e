// A scan at the till, from the code to the cart line on screen, in a large shop.
//
//   BM_ScanToCartLine   a barcode looked up among 100,000 local products (with its price list
//                       price), added to a 29-line cart as its 30th line: promotions evaluated
//                       against 200 active stored promotions, the sale's lines, totals and applied
//                       promotions written in one transaction, the new state published.
//                       Reports p50/p99 per scan (goal: p99 under 16 ms, one frame).
//   BM_TillSearchWithPrices  the till's priced word search beside its raw peer (see below)
//   BM_TillCodeLookup   the till's priced barcode look-up beside its raw peer (see below)
//
// Run from a Release-like build (the default preset is RelWithDebInfo, -O2).

#include "support/busy_loops.h"
#include "support/layer_statements.h"
#include "support/pos_bench_shop.h"
#include "support/rounds.h"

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
// about 500 hits each, at the shop's list prices) beside its raw peer: the statement the layer ran
// for each query (its rows joined to their list prices), taken from the layer's read connection and
// run on a plain connection made as that one was (the one raw connection of that layer connection,
// RawConnection::of). In 32 rounds of 8 calls of each side, quiet and beside five busy loops.
// p50/p99 of each and x_raw_p50 (goal: at most 2).
void BM_TillSearchWithPrices(benchmark::State& state) {
    Container& c = *benchShop().container;
    PosCatalogLocalDatasource& catalog = c.read(posCatalogLocalDatasourceProvider);
    const QStringList queries{"leche entera", "yogur natural", "cafe premium", "galletas light"};
    std::shared_ptr<bench::RawConnection> connection;
    std::vector<std::unique_ptr<bench::RawStatement>> raw;
    std::vector<qsizetype> layerHits;
    for (const QString& q : queries) {
        qsizetype hits = 0;
        const auto seen = bench::LayerStatements::instance().during([&] { hits = await(catalog.search(q)).size(); });
        const auto st = bench::LayerStatements::find(seen, {"FROM \"products\"", "price_list_items", "LIKE"});
        QString why = QStringLiteral("the layer ran no search joined to its prices");
        if (st && !connection) connection = bench::RawConnection::of(*st);
        auto peer = st ? bench::RawStatement::ofLayer(*connection, *st, &why) : nullptr;
        if (!peer) {
            state.SkipWithError(why.toStdString().c_str());
            return;
        }
        raw.push_back(std::move(peer));
        layerHits.push_back(hits);
    }
    const bench::LoadFor load(state, 0);
    bool same = true;
    qint64 hits = 0;
    bench::RoundTimes times;
    for (auto _ : state) {
        // 256 calls of each side: with 20 a rerun's ratio moved from 0.85 to 2.3, with 128 beside the
        // busy loops from 1.08 to 1.32.
        times = bench::inRoundsOnOneCore(
            32, 2 * int(queries.size()),
            [&](int i) {
                qint64 n = 0;
                const double ms = raw[size_t(i % queries.size())]->timed(&n);
                same = same && n == layerHits[size_t(i % queries.size())];
                return ms;
            },
            [&](int i) {
                const auto start = std::chrono::steady_clock::now();
                const QList<ProductEntity> found = await(catalog.search(queries[i % queries.size()]));
                const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                hits += found.size();
                return ms;
            });
    }
    if (!same) state.SkipWithError("the raw peer did not find the same rows");
    state.counters["hits"] = double(hits) / double(std::max<size_t>(1, times.layer.size()));
    bench::reportRounds(state, times);
}
BENCHMARK(BM_TillSearchWithPrices)->ArgName("busy")->Arg(0)->Arg(bench::kBusyLoops)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The till's priced code look-up (PosCatalogLocalDatasource::findByBarcode: the product by its barcode
// at its list price) beside its raw peer: the statement the layer ran (the row joined to its list
// price), taken from the connection that ran it, on a plain connection made as that one was. In
// rounds of their own, quiet and beside five busy loops (goal: at most 1.5).
void BM_TillCodeLookup(benchmark::State& state) {
    Container& c = *benchShop().container;
    PosCatalogLocalDatasource& catalog = c.read(posCatalogLocalDatasourceProvider);
    const auto codeOf = [](int i) { return shopBarcode((i * 7919) % bench::kShopProducts); };
    bench::RawCodeLookup peer([&] { benchmark::DoNotOptimize(await(catalog.findByBarcode(codeOf(0)))); },
                              {"FROM \"products\"", "\"barcode\" = ?"}, codeOf(0));
    if (!peer.ok()) {
        state.SkipWithError(peer.error.toStdString().c_str());
        return;
    }
    state.counters["statements"] = double(peer.statementsSeen);
    bench::codeLookupsInRounds(state, peer, codeOf, [&](const QString& code) { return catalog.findByBarcode(code); });
}
BENCHMARK(BM_TillCodeLookup)->ArgName("busy")->Arg(0)->Arg(bench::kBusyLoops)->Iterations(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace palvenor

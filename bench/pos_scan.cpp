// A scan at the till, from the code to the cart line on screen, in a large shop.
//
//   BM_ScanToCartLine   a barcode looked up among 100,000 local products (with its price list
//                       price), added to a 29-line cart as its 30th line: promotions evaluated
//                       against 200 active stored promotions, the sale's lines, totals and applied
//                       promotions written in one transaction, the new state published.
//                       Reports p50/p99 per scan (goal: p99 under 16 ms, one frame).
//
// Run from a Release-like build (the default preset is RelWithDebInfo, -O2).

#include "support/pos_bench_shop.h"

#include "features/pos/data/datasources/pos_catalog_local_datasource.h"
#include "features/pos/presentation/providers/pos_notifier.h"
#include "features/promotions/data/promotion_repository.h"

#include <benchmark/benchmark.h>

#include <chrono>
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
        await(cart->removeItemAt(kScanCartLines - 1));  // back to 29 lines, not timed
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

}  // namespace
}  // namespace palvenor

// The till while a full catalogue pull writes: the path a cashier takes when a scan arrives in the
// middle of a sync, in the shop of support/pos_bench_shop.h (100,000 products, each with a list price).
//
//   BM_PricedScanDuringPull  the pull's two long writes issued as a pull makes them, each one
//                            transaction: every product again (ProductsDao::upsertAll) and the price
//                            list replaced (PriceListDao::replaceAll). Meanwhile barcodes are looked
//                            up one after another through the till's own path
//                            (PosCatalogLocalDatasource::findByBarcode: the product, then its list
//                            price), from the call to the priced product back on this thread.
//                            Reports p50/p99/max of those look-ups (goal: p99 under 16 ms) next to
//                            raw_*: the same two statements prepared once on a plain read-only SQLite
//                            connection of another thread, looking up in the same window of the same
//                            run, and how many look-ups each side made while the pull wrote.
//
// Run from a Release-like build (the default preset is RelWithDebInfo, -O2).

#include "support/pos_bench_shop.h"
#include "support/raw_priced_lookup.h"

#include "features/pos/data/datasources/pos_catalog_local_datasource.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace palvenor {
namespace {

using bench::benchShop;
using bench::shopBarcode;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The pull's rows: every product again with a changed price, and the list with new prices.
struct PullRows {
    QList<ProductsCompanion> products;
    QList<PriceListItemsCompanion> prices;
};

PullRows pullRows(int round) {
    PullRows out;
    const QDateTime now = QDateTime::currentDateTime();
    out.products.reserve(bench::kShopProducts);
    out.prices.reserve(bench::kShopProducts);
    for (int i = 0; i < bench::kShopProducts; ++i) {
        const qint64 price = 50'000 + static_cast<qint64>((i * 37 + round) % 2'000) * 100;
        out.products.append(ProductsCompanion{.id = bench::shopProductId(i),
                                              .orgId = bench::kShopOrg,
                                              .sku = QStringLiteral("SKU%1").arg(i),
                                              .name = bench::shopProductName(i),
                                              .barcode = shopBarcode(i),
                                              .unitPriceCents = price,
                                              .taxRatePct = 19.0,
                                              .categoryId = bench::shopCategoryId(i),
                                              .categoryName = bench::shopCategoryName(i),
                                              .categoryPath = bench::shopCategoryName(i),
                                              .active = true,
                                              .createdAt = now,
                                              .updatedAt = now});
        out.prices.append(PriceListItemsCompanion{.orgId = bench::kShopOrg,
                                                  .kind = QStringLiteral("product"),
                                                  .itemId = bench::shopProductId(i),
                                                  .priceListId = QStringLiteral("pl-1"),
                                                  .unitPriceCents = price - 1'000,
                                                  .netPriceCents = (price - 1'000) * 100 / 119,
                                                  .active = true,
                                                  .updatedAt = now});
    }
    return out;
}

void BM_PricedScanDuringPull(benchmark::State& state) {
    bench::BenchShop& shop = benchShop();
    Container& c = *shop.container;
    AppDatabase& db = c.read(appDatabaseProvider);
    PosCatalogLocalDatasource& catalog = c.read(posCatalogLocalDatasourceProvider);
    const QByteArray org = bench::kShopOrg.toUtf8();
    std::vector<double> layer;
    std::vector<double> raw;
    int round = 0;
    bool missed = false;
    for (auto _ : state) {
        PullRows rows = pullRows(++round);  // made before the pull, not timed
        bool pulled = false;
        auto pull = [](AppDatabase* db, PullRows rows, bool* done) -> QCoro::Task<void> {
            auto products = db->dao<ProductsDao>().upsertAll(std::move(rows.products));
            co_await products;
            auto prices = db->dao<PriceListDao>().replaceAll(bench::kShopOrg, std::move(rows.prices));
            co_await prices;
            *done = true;
        }(&db, std::move(rows), &pulled);

        std::atomic<bool> writing{true};
        std::vector<double> rawRound;
        std::thread peer([&] {
            bench::RawPricedLookup lookup(db.path());
            if (!lookup.ok()) return;
            int k = 0;
            while (writing.load()) {
                const QByteArray code = shopBarcode((k++ * 7919) % bench::kShopProducts).toUtf8();
                const auto start = Clock::now();
                lookup.find(org, code);
                rawRound.push_back(msSince(start));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        int k = 0;
        while (!pulled && !pull.isReady()) {
            const QString code = shopBarcode((k++ * 7919 + 13) % bench::kShopProducts);
            const auto start = Clock::now();
            const auto found = bench::await(catalog.findByBarcode(code));
            layer.push_back(msSince(start));
            missed = missed || !found;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        writing = false;
        peer.join();
        bench::await(std::move(pull));  // passes a failed write on
        raw.insert(raw.end(), rawRound.begin(), rawRound.end());
    }
    if (missed) state.SkipWithError("a scanned product was not found");
    state.counters["lookups"] = double(layer.size());
    state.counters["raw_lookups"] = double(raw.size());
    const bench::ShopPercentiles p = bench::shopPercentiles(std::move(layer));
    state.counters["p50_ms"] = p.p50;
    state.counters["p99_ms"] = p.p99;
    state.counters["max_ms"] = p.max;
    const bench::ShopPercentiles r = bench::shopPercentiles(std::move(raw));
    state.counters["raw_p50_ms"] = r.p50;
    state.counters["raw_p99_ms"] = r.p99;
    state.counters["raw_max_ms"] = r.max;
}
BENCHMARK(BM_PricedScanDuringPull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace palvenor

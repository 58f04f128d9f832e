// The catalogue page's grid over the shop of support/pos_bench_shop.h (100,000 active products).
//
//   BM_CatalogGridScrollThrough  the page opened at 1280x768 in the grid, then scrolled to the end
//                                again and again, as a manager dragging the bar down, until every
//                                page of 50 has been read; then back to the top. Reports the
//                                process's resident memory (rss_idle_mb before the page opened,
//                                rss_peak_mb while scrolling, rss_end_mb at the end; goal: the peak
//                                under idle + 150 MB), the time from a scroll to its next page on
//                                screen (page_p50/p99_ms), whether the top row after scrolling back
//                                shows its own product again (top_row_ok), and the deepest page
//                                read through the layer (deep_page_ms) beside the same query on a
//                                plain SQLite connection (raw_deep_page_ms, LIMIT 50 OFFSET 99,950).
//
// Run from a Release-like build (the default preset is RelWithDebInfo, -O2).

#include "support/pos_bench_shop.h"
#include "support/raw_products_page.h"

#include "features/catalog/data/product_repository_impl.h"
#include "features/catalog/domain/product_repository.h"
#include "features/catalog/presentation/catalog_notifier.h"
#include "features/catalog/presentation/catalog_page.h"

#include <QApplication>
#include <QFile>
#include <QListView>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace palvenor {
namespace {

double gridRssMb() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096.0 / (1024.0 * 1024.0) : 0;
}

void BM_CatalogGridScrollThrough(benchmark::State& state) {
    Container& c = *bench::benchShop().container;
    AppDatabase& db = c.read(appDatabaseProvider);
    // The catalogue reads the local file only: no server behind the repository.
    static const bool repoSet = [&] {
        c.overrideWithValue(productRepositoryProvider,
                            std::static_pointer_cast<ProductRepository>(std::make_shared<ProductRepositoryImpl>(nullptr, db)));
        return true;
    }();
    (void)repoSet;
    bench::runLoopFor(100);
    const double rssIdle = gridRssMb();
    double rssPeak = rssIdle;
    double rssEnd = 0;
    std::vector<double> pageMs;
    bool topOk = false;
    int rows = 0;
    for (auto _ : state) {
        QWidget window;
        window.resize(1280, 768);
        auto* page = new CatalogPage(c, &window);
        page->resize(1280, 768);
        window.show();
        CatalogNotifier& notifier = c.read(catalogNotifierProvider);
        QListView* view = page->productView();
        QScrollBar* bar = view->verticalScrollBar();
        if (!bench::runLoopUntil([&] { return notifier.loaded() && notifier.loaded()->totalKnown && page->model()->rowCount() > 0; },
                             30'000)) {
            state.SkipWithError("the first page did not come");
            return;
        }
        while (notifier.loaded() && notifier.loaded()->hasMore) {
            const int before = page->model()->rowCount();
            const auto start = std::chrono::steady_clock::now();
            bar->setValue(bar->maximum());
            if (!bench::runLoopUntil([&] {
                    const CatalogLoaded* l = notifier.loaded();
                    return l && !l->loadingMore && (page->model()->rowCount() > before || !l->hasMore);
                }, 30'000)) {
                state.SkipWithError("a next page did not come");
                return;
            }
            view->viewport()->repaint();
            pageMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            if (pageMs.size() % 50 == 0) {
                rssPeak = std::max(rssPeak, gridRssMb());
                // Progress on stderr: a run stopped early still tells how far it got.
                std::fprintf(stderr, "rows %d rss %.0f MB last page %.1f ms\n", page->model()->rowCount(), gridRssMb(),
                             pageMs.back());
            }
        }
        rssPeak = std::max(rssPeak, gridRssMb());
        rows = page->model()->rowCount();
        // Back to the top: the first row's own product is read again and shown.
        const QString firstId = page->model()->rowKey(0) ? page->model()->rowKey(0)->id : QString();
        bar->setValue(0);
        bench::runLoopUntil([&] {
            const ProductEntity* p = page->model()->productAt(0);
            return p && p->id == firstId;
        }, 10'000);
        view->viewport()->repaint();
        const ProductEntity* top = page->model()->productAt(0);
        topOk = top && top->id == firstId;
        rssEnd = gridRssMb();
    }
    // The deepest page through the layer, and on a plain connection.
    ListProducts list(c.readShared(productRepositoryProvider));
    const auto deepStart = std::chrono::steady_clock::now();
    const QList<ProductEntity> deep = bench::await(list.page(bench::kShopOrg, QString(), bench::kShopProducts / 50, 50));
    const double deepMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - deepStart).count();
    benchmark::DoNotOptimize(deep.size());
    const double rawDeepMs = bench::rawProductsPageMs(db.path(), bench::kShopOrg, 50, bench::kShopProducts - 50);

    const bench::ShopPercentiles p = bench::shopPercentiles(std::move(pageMs));
    state.counters["rows"] = rows;
    state.counters["rss_idle_mb"] = rssIdle;
    state.counters["rss_peak_mb"] = rssPeak;
    state.counters["rss_end_mb"] = rssEnd;
    state.counters["page_p50_ms"] = p.p50;
    state.counters["page_p99_ms"] = p.p99;
    state.counters["top_row_ok"] = topOk ? 1 : 0;
    state.counters["deep_page_ms"] = deepMs;
    state.counters["raw_deep_page_ms"] = rawDeepMs;
}
BENCHMARK(BM_CatalogGridScrollThrough)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace palvenor

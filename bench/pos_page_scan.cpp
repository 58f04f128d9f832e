// The selling page in the shop of support/pos_bench_shop.h (100,000 products, 200 promotions).
//
//   BM_PageScanToRow/N    the till's scan, the path a cashier takes: thirteen keys and Enter delivered
//                         to the page's window as a scanner types them (the capture collects them, the
//                         page queues the code), the barcode looked up with its price list price, the
//                         line added to a cart of N-1 lines with the 200 promotions evaluated and
//                         everything written, and the panel's row for the new line made, marked and
//                         painted (N = 30 and 100). Reports p50/p99 per scan to the painted row
//                         (goal: p99 under 16 ms, one frame, at 100 lines), draw_p50/p99 from the
//                         cart publishing the line to its row's first paint, written_p50/p99 from
//                         the keys to the end of the scan with its write committed (the cart shows
//                         a line while it is written; the next scan starts after), and raw_p50/p99: the
//                         same code's product and price read with two prepared statements on a plain
//                         SQLite connection, between the scans of the same run.
//   BM_SearchSheetTyping  "leche entera" typed key by key into the search sheet, with a pause after
//                         each key long enough for its search to answer (the slowest cashier: every
//                         prefix is searched, the first ones match most of the shop). Reports the
//                         longest stretch the UI thread was busy per keystroke, from the key to its
//                         hits on screen: p50/p99/max (goal: under 16 ms), the worst pass of each
//                         kind (committing the search, showing its hits, the rest) and the opening's.
//   BM_SearchSheetFirstScreen/N  what a cashier waits for after the typing pause: the sheet opened on
//                         no text (its first screenful shown while the whole shop is read), then
//                         one of "l", "le", "leche", "leche entera" (N = 0..3), "78" (the start of
//                         every barcode, in no name) or "lacteos" (a category, in no name) (N = 4, 5)
//                         typed into it key by key; from the end of the pause (the last key + the
//                         sheet's wait) to the first hit row of that text painted: p50/p99/max
//                         (goal: under 100 ms for any text, one letter included), and rest_p50_ms to the whole list in place. raw_p50_ms:
//                         the same first screenful's statements (the access object's, with its choice
//                         between them) prepared once, with its list prices, on a plain connection
//                         with the layer's page cache and file map, between the runs (its first run is
//                         as cold as the layer's: raw_p99_ms); raw_sorted_p50_ms: the same
//                         rows as one statement sorting every match, without prices, for comparison.
//
// Run from a Release-like build (the default preset is RelWithDebInfo, -O2).

#include "support/pos_bench_shop.h"
#include "support/raw_priced_lookup.h"
#include "support/raw_word_search.h"

#include "core/widgets/shared/search_text_field.h"
#include "features/pos/presentation/pages/pos_page.h"
#include "features/pos/presentation/providers/pos_notifier.h"
#include "features/pos/presentation/widgets/cart_item_row.h"
#include "features/pos/presentation/widgets/pos_cart_panel.h"
#include "features/pos/presentation/widgets/pos_input_bar.h"
#include "features/pos/presentation/widgets/pos_search_modal.h"

#include <QApplication>
#include <QKeyEvent>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace palvenor {
namespace {

using bench::benchShop;
using bench::await;
using bench::shopBarcode;
using bench::shopSpin;

void pageScanType(QWidget* window, const QString& code) {
    for (const QChar ch : code) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QCoreApplication::sendEvent(window, &press);
    }
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
}

// Calls back on the first paint of the widgets it watches.
class PageScanPaintWatch : public QObject {
public:
    explicit PageScanPaintWatch(std::function<void()> painted) : m_painted(std::move(painted)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) m_painted();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_painted;
};

void BM_PageScanToRow(benchmark::State& state) {
    const int cartLines = static_cast<int>(state.range(0));
    Container& c = *benchShop().container;
    bench::RawPricedLookup raw(c.read(appDatabaseProvider).path());
    const QByteArray rawOrg = bench::kShopOrg.toUtf8();
    std::vector<double> rawMs;
    PosPage page(c);
    page.resize(1280, 800);
    page.show();
    if (!shopSpin([&] { return page.initStarted() && !page.cart()->state().isSubmitting; })) {
        state.SkipWithError("the page did not start its cart");
        return;
    }
    auto cart = page.cart();
    const auto linesShown = [&](int n) {
        return !page.isBusy() && cart->state().items.size() == n && page.cartPanel()->rows().size() == n;
    };
    // N-1 lines from the popular part of the catalogue, where the promotions look.
    for (int i = 0; i < cartLines - 1; ++i) {
        page.inputBar()->field()->clearFocus();
        pageScanType(&page, shopBarcode(i * 13 % bench::kShopPopular));
        shopSpin([&] { return linesShown(i + 1); });
    }
    // When the cart published the new line, and when its row was first painted.
    std::optional<std::chrono::steady_clock::time_point> cartAt;
    std::optional<std::chrono::steady_clock::time_point> paintedAt;
    PageScanPaintWatch watch([&] {
        if (!paintedAt) paintedAt = std::chrono::steady_clock::now();
    });
    QObject::connect(cart.get(), &StateHolderBase::changed, &watch, [&] {
        // After the panel's own slot: its rows are those of the new state.
        if (cart->state().items.size() != cartLines || cartAt) return;
        cartAt = std::chrono::steady_clock::now();
        if (!page.cartPanel()->rows().isEmpty()) page.cartPanel()->rows().last()->installEventFilter(&watch);
    });
    std::vector<double> ms;
    std::vector<double> drawMs;
    std::vector<double> settledMs;
    int n = 0;
    for (auto _ : state) {
        const QString code =
            shopBarcode(bench::kShopPopular + (n++ * 7919) % (bench::kShopProducts - bench::kShopPopular));
        page.inputBar()->field()->clearFocus();
        cartAt.reset();
        paintedAt.reset();
        const auto start = std::chrono::steady_clock::now();
        pageScanType(&page, code);
        const bool shown = shopSpin([&] { return linesShown(cartLines) && paintedAt.has_value(); });
        const auto settled = std::chrono::steady_clock::now();
        const auto end = paintedAt.value_or(settled);
        const double elapsed = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(elapsed);
        ms.push_back(elapsed * 1000.0);
        settledMs.push_back(std::chrono::duration<double, std::milli>(settled - start).count());
        if (cartAt && paintedAt) drawMs.push_back(std::chrono::duration<double, std::milli>(*paintedAt - *cartAt).count());
        if (!shown) {
            state.SkipWithError("the scan did not show its line");
            break;
        }
        await(cart->removeItem(cart->state().itemRowIds.value(cartLines - 1)));  // back to N-1 lines, not timed
        shopSpin([&] { return linesShown(cartLines - 1); });
        const QByteArray rawCode = code.toUtf8();
        const auto rawStart = std::chrono::steady_clock::now();
        raw.find(rawOrg, rawCode);
        rawMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - rawStart).count());
    }
    const bench::ShopPercentiles p = bench::shopPercentiles(std::move(ms));
    state.counters["p50_ms"] = p.p50;
    state.counters["p99_ms"] = p.p99;
    state.counters["max_ms"] = p.max;
    const bench::ShopPercentiles draw = bench::shopPercentiles(std::move(drawMs));
    state.counters["draw_p50_ms"] = draw.p50;
    state.counters["draw_p99_ms"] = draw.p99;
    const bench::ShopPercentiles s = bench::shopPercentiles(std::move(settledMs));
    state.counters["written_p50_ms"] = s.p50;
    state.counters["written_p99_ms"] = s.p99;
    const bench::ShopPercentiles r = bench::shopPercentiles(std::move(rawMs));
    state.counters["raw_p50_ms"] = r.p50;
    state.counters["raw_p99_ms"] = r.p99;
    await(cart->voidSale());
}
BENCHMARK(BM_PageScanToRow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(300)->Arg(30)->Arg(100);

// The longest uninterrupted UI-thread pass while waiting, and the longest of each kind: the pass
// in which the typing pause ended and the search was committed, the one in which the hits came
// on screen, and the rest (keys, deletions, painting, timers).
struct TypingPasses {
    double longest = 0;
    double commit = 0;
    double hits = 0;
    double other = 0;
};

// Runs the event loop one pass at a time until the sheet is idle: a pass is the UI thread busy
// without a break (events, timers, layout and painting), so nothing the cashier does meanwhile is
// seen before it ends.
TypingPasses typingLongestPass(PosSearchModal* sheet, int timeoutMs, bool* timedOut) {
    TypingPasses out;
    const auto idle = [sheet] { return !sheet->isSearching() && !sheet->debounceTimer().isActive(); };
    QElapsedTimer total;
    total.start();
    while (!idle()) {
        if (total.elapsed() > timeoutMs) {
            *timedOut = true;
            break;
        }
        const bool waiting = sheet->debounceTimer().isActive();
        const bool searching = sheet->isSearching();
        QElapsedTimer pass;
        pass.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const double ms = pass.nsecsElapsed() / 1e6;
        out.longest = std::max(out.longest, ms);
        if (waiting && !sheet->debounceTimer().isActive()) {
            out.commit = std::max(out.commit, ms);
        } else if (searching && !sheet->isSearching()) {
            out.hits = std::max(out.hits, ms);
        } else {
            out.other = std::max(out.other, ms);
        }
    }
    return out;
}

void BM_SearchSheetTyping(benchmark::State& state) {
    Container& c = *benchShop().container;
    const QString query = QStringLiteral("leche entera");
    QWidget window;
    window.resize(1280, 800);
    window.show();
    std::vector<double> perKey;
    std::vector<double> opening;
    TypingPasses worst;
    bool timedOut = false;
    for (auto _ : state) {
        auto* sheet = new PosSearchModal(c, QString(), bench::kShopStore, &window);
        QElapsedTimer shown;
        shown.start();
        sheet->show();
        const double showing = shown.nsecsElapsed() / 1e6;
        // Opening on no text lists the whole shop.
        opening.push_back(std::max(showing, typingLongestPass(sheet, 60'000, &timedOut).longest));
        SearchTextField* field = sheet->searchField();
        for (const QChar ch : query) {
            QElapsedTimer key;
            key.start();
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(field, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(field, &release);
            const double typing = key.nsecsElapsed() / 1e6;
            // The pause, then the search and its hits on screen.
            const TypingPasses passes = typingLongestPass(sheet, 60'000, &timedOut);
            perKey.push_back(std::max(typing, passes.longest));
            worst.commit = std::max(worst.commit, passes.commit);
            worst.hits = std::max(worst.hits, passes.hits);
            worst.other = std::max({worst.other, passes.other, typing});
        }
        if (sheet->committedQuery() != query || sheet->hits().isEmpty()) {
            state.SkipWithError("the sheet did not end on the typed text's hits");
            delete sheet;
            break;
        }
        state.counters["hits"] = double(sheet->hits().size());
        delete sheet;
        QCoreApplication::processEvents();
    }
    if (timedOut) state.SkipWithError("a search did not answer within a minute");
    const bench::ShopPercentiles keys = bench::shopPercentiles(std::move(perKey));
    state.counters["key_p50_ms"] = keys.p50;
    state.counters["key_p99_ms"] = keys.p99;
    state.counters["key_max_ms"] = keys.max;
    // Where the worst keys went: committing the search, showing its hits, everything else.
    state.counters["commit_max_ms"] = worst.commit;
    state.counters["hits_max_ms"] = worst.hits;
    state.counters["other_max_ms"] = worst.other;
    state.counters["open_max_ms"] = bench::shopPercentiles(std::move(opening)).max;
}
BENCHMARK(BM_SearchSheetTyping)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// Notes the first paint of a search row once armed and while `counts` holds (checked at the paint,
// so a paint in the same pass of the event loop as the commit is not missed).
class SearchRowPaintWatch : public QObject {
public:
    std::optional<std::chrono::steady_clock::time_point> paintedAt;
    bool armed = false;
    std::function<bool()> counts = [] { return true; };

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (armed && !paintedAt && event->type() == QEvent::Paint &&
            watched->objectName() == QLatin1String("searchRow") && counts()) {
            paintedAt = std::chrono::steady_clock::now();
        }
        return QObject::eventFilter(watched, event);
    }
};

// The raw first screenful: the access object's statements for it (RawWordSearch::firstPage), then
// the list prices of its rows with one statement prepared once per row count.
double searchSheetRawFirstMs(bench::RawWordSearch& raw, const QString& text, std::map<int, sqlite3_stmt*>& prices) {
    double ms = 0;
    const QStringList ids = raw.firstPage(bench::kShopOrg, text, &ms, PosSearchModal::kFirstScreenRows);
    const int n = int(ids.size());
    sqlite3_stmt*& st = prices[n];
    if (!st && n > 0) {
        QByteArray sql = "SELECT item_id, net_price_cents, unit_price_cents FROM price_list_items"
                         " WHERE org_id = ? AND kind = 'product' AND active = 1 AND item_id IN (";
        for (int k = 0; k < n; ++k) sql += k ? ",?" : "?";
        sql += ")";
        sqlite3_prepare_v3(raw.handle(), sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    }
    if (!st) return ms;
    const QByteArray org = bench::kShopOrg.toUtf8();
    const auto start = std::chrono::steady_clock::now();
    sqlite3_bind_text(st, 1, org.constData(), int(org.size()), SQLITE_STATIC);
    for (int k = 0; k < n; ++k) {
        const QByteArray id = ids[k].toUtf8();
        sqlite3_bind_text(st, k + 2, id.constData(), int(id.size()), SQLITE_TRANSIENT);
    }
    long long sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) sum += sqlite3_column_int64(st, 2);
    benchmark::DoNotOptimize(sum);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return ms + std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_SearchSheetFirstScreen(benchmark::State& state) {
    static const QStringList texts{QStringLiteral("l"),       QStringLiteral("le"), QStringLiteral("leche"),
                                   QStringLiteral("leche entera"), QStringLiteral("78"), QStringLiteral("lacteos")};
    const QString text = texts.value(int(state.range(0)));
    Container& c = *benchShop().container;
    bench::RawWordSearch raw(c.read(appDatabaseProvider).path());
    raw.mapFileAsFirstRows();
    std::map<int, sqlite3_stmt*> rawPrices;
    QWidget window;
    window.resize(1366, 768);
    window.show();
    SearchRowPaintWatch watch;
    qApp->installEventFilter(&watch);
    std::vector<double> firstMs;
    std::vector<double> restMs;
    std::vector<double> rawMs;
    std::vector<double> sortedMs;
    std::vector<double> commitMs;
    std::vector<double> dataMs;
    for (auto _ : state) {
        auto* sheet = new PosSearchModal(c, QString(), bench::kShopStore, &window);
        sheet->show();
        // The opening's first screenful; the whole shop goes on being read behind it.
        if (!shopSpin([&] { return !sheet->hits().isEmpty(); }, 30'000)) {
            state.SkipWithError("the sheet did not show the shop's first hits");
            watch.armed = false;
            delete sheet;
            break;
        }
        watch.paintedAt.reset();
        // Only rows painted with the typed text's hits count: the commit empties the old ones.
        watch.counts = [sheet, &text] { return sheet->committedQuery() == text && !sheet->hits().isEmpty(); };
        watch.armed = true;
        SearchTextField* field = sheet->searchField();
        for (const QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(field, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(field, &release);
        }
        const auto pauseEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(PosSearchModal::kDebounceMs);
        // The sheet commits the typed text after its pause and clears the old hits.
        const bool committed = shopSpin([&] { return sheet->committedQuery() == text; }, 10'000);
        const auto committedAt = std::chrono::steady_clock::now();
        std::optional<std::chrono::steady_clock::time_point> dataAt;
        const bool first = committed && shopSpin([&] {
            if (!dataAt && !sheet->hits().isEmpty()) dataAt = std::chrono::steady_clock::now();
            return watch.paintedAt.has_value() && !sheet->hits().isEmpty(); }, 30'000);
        commitMs.push_back(std::chrono::duration<double, std::milli>(committedAt - pauseEnd).count());
        if (dataAt) dataMs.push_back(std::chrono::duration<double, std::milli>(*dataAt - committedAt).count());
        const bool rest = first && shopSpin([&] { return !sheet->isSearching(); }, 60'000);
        const auto restAt = std::chrono::steady_clock::now();
        if (!first || !rest) {
            state.SkipWithError("the typed text's hits did not come on screen within the bound");
            watch.armed = false;
            delete sheet;
            break;
        }
        firstMs.push_back(std::chrono::duration<double, std::milli>(*watch.paintedAt - pauseEnd).count());
        restMs.push_back(std::chrono::duration<double, std::milli>(restAt - pauseEnd).count());
        state.counters["hits"] = double(sheet->hits().size());
        watch.armed = false;
        delete sheet;
        QCoreApplication::processEvents();
        state.PauseTiming();
        rawMs.push_back(searchSheetRawFirstMs(raw, text, rawPrices));
        double sorted = 0;
        raw.sortedFirstPage(bench::kShopOrg, text, &sorted, PosSearchModal::kFirstScreenRows);
        sortedMs.push_back(sorted);
        state.ResumeTiming();
    }
    qApp->removeEventFilter(&watch);
    for (auto& [n, st] : rawPrices) sqlite3_finalize(st);
    const bench::ShopPercentiles p = bench::shopPercentiles(std::move(firstMs));
    state.counters["p50_ms"] = p.p50;
    state.counters["p99_ms"] = p.p99;
    state.counters["max_ms"] = p.max;
    state.counters["rest_p50_ms"] = bench::shopPercentiles(std::move(restMs)).p50;
    state.counters["commit_p50_ms"] = bench::shopPercentiles(std::move(commitMs)).p50;
    state.counters["data_p50_ms"] = bench::shopPercentiles(std::move(dataMs)).p50;
    const bench::ShopPercentiles r = bench::shopPercentiles(std::move(rawMs));
    state.counters["raw_p50_ms"] = r.p50;
    state.counters["raw_p99_ms"] = r.p99;
    state.counters["raw_sorted_p50_ms"] = bench::shopPercentiles(std::move(sortedMs)).p50;
}
BENCHMARK(BM_SearchSheetFirstScreen)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace palvenor

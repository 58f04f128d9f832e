// The selling page in the shop of support/pos_bench_shop.h (100,000 products, 200 promotions), each
// measured quiet (busy:0) and beside five busy loops (busy:5, support/busy_loops.h). The views draw
// with the program's style, fonts and light theme (support/bench_main.cpp), and every wait runs the
// event loop asleep between events as the program's does (support/event_wait.h); a pass of the loop
// is timed from its first event to its end.
//
//   BM_PageScanToRow/lines:N  the path a person takes, from the key press to the painted row: thirteen
//                         keys and Enter pressed into the page's window as a scanner types them (each
//                         key given to the window as the system's own event; the window hands it to the
//                         focus and the capture collects it, the page queues the code), the barcode
//                         looked up with its price list price, the line added to a cart of N-1 lines
//                         with the 200 promotions evaluated and everything written (the rows to store
//                         made on the database's thread), and the panel's row for the new line filled
//                         in, marked and painted (N = 30 and 100; the row is the one the panel made ahead
//                         after the last new row's paint, in the pause before the next scan, as between
//                         a cashier's scans). Reports p50/p99
//                         per scan to the painted row (goal: p99 under 16 ms, one frame, at 100 lines),
//                         draw_p50/p99 from the cart publishing the line to its row's first paint (the
//                         page's own handling of the cart change), written_p50/p99 from the keys to the
//                         end of the scan with its write committed (the cart shows a line while it is
//                         written; the next scan starts after), and raw_p50/p99: the layer's own
//                         look-up statement (the product joined to its list price, taken from the
//                         connection that ran it) on a plain connection made as that one was, in
//                         rounds of its own between rounds of scans.
//   BM_SearchSheetTyping  "leche entera" typed key by key into the search sheet, with a pause after
//                         each key long enough for its search to answer (the slowest cashier: every
//                         prefix is searched, the first ones match most of the shop). Reports the
//                         longest stretch the UI thread was busy per keystroke, from the key to its
//                         hits on screen: p50/p99/max (goal: under 16 ms), the worst pass of each
//                         kind (committing the search, showing its hits, the rest) and the opening's.
//   BM_SearchSheetFirstScreen/text:N  what a cashier waits for after the typing pause: the sheet
//                         opened on no text (its first screenful shown while the whole shop is read),
//                         then a text typed into it key by key: "l", "le", "7", "78" (the start of every
//                         barcode, in no name), "sk" (in every SKU, in no name), "zq" (nowhere: both of
//                         the first screenful's walks go through the whole shop), and "leche", "leche
//                         entera", "lacteos" (a category) quiet only (N = 0..8). From the end of the
//                         pause (the moment the sheet's wait fired, a few ms before the last key + its
//                         interval at times: commit_p50_ms is that difference) to the first hit row of that text
//                         painted, or to its answer shown when it has no hits: p50/p99/max (goal: under
//                         100 ms for any one- or two-character text). raw_p50_ms: the statements the
//                         layer's first-screenful connection ran for the text (taken from it, run on a
//                         plain connection made as that one was) with its list prices, in rounds of its
//                         own between the sheet's; raw_max_ms its worst. No run is left out: the first
//                         of each side is as cold as a fresh sheet's.
//   BM_SearchSheetLongList/text:N  the longest UI-thread stall while a long result list fills: the
//                         sheet opened on no text (the whole shop's list, open_stall_ms), then "l" or
//                         "7" (N = 0, 1; each matches every product) typed; from its first screenful to
//                         its whole list in place and a second after (the old list let go), the longest
//                         uninterrupted UI-thread pass: stall_ms (goal: under 16 ms) and how many passes
//                         took longer than 16 ms. With PALVENOR_BENCH_PASSES=1 each such pass is described
//                         on stderr (processor time, context switches, its events and what followed each).
//                         The rows in sight are repainted twice per text (its first screenful, then the
//                         whole list drawn into the same rows); each row draws the texts and initials tile
//                         it keeps for its hit, and the sheet's backdrop is shaded once, so a repaint is the
//                         rows' text drawn, the scroll bar and one copy of the backdrop.
//   BM_PageOpensSearch    the sheet opened as a cashier opens it: two letters typed into the selling page
//                         (29 lines in its cart, the window 1366x768), the page's typing pause, the sheet
//                         made and shown over the page (the page's picture taken and shaded for its
//                         backdrop), its first screenful painted, then Escape; six openings a run. The
//                         longest UI-thread pass from the keys to the first hit row painted: the first
//                         opening in the process (first_open_ms: fresh memory for the pictures, fonts first
//                         used) and the five after it (open_stall_ms, _p50_ms); open_p50_ms from the sheet
//                         shown to its first hit row painted.
//
// Reproduce: taskset -c 0-3 build/default/bench/bench_pos_page_scan (a few minutes).
// Run from a Release-like build (the default preset is RelWithDebInfo, -O2).

#include "support/busy_loops.h"
#include "support/layer_statements.h"
#include "support/pos_bench_shop.h"
#include "support/rounds.h"

#include "core/widgets/shared/search_text_field.h"
#include "features/pos/data/datasources/pos_catalog_local_datasource.h"
#include "features/pos/presentation/pages/pos_page.h"
#include "features/pos/presentation/providers/pos_notifier.h"
#include "features/pos/presentation/widgets/cart_item_row.h"
#include "features/pos/presentation/widgets/pos_cart_panel.h"
#include "features/pos/presentation/widgets/pos_input_bar.h"
#include "features/pos/presentation/widgets/pos_lazy_tiles.h"
#include "features/pos/presentation/widgets/pos_search_modal.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <sys/resource.h>

namespace palvenor {
namespace {

using bench::benchShop;
using bench::await;
using bench::shopBarcode;
using bench::runLoopFor;
using bench::runLoopUntil;
using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// The calling thread's processor time in milliseconds: the work done, whatever the machine's load.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// One key pressed and released on the keyboard: given to the widget's window as the system's own
// event, which the window hands to its focus (event filters and shortcuts apply on the way).
void personKey(QWidget* inWindow, int key, const QString& text) {
    QWindow* window = inWindow->window()->windowHandle();
    if (!window) return;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QSpontaneKeyEvent::setSpontaneous(&press);
    QCoreApplication::instance()->notify(window, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QSpontaneKeyEvent::setSpontaneous(&release);
    QCoreApplication::instance()->notify(window, &release);
}

void personTypes(QWidget* inWindow, const QString& text) {
    for (const QChar ch : text) personKey(inWindow, 0, QString(ch));
}

// A scanner's code: its characters, then Enter.
void scannerTypes(QWidget* inWindow, const QString& code) {
    personTypes(inWindow, code);
    personKey(inWindow, Qt::Key_Return, QStringLiteral("\r"));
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

// Shows the selling page and scans `lines` lines from the popular part of the catalogue (where the
// promotions look) into its cart, emptied first of what an earlier run left; false, the reason
// given to the state, when it cannot.
bool showPageWithLines(PosPage& page, int lines, benchmark::State& state) {
    page.show();
    if (!runLoopUntil([&] { return page.initStarted() && !page.cart()->state().isSubmitting; })) {
        state.SkipWithError("the page did not start its cart");
        return false;
    }
    auto cart = page.cart();
    await(cart->voidSale());
    for (int i = 0; i < lines; ++i) {
        page.inputBar()->field()->clearFocus();
        scannerTypes(&page, shopBarcode(i * 13 % bench::kShopPopular));
        if (!runLoopUntil([&] {
                return !page.isBusy() && cart->state().items.size() == i + 1 && page.cartPanel()->rows().size() == i + 1;
            })) {
            state.SkipWithError("the cart did not take its lines");
            return false;
        }
    }
    return true;
}

void BM_PageScanToRow(benchmark::State& state) {
    const int cartLines = static_cast<int>(state.range(0));
    Container& c = *benchShop().container;
    PosCatalogLocalDatasource& catalog = c.read(posCatalogLocalDatasourceProvider);
    const QString sample = shopBarcode(bench::kShopPopular);
    bench::RawCodeLookup raw([&] { benchmark::DoNotOptimize(await(catalog.findByBarcode(sample))); },
                             {"FROM \"products\"", "\"barcode\" = ?"}, sample);
    if (!raw.ok()) {
        state.SkipWithError(raw.error.toStdString().c_str());
        return;
    }
    PosPage page(c);
    page.resize(1280, 800);
    if (!showPageWithLines(page, cartLines - 1, state)) return;
    auto cart = page.cart();
    const auto linesShown = [&](int n) {
        return !page.isBusy() && cart->state().items.size() == n && page.cartPanel()->rows().size() == n;
    };
    // When the cart published the new line, and when its row was first painted.
    std::optional<Clock::time_point> cartAt;
    std::optional<Clock::time_point> paintedAt;
    PageScanPaintWatch watch([&] {
        if (!paintedAt) paintedAt = Clock::now();
    });
    QObject::connect(cart.get(), &StateHolderBase::changed, &watch, [&] {
        // After the panel's own slot: its rows are those of the new state.
        if (cart->state().items.size() != cartLines || cartAt) return;
        cartAt = Clock::now();
        if (!page.cartPanel()->rows().isEmpty()) page.cartPanel()->rows().last()->installEventFilter(&watch);
    });
    const auto codeOf = [](int n) {
        return shopBarcode(bench::kShopPopular + (n * 7919) % (bench::kShopProducts - bench::kShopPopular));
    };
    const bench::LoadFor load(state, 1);
    std::vector<double> drawMs;
    std::vector<double> settledMs;
    std::vector<double> keysMs;
    std::vector<double> digitsMs;
    std::vector<double> cpuMs;
    std::vector<double> publishMs;
    bool failed = false;
    bench::RoundTimes times;
    for (auto _ : state) {
        // The look-ups of every scan to come, on both connections, before any is timed.
        bench::warmBoth(13 * 25, [&](int n) { raw.timed(codeOf(n)); },
                        [&](int n) { benchmark::DoNotOptimize(await(catalog.findByBarcode(codeOf(n)))); });
        times = bench::inRounds(
            12, 25, [&](int n) { return raw.timed(codeOf(n)); },
            [&](int n) {
                if (failed) return 0.0;
                page.inputBar()->field()->clearFocus();
                cartAt.reset();
                paintedAt.reset();
                const auto start = Clock::now();
                const double cpuStart = threadCpuMs();
                personTypes(&page, codeOf(n));
                digitsMs.push_back(msBetween(start, Clock::now()));
                personKey(&page, Qt::Key_Return, QStringLiteral("\r"));
                keysMs.push_back(msBetween(start, Clock::now()));
                bool cpuTaken = false;
                const bool shown = runLoopUntil([&] {
                    if (paintedAt && !cpuTaken) {
                        cpuMs.push_back(threadCpuMs() - cpuStart);
                        cpuTaken = true;
                    }
                    return linesShown(cartLines) && paintedAt.has_value();
                });
                const auto settled = Clock::now();
                const double ms = msBetween(start, paintedAt.value_or(settled));
                settledMs.push_back(msBetween(start, settled));
                if (cartAt && paintedAt) drawMs.push_back(msBetween(*cartAt, *paintedAt));
                if (cartAt) publishMs.push_back(msBetween(start, *cartAt));
                if (!shown) failed = true;
                await(cart->removeItem(cart->state().itemRowIds.value(cartLines - 1)));  // back to N-1 lines, not timed
                runLoopUntil([&] { return linesShown(cartLines - 1); });
                return ms;
            });
    }
    if (failed) state.SkipWithError("a scan did not show its line");
    bench::reportRounds(state, times);
    state.counters["max_ms"] = bench::quantileOf(times.layer, 1.0);
    state.counters["draw_p50_ms"] = bench::quantileOf(drawMs, 0.5);
    state.counters["draw_p99_ms"] = bench::quantileOf(drawMs, 0.99);
    state.counters["keys_p50_ms"] = bench::quantileOf(keysMs, 0.5);
    // The UI thread's processor time from the keys to the painted row (more or less one pass late).
    state.counters["ui_cpu_p50_ms"] = bench::quantileOf(cpuMs, 0.5);
    state.counters["ui_cpu_p99_ms"] = bench::quantileOf(cpuMs, 0.99);
    state.counters["digits_p50_ms"] = bench::quantileOf(digitsMs, 0.5);
    state.counters["published_p50_ms"] = bench::quantileOf(publishMs, 0.5);
    state.counters["published_p99_ms"] = bench::quantileOf(publishMs, 0.99);
    state.counters["written_p50_ms"] = bench::quantileOf(settledMs, 0.5);
    state.counters["written_p99_ms"] = bench::quantileOf(settledMs, 0.99);
    await(cart->voidSale());
}
BENCHMARK(BM_PageScanToRow)
    ->ArgNames({"lines", "busy"})
    ->ArgsProduct({{30, 100}, {0, bench::kBusyLoops}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The longest uninterrupted UI-thread pass while waiting, and the longest of each kind: the pass
// in which the typing pause ended and the search was committed, the one in which the hits came
// on screen, and the rest (keys, deletions, painting, timers).
struct TypingPasses {
    double longest = 0;
    double commit = 0;
    double hits = 0;
    double other = 0;
    int over16 = 0;
};

// Shows the window the sheet opens over and lets it paint, as the program's window is long painted
// when a cashier opens a sheet.
void showPainted(QWidget& window) {
    window.show();
    runLoopUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); });
    runLoopFor(100);
}

// When the event loop's current pass delivered its first event: the loop sleeps until something
// comes, and from then on the pass is work.
class PassStart : public QObject {
public:
    PassStart() { qApp->installEventFilter(this); }
    std::optional<Clock::time_point> at;

protected:
    bool eventFilter(QObject*, QEvent*) override {
        if (!at) at = Clock::now();
        return false;
    }
};

// One pass of the event loop, asleep until there is something to do as the program's own loop is:
// the UI thread busy without a break from the pass's first event to its end (events, timers,
// layout and painting), so nothing the cashier does meanwhile is seen before it ends. Its
// milliseconds; 0 when the pass only waited.
double onePass() {
    static PassStart* start = new PassStart;
    start->at.reset();
    QTimer tick;  // a pass with nothing to do ends, so the caller's limits are seen
    tick.start(20);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    const auto end = Clock::now();
    return start->at ? std::chrono::duration<double, std::milli>(end - *start->at).count() : 0.0;
}

// Runs the event loop one pass at a time until the sheet is idle.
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
        const double ms = onePass();
        out.longest = std::max(out.longest, ms);
        if (ms > 16) ++out.over16;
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
    showPainted(window);
    std::vector<double> perKey;
    std::vector<double> opening;
    TypingPasses worst;
    bool timedOut = false;
    const bench::LoadFor load(state, 0);
    for (auto _ : state) {
        auto* sheet = new PosSearchModal(c, QString(), bench::kShopStore, &window);
        QElapsedTimer shown;
        shown.start();
        sheet->show();
        const double showing = shown.nsecsElapsed() / 1e6;
        // Opening on no text lists the whole shop.
        opening.push_back(std::max(showing, typingLongestPass(sheet, 60'000, &timedOut).longest));
        SearchTextField* field = sheet->searchField();
        field->setFocus();
        for (const QChar ch : query) {
            QElapsedTimer key;
            key.start();
            personKey(field, 0, QString(ch));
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
    state.counters["key_p50_ms"] = bench::quantileOf(perKey, 0.5);
    state.counters["key_p99_ms"] = bench::quantileOf(perKey, 0.99);
    state.counters["key_max_ms"] = bench::quantileOf(perKey, 1.0);
    // Where the worst keys went: committing the search, showing its hits, everything else.
    state.counters["commit_max_ms"] = worst.commit;
    state.counters["hits_max_ms"] = worst.hits;
    state.counters["other_max_ms"] = worst.other;
    state.counters["open_max_ms"] = bench::quantileOf(opening, 1.0);
}
BENCHMARK(BM_SearchSheetTyping)->ArgName("busy")->Arg(0)->Arg(bench::kBusyLoops)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Notes the first paint of a search row once armed and while `counts` holds (checked at the paint,
// so a paint in the same pass of the event loop as the commit is not missed).
class SearchRowPaintWatch : public QObject {
public:
    std::optional<Clock::time_point> paintedAt;
    // When the sheet's typing pause ended: its single-shot wait fired. A coarse timer may fire a few
    // milliseconds before its interval is over, so the last key + the interval is not that moment.
    std::optional<Clock::time_point> pauseEndedAt;
    bool armed = false;
    std::function<bool()> counts = [] { return true; };

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (armed && event->type() == QEvent::Timer) {
            if (auto* timer = qobject_cast<QTimer*>(watched);
                timer && timer->isSingleShot() && timer->interval() == PosSearchModal::kDebounceMs) {
                pauseEndedAt = Clock::now();
            }
        }
        if (armed && !paintedAt && event->type() == QEvent::Paint &&
            watched->objectName() == QLatin1String("searchRow") && counts()) {
            paintedAt = Clock::now();
        }
        return QObject::eventFilter(watched, event);
    }
};

const QStringList& firstScreenTexts() {
    static const QStringList texts{QStringLiteral("l"),     QStringLiteral("le"),           QStringLiteral("7"),
                                   QStringLiteral("78"),    QStringLiteral("sk"),           QStringLiteral("zq"),
                                   QStringLiteral("leche"), QStringLiteral("leche entera"), QStringLiteral("lacteos")};
    return texts;
}

// The raw first screenful of one text: the statements the layer's first-screenful connection ran
// for it, then the list prices of the rows they gave with the statement the layer ran for those.
struct RawFirstScreen {
    std::shared_ptr<bench::RawConnection> connection;
    std::vector<std::unique_ptr<bench::RawStatement>> rows;  // in the order the layer ran them
    std::unique_ptr<bench::RawStatement> prices;
    QString error;

    RawFirstScreen(PosCatalogLocalDatasource& catalog, const QString& text) {
        const auto seen = bench::LayerStatements::instance().during(
            [&] { benchmark::DoNotOptimize(await(catalog.searchFirst(text, PosSearchModal::kFirstScreenRows))); });
        for (const auto& s : seen) {
            if (s.connection != QLatin1String("firstRows") || !s.sql.startsWith("SELECT")) continue;
            if (!connection) connection = bench::RawConnection::of(s);
            auto st = bench::RawStatement::ofLayer(*connection, s, &error);
            if (!st) return;
            rows.push_back(std::move(st));
        }
        if (const auto p = bench::LayerStatements::find(seen, {"FROM \"price_list_items\""})) {
            auto st = bench::RawStatement::ofLayer(*connection, *p, &error);
            if (!st) return;
            prices = std::move(st);
        }
        if (rows.empty()) error = QStringLiteral("the layer read no first screenful on its connection");
    }
    bool ok() const { return connection && !rows.empty(); }
    double timed() {
        double ms = 0;
        for (auto& st : rows) ms += st->timed();
        if (prices) ms += prices->timed();
        return ms;
    }
};

void BM_SearchSheetFirstScreen(benchmark::State& state) {
    const QString text = firstScreenTexts().value(int(state.range(0)));
    Container& c = *benchShop().container;
    RawFirstScreen raw(c.read(posCatalogLocalDatasourceProvider), text);
    if (!raw.ok()) {
        state.SkipWithError(raw.error.toStdString().c_str());
        return;
    }
    QWidget window;
    window.resize(1366, 768);
    showPainted(window);
    SearchRowPaintWatch watch;
    qApp->installEventFilter(&watch);
    std::vector<double> commitMs;
    std::vector<double> dataMs;
    bool failed = false;
    int hits = 0;
    const bench::LoadFor load(state, 1);
    bench::RoundTimes times;
    for (auto _ : state) {
        times = bench::inRounds(4, 2, [&](int) { return raw.timed(); }, [&](int) {
            if (failed) return 0.0;
            auto* sheet = new PosSearchModal(c, QString(), bench::kShopStore, &window);
            sheet->show();
            // The opening's first screenful; the whole shop goes on being read behind it.
            if (!runLoopUntil([&] { return !sheet->hits().isEmpty(); }, 30'000)) {
                failed = true;
                delete sheet;
                return 0.0;
            }
            watch.paintedAt.reset();
            watch.pauseEndedAt.reset();
            // Only rows painted with the typed text's hits count: the commit empties the old ones.
            watch.counts = [sheet, &text] { return sheet->committedQuery() == text && !sheet->hits().isEmpty(); };
            watch.armed = true;
            sheet->searchField()->setFocus();
            personTypes(sheet->searchField(), text);
            const auto pauseEnd = Clock::now() + std::chrono::milliseconds(PosSearchModal::kDebounceMs);
            // The sheet commits the typed text after its pause and clears the old hits.
            const bool committed = runLoopUntil([&] { return sheet->committedQuery() == text; }, 10'000);
            std::optional<Clock::time_point> dataAt;
            std::optional<Clock::time_point> answeredAt;
            // The first hit row of the text painted, or its answer when it has no hits.
            const bool first = committed && runLoopUntil([&] {
                if (!dataAt && !sheet->hits().isEmpty()) dataAt = Clock::now();
                if (!answeredAt && !sheet->isSearching() && sheet->hits().isEmpty()) answeredAt = Clock::now();
                return watch.paintedAt.has_value() || answeredAt.has_value();
            }, 60'000);
            watch.armed = false;
            const Clock::time_point pauseEndedAt = watch.pauseEndedAt.value_or(pauseEnd);
            commitMs.push_back(msBetween(pauseEnd, pauseEndedAt));
            if (dataAt) dataMs.push_back(msBetween(pauseEndedAt, *dataAt));
            hits = int(sheet->hits().size());
            delete sheet;  // gives up the rest of the list
            QCoreApplication::processEvents();
            if (!first) {
                failed = true;
                return 0.0;
            }
            return msBetween(pauseEndedAt, watch.paintedAt ? *watch.paintedAt : *answeredAt);
        }, false);
    }
    qApp->removeEventFilter(&watch);
    if (failed) state.SkipWithError("the typed text's answer did not come on screen within the bound");
    bench::reportRounds(state, times);
    state.counters["max_ms"] = bench::quantileOf(times.layer, 1.0);
    state.counters["raw_max_ms"] = bench::quantileOf(times.raw, 1.0);
    state.counters["first_hits"] = hits;
    state.counters["commit_p50_ms"] = bench::quantileOf(commitMs, 0.5);
    state.counters["data_p50_ms"] = bench::quantileOf(dataMs, 0.5);
}
BENCHMARK(BM_SearchSheetFirstScreen)
    ->ArgNames({"text", "busy"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, bench::kBusyLoops}})
    ->Args({6, 0})
    ->Args({7, 0})
    ->Args({8, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// With PALVENOR_BENCH_PASSES set, every pass above 16 ms is described on stderr: its processor
// time and context switches (a pass that waited for a core, not one that worked), and the events
// it delivered, each with the time until the next one began (the longest first), so the event that
// held the thread shows at the top.
class LongPassLog : public QObject {
public:
    LongPassLog() : m_on(qEnvironmentVariableIsSet("PALVENOR_BENCH_PASSES")) {
        if (m_on) qApp->installEventFilter(this);
    }
    ~LongPassLog() override {
        if (m_on) qApp->removeEventFilter(this);
    }
    void begin() {
        if (!m_on) return;
        m_events.clear();
        m_cpu = threadCpuMs();
        getrusage(RUSAGE_THREAD, &m_usage);
        m_pass.start();
    }
    void end(double ms) {
        if (!m_on || ms <= 16) return;
        rusage after{};
        getrusage(RUSAGE_THREAD, &after);
        const qint64 endNs = m_pass.nsecsElapsed();
        std::fprintf(stderr, "long pass %.1f ms: cpu %.1f ms, %ld involuntary / %ld voluntary switches, %ld minor / %ld major faults, %zu events\n",
                     ms, threadCpuMs() - m_cpu, after.ru_nivcsw - m_usage.ru_nivcsw, after.ru_nvcsw - m_usage.ru_nvcsw,
                     after.ru_minflt - m_usage.ru_minflt, after.ru_majflt - m_usage.ru_majflt, m_events.size());
        std::vector<std::pair<qint64, QString>> spans;
        qint64 at = 0;
        QString what = QStringLiteral("(pass start)");
        for (const auto& [startNs, name] : m_events) {
            spans.emplace_back(startNs - at, what);
            at = startNs;
            what = name;
        }
        spans.emplace_back(endNs - at, what + QStringLiteral(" (to the pass's end)"));
        std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        for (std::size_t i = 0; i < std::min<std::size_t>(spans.size(), 6); ++i) {
            std::fprintf(stderr, "  %8.2f ms  %s\n", spans[i].first / 1e6, qPrintable(spans[i].second));
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (m_pass.isValid() && m_events.size() < 100'000) {
            QString name = QString::number(int(event->type())) + QLatin1Char(' ') +
                           QString::fromLatin1(watched->metaObject()->className());
            if (!watched->objectName().isEmpty()) name += QLatin1Char(' ') + watched->objectName();
            m_events.emplace_back(m_pass.nsecsElapsed(), std::move(name));
        }
        return false;
    }

private:
    bool m_on;
    QElapsedTimer m_pass;
    double m_cpu = 0;
    rusage m_usage{};
    std::vector<std::pair<qint64, QString>> m_events;
};

// Runs the event loop one pass at a time until `done` holds and then for `afterMs` more; the
// longest pass and the number of passes above 16 ms.
std::pair<double, int> longestPassUntil(const std::function<bool()>& done, int afterMs, int timeoutMs, bool* timedOut) {
    double longest = 0;
    int over = 0;
    LongPassLog log;
    QElapsedTimer total;
    total.start();
    std::optional<qint64> doneAt;
    while (!doneAt || total.elapsed() - *doneAt < afterMs) {
        if (total.elapsed() > timeoutMs) {
            *timedOut = true;
            break;
        }
        log.begin();
        const double ms = onePass();
        log.end(ms);
        longest = std::max(longest, ms);
        if (ms > 16) ++over;
        if (!doneAt && done()) doneAt = total.elapsed();
    }
    return {longest, over};
}

void BM_SearchSheetLongList(benchmark::State& state) {
    static const QStringList texts{QStringLiteral("l"), QStringLiteral("7")};
    const QString text = texts.value(int(state.range(0)));
    Container& c = *benchShop().container;
    QWidget window;
    window.resize(1366, 768);
    showPainted(window);
    const bench::LoadFor load(state, 1);
    std::vector<double> stalls;
    std::vector<double> openStalls;
    int over = 0;
    bool timedOut = false;
    qsizetype hits = 0;
    for (auto _ : state) {
        auto* sheet = new PosSearchModal(c, QString(), bench::kShopStore, &window);
        sheet->show();
        // The whole shop's list fills behind the first screenful.
        openStalls.push_back(
            longestPassUntil([&] { return !sheet->isSearching(); }, 1000, 120'000, &timedOut).first);
        sheet->searchField()->setFocus();
        personTypes(sheet->searchField(), text);
        if (!runLoopUntil([&] { return sheet->committedQuery() == text && !sheet->hits().isEmpty(); }, 30'000)) {
            timedOut = true;
        }
        const auto [longest, n] = longestPassUntil([&] { return !sheet->isSearching(); }, 1000, 120'000, &timedOut);
        stalls.push_back(longest);
        over += n;
        hits = sheet->hits().size();
        delete sheet;
        longestPassUntil([] { return true; }, 500, 10'000, &timedOut);
    }
    if (timedOut) state.SkipWithError("the list did not fill within two minutes");
    state.counters["stall_ms"] = bench::quantileOf(stalls, 1.0);
    state.counters["stall_p50_ms"] = bench::quantileOf(stalls, 0.5);
    state.counters["open_stall_ms"] = bench::quantileOf(openStalls, 1.0);
    state.counters["passes_over_16ms"] = over;
    state.counters["hits"] = double(hits);
}
BENCHMARK(BM_SearchSheetLongList)
    ->ArgNames({"text", "busy"})
    ->ArgsProduct({{0, 1}, {0, bench::kBusyLoops}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// When a search sheet is shown (the page's typing pause over and the sheet made).
class SheetShownWatch : public QObject {
public:
    SheetShownWatch() { qApp->installEventFilter(this); }
    ~SheetShownWatch() override { qApp->removeEventFilter(this); }
    std::optional<Clock::time_point> at;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && !at && qobject_cast<PosSearchModal*>(watched)) at = Clock::now();
        return false;
    }
};

// The sheet opened as a cashier opens it: two letters typed into the selling page (29 lines in its
// cart, the window 1366x768), the page's typing pause, the sheet made and shown over the page (the
// page's picture taken for its backdrop), its first screenful painted; then Escape. Six openings per
// run: the first in the process (fresh memory for the pictures, fonts first used) is first_open_ms,
// the longest UI-thread pass from the keys to the first hit row painted; open_stall_ms/_p50_ms the
// same for the five after it; open_p50_ms from the sheet shown to its first hit row painted.
void BM_PageOpensSearch(benchmark::State& state) {
    Container& c = *benchShop().container;
    PosPage page(c);
    page.resize(1366, 768);
    if (!showPageWithLines(page, 29, state)) return;
    auto cart = page.cart();
    runLoopFor(200);
    const auto openSheet = [&] { return page.window()->findChild<PosSearchModal*>(); };
    const bench::LoadFor load(state, 0);
    std::vector<double> stalls;
    std::vector<double> openMs;
    double first = 0;
    bool failed = false;
    LongPassLog log;
    for (auto _ : state) {
        for (int round = 0; round < 6 && !failed; ++round) {
            std::optional<Clock::time_point> paintedAt;
            PageScanPaintWatch watch([&] {
                if (!paintedAt) paintedAt = Clock::now();
            });
            SheetShownWatch shown;
            page.inputBar()->field()->setFocus();
            personTypes(&page, QStringLiteral("le"));
            double longest = 0;
            QElapsedTimer total;
            total.start();
            while (!paintedAt) {
                if (total.elapsed() > 30'000) {
                    failed = true;
                    break;
                }
                log.begin();
                const double ms = onePass();
                log.end(ms);
                longest = std::max(longest, ms);
                PosSearchModal* sheet = openSheet();
                if (sheet && !sheet->hits().isEmpty() && sheet->resultList()->cellAt(0)) {
                    sheet->resultList()->cellAt(0)->installEventFilter(&watch);
                }
            }
            if (paintedAt && shown.at) openMs.push_back(msBetween(*shown.at, *paintedAt));
            if (round == 0) {
                first = longest;
            } else {
                stalls.push_back(longest);
            }
            if (PosSearchModal* sheet = openSheet()) personKey(sheet, Qt::Key_Escape, QString());
            if (!runLoopUntil([&] { return !openSheet(); }, 10'000)) failed = true;
            runLoopFor(300);
        }
    }
    if (failed) state.SkipWithError("the sheet did not show its hits or did not close");
    state.counters["first_open_ms"] = first;
    state.counters["open_stall_ms"] = bench::quantileOf(stalls, 1.0);
    state.counters["open_stall_p50_ms"] = bench::quantileOf(stalls, 0.5);
    state.counters["open_p50_ms"] = bench::quantileOf(openMs, 0.5);
    await(cart->voidSale());
}
BENCHMARK(BM_PageOpensSearch)
    ->ArgNames({"busy"})
    ->ArgsProduct({{0, bench::kBusyLoops}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
}  // namespace palvenor

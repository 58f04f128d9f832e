// The program's start-up as a person meets it, on the file of a large shop: the program itself
// (offscreen) started in a fresh process on a signed-in, registered terminal whose file holds
// 100,000 products, with the development server running as a process of its own (the start-up
// sync talks to it as it would to the real one).
//
//   BM_StartupToWindow/busy:N  from starting the process to its first usable window: the home page
//                     painted and the event loop free again for keys (the program's own "ventana
//                     lista" line in its log, looked for every millisecond). Quiet (N = 0) and
//                     beside five busy loops (support/busy_loops.h). Each run starts on a fresh copy
//                     of the same file, made before each pass by the program's own start-up sync.
//                     Goal: under 1 s, at both loads.
//
//   BM_StartupToWindowOnDisplay/busy:N  the same start on a real display (an X server the
//                     benchmark starts), timed until the window answers input, beside a bare Qt
//                     window's start on the same display (see that function).
//
// Counters: window_p50_ms and window_max_ms over the runs (the goal's figure); program_max_ms, the
// program's own count from its main to that window; check_max_ms, the check of the file's pages that
// runs beside the start-up (from its "archivo revisado" line); empty_max_ms, the same start on an
// empty folder (the sign-in page), the floor of any start on this machine. Run pinned:
// `taskset -c 4,5 build/default/bench/bench_startup`. Set PALVENOR_BENCH_STARTUP_LOG to a file to
// keep the last run's log on the large file (its timings show where a start spent its time), and
// PALVENOR_BENCH_STARTUP_KEEP to keep the terminal's folders (their path is printed) for a profiler.

#include "support/busy_loops.h"
#include "support/program_home.h"
#include "support/x_display.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace palvenor {
namespace {

constexpr int kStartupProducts = 100'000;
constexpr int kRunBoundMs = 60'000;

// The development server, a signed-in terminal whose file holds the catalogue, and that file's
// copy every run starts from.
struct StartupShop {
    bench::ServerProcess server{kStartupProducts};
    std::shared_ptr<api::AppConfig> config;
    bench::ProgramHome folders;
    QString pristine;
    QString error;
};

// Folds the write-ahead log of `file` into it, so one file is the whole database.
bool foldLog(const QString& file) {
    sqlite3* h = nullptr;
    bool ok = sqlite3_open_v2(file.toUtf8().constData(), &h, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
              sqlite3_exec(h, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(h);
    return ok;
}

// Made for each pass (quiet, loaded), so its server and folders go with it.
std::unique_ptr<StartupShop> makeStartupShop() {
    auto out = std::make_unique<StartupShop>();
    out->config = out->server.start();
    if (!out->config) {
        out->error = QStringLiteral("the development server did not start");
        return out;
    }
    if (const auto error = bench::seedSignedInTerminal(out->folders, out->config)) {
        out->error = QStringLiteral("signing in: ") + *error;
        return out;
    }
    // The program's own start-up sync fills the file, as at a shop.
    QProcess program;
    const bench::ProgramRun run =
        bench::runProgramToHome(out->folders, *out->config, program, kStartupProducts, 1'000);
    bench::stopProgram(program);
    if (!run.error.isEmpty()) {
        out->error = run.error;
        return out;
    }
    out->pristine = out->folders.path("pristine.sqlite");
    if (qEnvironmentVariableIsSet("PALVENOR_BENCH_STARTUP_KEEP")) {
        out->folders.dir.setAutoRemove(false);
        std::fprintf(stderr, "terminal folders kept: %s\n", qPrintable(out->folders.dir.path()));
    }
    if (!foldLog(out->folders.database()) || !QFile::copy(out->folders.database(), out->pristine)) {
        out->error = QStringLiteral("the filled file could not be copied");
    }
    return out;
}

// Puts the pristine copy back into the terminal's file. In place: the file keeps its inode, which the
// program keeps as part of the installation's seat (a file with another one is a copied installation,
// which is asked to register again).
bool restoreFile(const StartupShop& shop) {
    const QString file = shop.folders.database();
    for (const char* suffix : {"-wal", "-shm"}) QFile::remove(file + QString::fromLatin1(suffix));
    QFile from(shop.pristine);
    QFile to(file);
    if (!from.open(QIODevice::ReadOnly) || !to.open(QIODevice::ReadWrite | QIODevice::Truncate)) return false;
    while (!from.atEnd()) {
        const QByteArray chunk = from.read(1 << 20);
        if (chunk.isEmpty() || to.write(chunk) != chunk.size()) return false;
    }
    return to.flush();
}

// The log line's text after `marker`, or empty while there is none.
QString logLineAfter(const QString& log, const QString& marker) {
    const qsizetype at = log.indexOf(marker);
    if (at < 0) return {};
    const qsizetype end = log.indexOf(QLatin1Char('\n'), at);
    return log.mid(at + marker.size(), end < 0 ? -1 : end - at - marker.size());
}

// The first number of `text` in parentheses ("(123 ms ...)"); -1 without one.
double msIn(const QString& text) {
    static const QRegularExpression number(QStringLiteral("\\((\\d+) ms"));
    const auto m = number.match(text);
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

struct StartRun {
    double windowMs = -1;   // process start to the line seen (on a display: to the window's answer)
    double readyMs = -1;    // process start to the line seen
    double mappedMs = -1;   // on a display: process start to its first top-level window mapped
    double programMs = -1;  // the program's own count
    double checkMs = -1;    // the pages' check beside the start-up
    QString location;
    QString error;
};

// The display a start runs on: none is offscreen; otherwise an X server and the watch over it.
struct OnDisplay {
    const bench::XServer* server = nullptr;
    bench::XWatch* watch = nullptr;
};

// The environment of a start on `display`: Qt's X platform on that server.
QProcessEnvironment onDisplay(QProcessEnvironment env, const OnDisplay& display) {
    if (!display.server) return env;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), display.server->display());
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

// On a display, the window answers input once a ping sent after `readyMs` (or after its first
// window was mapped, when there is no line to wait for) is answered: one step of the watch; true
// when it was answered, its time in *answeredMs.
bool answeredAfter(const OnDisplay& display, double nowMs, std::optional<uint32_t>* ping, double* answeredMs) {
    display.watch->poll(nowMs);
    if (!*ping) *ping = display.watch->ping();
    if (!*ping) return false;
    if (const auto at = display.watch->answeredMs(**ping)) {
        *answeredMs = *at;
        return true;
    }
    return false;
}

// Starts the program on `folders` and watches its log until its first usable window (and, when
// `waitCheck`, until its file's check ended as well); then ends it. On a display the window must
// also answer a ping sent after that line.
StartRun startOnce(const bench::ProgramHome& folders, const api::AppConfig& config, bool waitCheck,
                   const OnDisplay& display = {}) {
    StartRun out;
    const QString logFile = bench::ProgramHome::logFileIn(folders.support());
    QDir(QFileInfo(logFile).absolutePath()).removeRecursively();
    QFile::remove(folders.marker());
    QProcess program;
    program.setProcessEnvironment(onDisplay(folders.environment(config), display));
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    if (display.watch) display.watch->reset();
    std::optional<uint32_t> ping;
    QElapsedTimer clock;
    clock.start();
    program.start(QStringLiteral(PALVENOR_PROGRAM), QStringList{});
    const QString readyMarker = QStringLiteral("ventana lista: ");
    const QString checkMarker = QStringLiteral("archivo revisado: ");
    QString log;
    while (clock.elapsed() < kRunBoundMs) {
        const double now = clock.nsecsElapsed() / 1e6;
        QFile f(logFile);
        log = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        const QString ready = logLineAfter(log, readyMarker);
        if (!ready.isEmpty() && out.readyMs < 0) {
            out.readyMs = now;
            out.programMs = msIn(ready);
            out.location = ready.section(QLatin1Char(' '), 0, 0);
            if (!display.watch) out.windowMs = now;
        }
        if (display.watch && out.readyMs >= 0 && out.windowMs < 0) {
            double answered = -1;
            if (answeredAfter(display, now, &ping, &answered)) out.windowMs = answered;
        } else if (display.watch) {
            display.watch->poll(now);
        }
        const QString check = logLineAfter(log, checkMarker);
        if (!check.isEmpty()) out.checkMs = msIn(check);
        if (out.windowMs >= 0 && (!waitCheck || out.checkMs >= 0)) break;
        if (program.waitForFinished(1)) break;  // also the millisecond between looks
    }
    if (display.watch) out.mappedMs = display.watch->firstMappedMs().value_or(-1);
    if (program.state() == QProcess::NotRunning) out.error = QStringLiteral("the program ended on its own");
    if (out.windowMs < 0 && out.error.isEmpty()) out.error = QStringLiteral("no usable window within a minute");
    bench::stopProgram(program);
    if (const QByteArray keep = qgetenv("PALVENOR_BENCH_STARTUP_LOG"); waitCheck && !keep.isEmpty()) {
        QFile::remove(QString::fromLocal8Bit(keep));
        QFile::copy(logFile, QString::fromLocal8Bit(keep));
    }
    return out;
}

void BM_StartupToWindow(benchmark::State& state) {
    const std::unique_ptr<StartupShop> made = makeStartupShop();
    StartupShop& shop = *made;
    if (!shop.error.isEmpty()) {
        state.SkipWithError(shop.error.toStdString().c_str());
        return;
    }
    const bench::LoadFor load(state, 0);  // the loops run beside the program
    std::vector<double> window;
    double program = 0;
    double check = 0;
    double empty = 0;
    for (auto _ : state) {
        if (!restoreFile(shop)) {
            state.SkipWithError("the file could not be copied");
            break;
        }
        const StartRun run = startOnce(shop.folders, *shop.config, true);
        if (!run.error.isEmpty() || run.location != QLatin1String("/home")) {
            state.SkipWithError(
                (run.error.isEmpty() ? QStringLiteral("the first window was ") + run.location : run.error).toStdString().c_str());
            break;
        }
        window.push_back(run.windowMs);
        program = std::max(program, run.programMs);
        check = std::max(check, run.checkMs);
        // The floor: the same program on an empty folder, to its sign-in page.
        const bench::ProgramHome bare;
        const StartRun floor = startOnce(bare, *shop.config, false);
        if (!floor.error.isEmpty()) {
            state.SkipWithError(("empty folder: " + floor.error).toStdString().c_str());
            break;
        }
        empty = std::max(empty, floor.windowMs);
    }
    std::sort(window.begin(), window.end());
    if (!window.empty()) {
        state.counters["window_p50_ms"] = window[window.size() / 2];
        state.counters["window_max_ms"] = window.back();
    }
    state.counters["program_max_ms"] = program;
    state.counters["check_max_ms"] = check;
    state.counters["empty_max_ms"] = empty;
}
BENCHMARK(BM_StartupToWindow)->ArgName("busy")->Arg(0)->Arg(bench::kBusyLoops)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A bare Qt window started on the display: process start to its window mapped and answering a ping.
StartRun startBareWindow(const OnDisplay& display) {
    StartRun out;
    QProcess bare;
    bare.setProcessEnvironment(onDisplay(QProcessEnvironment::systemEnvironment(), display));
    bare.setProcessChannelMode(QProcess::ForwardedChannels);
    display.watch->reset();
    std::optional<uint32_t> ping;
    QElapsedTimer clock;
    clock.start();
    bare.start(QStringLiteral(PALVENOR_BARE_WINDOW), QStringList{});
    while (clock.elapsed() < kRunBoundMs && out.windowMs < 0) {
        double answered = -1;
        if (answeredAfter(display, clock.nsecsElapsed() / 1e6, &ping, &answered)) out.windowMs = answered;
        if (bare.waitForFinished(1)) break;
    }
    out.mappedMs = display.watch->firstMappedMs().value_or(-1);
    if (out.windowMs < 0) out.error = QStringLiteral("the bare window did not answer within a minute");
    bench::stopProgram(bare);
    return out;
}

double p50Of(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double maxOf(const std::vector<double>& v) { return v.empty() ? -1 : *std::max_element(v.begin(), v.end()); }

// The same start on a real display: an X server of the benchmark's own, started before the pass
// (as a shop's display runs before the program), the program on Qt's X platform. Timed until the
// window answers input: a ping (support/x_display.h) sent once the program logged its usable
// window, answered by its event loop. Beside each start, a bare Qt window's start on the same
// display (bench_bare_window), the floor of any Qt program there. Goals: under 1 s beside five
// busy loops, within 2x the bare window's start quiet.
void BM_StartupToWindowOnDisplay(benchmark::State& state) {
    const std::unique_ptr<StartupShop> made = makeStartupShop();
    StartupShop& shop = *made;
    if (!shop.error.isEmpty()) {
        state.SkipWithError(shop.error.toStdString().c_str());
        return;
    }
    bench::XServer server;
    QString why;
    if (!server.start(&why)) {
        state.SkipWithError(why.toStdString().c_str());
        return;
    }
    bench::XWatch watch(server.display());
    if (!watch.ok()) {
        state.SkipWithError("the X server does not answer its watch");
        return;
    }
    const OnDisplay display{&server, &watch};
    const bench::LoadFor load(state, 0);  // the loops run beside the program, the X server and the bare window
    std::vector<double> window, ready, mapped, program, bare, bareMapped;
    for (auto _ : state) {
        if (!restoreFile(shop)) {
            state.SkipWithError("the file could not be copied");
            break;
        }
        const StartRun run = startOnce(shop.folders, *shop.config, false, display);
        if (!run.error.isEmpty() || run.location != QLatin1String("/home")) {
            state.SkipWithError(
                (run.error.isEmpty() ? QStringLiteral("the first window was ") + run.location : run.error).toStdString().c_str());
            break;
        }
        window.push_back(run.windowMs);
        ready.push_back(run.readyMs);
        mapped.push_back(run.mappedMs);
        program.push_back(run.programMs);
        const StartRun floor = startBareWindow(display);
        if (!floor.error.isEmpty()) {
            state.SkipWithError(floor.error.toStdString().c_str());
            break;
        }
        bare.push_back(floor.windowMs);
        bareMapped.push_back(floor.mappedMs);
    }
    state.counters["window_p50_ms"] = p50Of(window);
    state.counters["window_max_ms"] = maxOf(window);
    // Where the time went: before main (the process made, libraries loaded), main to the window
    // mapped, mapped to the home page painted (the line), the line to the answer.
    state.counters["before_main_p50_ms"] = p50Of(window) >= 0 ? p50Of(ready) - p50Of(program) : -1;
    state.counters["mapped_p50_ms"] = p50Of(mapped);
    state.counters["ready_p50_ms"] = p50Of(ready);
    state.counters["program_p50_ms"] = p50Of(program);
    state.counters["bare_p50_ms"] = p50Of(bare);
    state.counters["bare_max_ms"] = maxOf(bare);
    state.counters["bare_mapped_p50_ms"] = p50Of(bareMapped);
    state.counters["x_bare_p50"] = p50Of(bare) > 0 ? p50Of(window) / p50Of(bare) : 0;
}
BENCHMARK(BM_StartupToWindowOnDisplay)->ArgName("busy")->Arg(0)->Arg(bench::kBusyLoops)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace palvenor

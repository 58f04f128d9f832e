// The one main of every benchmark program: an application object first, since live queries and
// call results come back through this thread's event loop and tickets draw with Qt's fonts, and the pickers'
// sheets are widgets. The application is the program's own, with its style, fonts and light theme set
// before the first widget, so a view draws here as it draws in the program (its style sheet decides
// how scroll bars, panels and fields are painted).
//
// No benchmark can hang: a watchdog ends the program when one runs longer than the bound
// (PALVENOR_BENCH_BOUND_S, 900 s by default) after the previous one reported, naming the last
// one that finished, so a run on a shared machine ends with an exit code instead of never.
#include "core/diagnostics/error_capture.h"
#include "core/theme/app_theme.h"
#include "core/theme/theme_provider.h"
#include "platform/heap_release.h"
#include "platform/system_fonts.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using WatchClock = std::chrono::steady_clock;

struct Watchdog {
    std::atomic<long long> lastFed{WatchClock::now().time_since_epoch().count()};
    std::mutex mutex;
    std::string lastName = "(ninguno)";

    void feed(const std::string& finished) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!finished.empty()) lastName = finished;
        }
        lastFed = WatchClock::now().time_since_epoch().count();
    }
    void watch(int boundSeconds) {
        std::thread([this, boundSeconds] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                const auto since = WatchClock::now() - WatchClock::time_point(WatchClock::duration(lastFed.load()));
                if (since > std::chrono::seconds(boundSeconds)) {
                    std::lock_guard<std::mutex> lock(mutex);
                    std::fprintf(stderr, "benchmark bound of %d s exceeded; the last one that finished: %s\n",
                                 boundSeconds, lastName.c_str());
                    std::fflush(stdout);
                    std::_Exit(124);
                }
            }
        }).detach();
    }
};

// The chosen output format, fed on every report.
template <class Base>
class FedReporter : public Base {
public:
    explicit FedReporter(Watchdog& dog) : m_dog(dog) {}
    bool ReportContext(const benchmark::BenchmarkReporter::Context& context) override {
        m_dog.feed({});
        return Base::ReportContext(context);
    }
    void ReportRuns(const std::vector<benchmark::BenchmarkReporter::Run>& runs) override {
        Base::ReportRuns(runs);
        m_dog.feed(runs.empty() ? std::string() : runs.back().benchmark_name());
    }

private:
    Watchdog& m_dog;
};

std::unique_ptr<benchmark::BenchmarkReporter> fedReporter(Watchdog& dog, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--benchmark_format=json") == 0) return std::make_unique<FedReporter<benchmark::JSONReporter>>(dog);
        // The library marks its CSV form as going away; while it ships it, a run can still ask for it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        if (std::strcmp(argv[i], "--benchmark_format=csv") == 0) return std::make_unique<FedReporter<benchmark::CSVReporter>>(dog);
#pragma GCC diagnostic pop
    }
    return std::make_unique<FedReporter<benchmark::ConsoleReporter>>(dog);
}

}  // namespace

int main(int argc, char** argv) {
    palvenor::keepFreedHeapForReuse();  // as the program does at start
    palvenor::leaveOutWebFontFiles();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    palvenor::PalvenorApplication app(argc, argv);  // the pickers' sheets are widgets
    QCoreApplication::setApplicationName(QStringLiteral("PalvenorBench"));
    palvenor::applyTheme(app, palvenor::AppTheme::light());
    static Watchdog dog;
    bool ok = false;
    const int bound = qEnvironmentVariableIntValue("PALVENOR_BENCH_BOUND_S", &ok);
    dog.watch(ok && bound > 0 ? bound : 900);
    auto reporter = fedReporter(dog, argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks(reporter.get());
    benchmark::Shutdown();
    return 0;
}

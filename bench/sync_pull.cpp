// The products pull of a fresh terminal at the size of a large shop: 100,000 generated products
// served by the development server in-process over loopback TLS, pulled through the sync runner
// into an empty database.
//
//   BM_ProductsPull   one full pull, from the request to the last row and pack stored
//   BM_ProductsPullClientMemory  the same pull from the development server run as a process of its
//                     own, so the resident memory is the terminal's alone: rss_before_mb (signed
//                     in, empty file), rss_pulled_mb (the pull just ended) and rss_idle_mb (after
//                     three idle seconds; goal: under 150 MB), sqlite_heap_mb (SQLite's own heap
//                     then: page caches and statements) and rss_after_trim_mb (after handing the
//                     C library's freed heap back: how much of the idle figure was only that)
//
// Counters: products stored; ui_gap_ms, the longest time the event loop went without running a
// 1 ms timer during the pull (how long the UI thread was blocked at worst; the goal is 16 ms, one
// frame); and ui_gaps_over_16ms, how many such gaps the pull caused (on a loaded machine a few are
// the scheduler's, not the pull's).

#include "app/service_wiring.h"
#include "auth.pb.h"
#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/app_config.h"
#include "core/grpc/clients/auth_client.h"
#include "core/grpc/grpc_providers.h"
#include "core/services/preferences.h"
#include "database/app_database.h"
#include "database/daos/products_dao.h"
#include "database/database_provider.h"
#include "dev_server.h"
#include "features/auth/domain/session_notifier.h"
#include "features/sync/sync_engine.h"
#include "platform/data_protection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace palvenor {
namespace {

constexpr int kProducts = 100'000;

struct Server {
    QTemporaryDir dir;
    std::unique_ptr<devserver::DevServer> server;
    std::string token;
    std::string orgId;
};

template <class T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::optional<T>* out) {
    out->emplace(co_await task);
}
template <class T>
T await(QCoro::Task<T>&& task) {
    std::optional<T> out;
    QCoro::waitFor(capture(std::move(task), &out));
    return std::move(*out);
}

Server& server() {
    static Server* s = [] {
        auto* out = new Server;
        devserver::DevServerOptions options;
        options.folder = out->dir.filePath(QStringLiteral("devserver"));
        options.apiKey = QStringLiteral("bench-api-key");
        options.console = [](const QString&) {};
        options.generatedProducts = kProducts;
        out->server = std::make_unique<devserver::DevServer>(std::move(options));
        out->server->start();
        return out;
    }();
    return *s;
}

std::shared_ptr<api::AppConfig> configFor(Server& s) {
    auto config = std::make_shared<api::AppConfig>();
    config->coreHost = QStringLiteral("127.0.0.1");
    config->apiKey = QStringLiteral("bench-api-key");
    config->port = s.server->port();
    config->caFile = s.server->caFile();
    return config;
}

// A fresh terminal: its own folder, database and preferences, signed in as the demo admin.
struct Terminal {
    QTemporaryDir dir;
    Container c;
    QString orgId;
};

std::unique_ptr<Terminal> freshTerminal(std::shared_ptr<api::AppConfig> config, std::string* token, std::string* orgId);

std::unique_ptr<Terminal> freshTerminal(Server& s) { return freshTerminal(configFor(s), &s.token, &s.orgId); }

std::unique_ptr<Terminal> freshTerminal(std::shared_ptr<api::AppConfig> config, std::string* token, std::string* orgId) {
    auto t = std::make_unique<Terminal>();
    const QString keyFile = t->dir.filePath(QStringLiteral("protection.key"));
    t->c.overrideWith(dataProtectionProvider, [keyFile](Container&) {
        return std::make_shared<DataProtection>(std::make_shared<FileProtectionKeyStore>(keyFile));
    });
    t->c.overrideWithValue(preferencesProvider,
                           std::make_shared<Preferences>(t->dir.filePath(QStringLiteral("preferences.ini"))));
    t->c.overrideWithValue(appDatabaseProvider,
                           std::make_shared<AppDatabase>(t->dir.filePath(QStringLiteral("bench.sqlite"))));
    t->c.overrideWithValue(api::appConfigProvider, config);
    wireFeatureServices(t->c);
    if (token->empty()) {
        api::AuthServiceClient auth(t->c.read(api::grpcChannelProvider), api::ApiKeyInterceptor::create(t->c));
        auth::SignInRequest request;
        request.set_username("admin");
        request.set_password("aromos-admin-2026");
        const auto reply = await(auth.signIn(request));
        *token = reply.sessiontoken();
        *orgId = reply.orgid();
    }
    t->orgId = QString::fromStdString(*orgId);
    QCoro::waitFor(t->c.read(sessionProvider)
                       .save(std::make_shared<const AuthSession>(t->orgId, QString::fromStdString(*token),
                                                                 QStringLiteral("u"), QStringLiteral("Carolina"),
                                                                 QStringLiteral("admin@losaromos.cl"),
                                                                 QStringLiteral("admin"), QStringList{}, QStringList{})));
    return t;
}

void BM_ProductsPull(benchmark::State& state) {
    Server& s = server();
    qint64 stored = 0;
    qint64 worstGap = 0;
    qint64 longGaps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto terminal = freshTerminal(s);
        QElapsedTimer sinceTick;
        qint64 gap = 0;
        qint64 over = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 g = sinceTick.restart();
            if (g > 16) ++over;
            gap = std::max(gap, g);
        });
        state.ResumeTiming();
        sinceTick.start();
        ticker.start();
        const auto outcome = await(syncEngine(terminal->c).runEntity(QStringLiteral("products"), terminal->orgId));
        ticker.stop();
        state.PauseTiming();
        if (!outcome || !outcome->ok()) {
            state.SkipWithError(outcome && outcome->error ? outcome->error->toStdString().c_str() : "no outcome");
            break;
        }
        stored = await(terminal->c.read(appDatabaseProvider).dao<ProductsDao>().countByOrg(terminal->orgId));
        worstGap = std::max(worstGap, gap);
        longGaps = std::max(longGaps, over);
        terminal.reset();
        state.ResumeTiming();
    }
    state.counters["products"] = double(stored);
    state.counters["ui_gap_ms"] = double(worstGap);
    state.counters["ui_gaps_over_16ms"] = double(longGaps);
}
BENCHMARK(BM_ProductsPull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

double pullRssMb() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096.0 / (1024.0 * 1024.0) : 0;
}

void pullIdle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void BM_ProductsPullClientMemory(benchmark::State& state) {
    QTemporaryDir dir;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PALVENOR_DEVSERVER_API_KEY"), QStringLiteral("bench-api-key"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(PALVENOR_DEVSERVER_BIN),
                  {QStringLiteral("--dir"), dir.path(), QStringLiteral("--port"), QStringLiteral("0"),
                   QStringLiteral("--notify-every"), QStringLiteral("0"), QStringLiteral("--generated-products"),
                   QString::number(kProducts)});
    QFile portFile(dir.filePath(QStringLiteral("port")));
    QElapsedTimer waited;
    waited.start();
    while (!portFile.exists() && waited.elapsed() < 300'000 && process.state() != QProcess::NotRunning) pullIdle(100);
    if (!portFile.open(QIODevice::ReadOnly)) {
        state.SkipWithError("the development server did not start");
        return;
    }
    auto config = std::make_shared<api::AppConfig>();
    config->coreHost = QStringLiteral("127.0.0.1");
    config->apiKey = QStringLiteral("bench-api-key");
    config->port = portFile.readAll().trimmed().toInt();
    config->caFile = dir.filePath(QStringLiteral("ca.pem"));
    std::string token;
    std::string orgId;
    double before = 0;
    double pulled = 0;
    double idle = 0;
    double sqliteMb = 0;
    double trimmed = 0;
    qint64 stored = 0;
    for (auto _ : state) {
        auto terminal = freshTerminal(config, &token, &orgId);
        pullIdle(200);
        before = pullRssMb();
        const auto outcome = await(syncEngine(terminal->c).runEntity(QStringLiteral("products"), terminal->orgId));
        if (!outcome || !outcome->ok()) {
            state.SkipWithError(outcome && outcome->error ? outcome->error->toStdString().c_str() : "no outcome");
            break;
        }
        pulled = pullRssMb();
        pullIdle(3000);
        idle = pullRssMb();
        sqliteMb = double(sqlite3_memory_used()) / (1024.0 * 1024.0);
#ifdef __GLIBC__
        // What of the idle figure is heap the C library keeps after it was freed.
        malloc_trim(0);
        trimmed = pullRssMb();
#endif
        stored = await(terminal->c.read(appDatabaseProvider).dao<ProductsDao>().countByOrg(terminal->orgId));
    }
    process.terminate();
    process.waitForFinished(10'000);
    state.counters["products"] = double(stored);
    state.counters["rss_before_mb"] = before;
    state.counters["rss_pulled_mb"] = pulled;
    state.counters["rss_idle_mb"] = idle;
    state.counters["sqlite_heap_mb"] = sqliteMb;
    state.counters["rss_after_trim_mb"] = trimmed;
}
BENCHMARK(BM_ProductsPullClientMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace palvenor

#pragma once

// The program itself run as a person's machine runs it: the development server as a process of its
// own, a user's folders (home, data, settings, runtime) inside a temporary one, signed in and with
// the terminal registered, then the program started on them. Only for benchmarks that name
// PALVENOR_DEVSERVER_BIN and PALVENOR_PROGRAM (see bench/CMakeLists.txt).

#include "app/service_wiring.h"
#include "auth.pb.h"
#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/app_config.h"
#include "core/grpc/clients/auth_client.h"
#include "core/grpc/clients/device_client.h"
#include "core/grpc/grpc_providers.h"
#include "core/services/preferences.h"
#include "database/app_database.h"
#include "database/database_provider.h"
#include "features/auth/domain/session_notifier.h"
#include "features/device/domain/device_info_provider.h"
#include "platform/data_protection.h"
#include "bench_await.h"
#include "event_wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <sqlite3.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <optional>
#include <vector>

namespace palvenor::bench {

// The online cores this process may not run on (another machine's, for a server that should not
// share the measured cores); empty when it may run on all of them.
inline std::vector<int> coresApart() {
    cpu_set_t own;
    CPU_ZERO(&own);
    if (sched_getaffinity(0, sizeof own, &own) != 0) return {};
    std::vector<int> out;
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    for (int core = 0; core < online && core < CPU_SETSIZE; ++core) {
        if (!CPU_ISSET(core, &own)) out.push_back(core);
    }
    return out;
}

// The event loop run for `ms`, asleep between events.
inline void pullIdle(int ms) { runLoopFor(ms); }

// The development server as a process of its own, so a memory figure is the terminal's alone,
// serving `products` generated products.
struct ServerProcess {
    explicit ServerProcess(int products) : products(products) {}

    int products;
    QTemporaryDir dir;
    QProcess process;
    // The cores the server runs on; empty: the caller's own.
    std::vector<int> cores;

    ~ServerProcess() {
        process.terminate();
        if (!process.waitForFinished(10'000)) {
            process.kill();
            process.waitForFinished(5'000);
        }
    }

    // The configuration that reaches it; null when it did not start within five minutes.
    std::shared_ptr<api::AppConfig> start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PALVENOR_DEVSERVER_API_KEY"), QStringLiteral("bench-api-key"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Ends with the benchmark program, even one that keeps its server to its exit.
        process.setChildProcessModifier([cores = cores] {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (cores.empty()) return;
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int core : cores) CPU_SET(core, &set);
            sched_setaffinity(0, sizeof set, &set);
        });
        process.start(QStringLiteral(PALVENOR_DEVSERVER_BIN),
                      {QStringLiteral("--dir"), dir.path(), QStringLiteral("--port"), QStringLiteral("0"),
                       QStringLiteral("--notify-every"), QStringLiteral("0"), QStringLiteral("--generated-products"),
                       QString::number(products)});
        QFile portFile(dir.filePath(QStringLiteral("port")));
        QElapsedTimer waited;
        waited.start();
        while (!portFile.exists() && waited.elapsed() < 300'000 && process.state() != QProcess::NotRunning) {
            pullIdle(100);
        }
        if (!portFile.open(QIODevice::ReadOnly)) return nullptr;
        auto config = std::make_shared<api::AppConfig>();
        config->coreHost = QStringLiteral("127.0.0.1");
        config->apiKey = QStringLiteral("bench-api-key");
        config->port = portFile.readAll().trimmed().toInt();
        config->caFile = dir.filePath(QStringLiteral("ca.pem"));
        return config;
    }
};


// A memory figure of a process ("VmRSS:", resident now; "VmHWM:", the most it was resident), in MB.
inline double processStatusMb(qint64 pid, const char* field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    const QByteArray name(field);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name)) return line.mid(name.size()).simplified().split(' ').front().toDouble() / 1024.0;
    }
    return 0;
}

// Resident memory of another process.
inline double processRssMb(qint64 pid) { return processStatusMb(pid, "VmRSS:"); }

// This process's peak resident memory starts again from what it holds now.
inline void resetPeakRss() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}


// The first column of the first row of `sql` in `file`, read as another program would; -1 while
// it cannot be read.
inline qint64 readNumber(const QString& file, const char* sql) {
    if (!QFile::exists(file)) return -1;
    sqlite3* h = nullptr;
    qint64 out = -1;
    if (sqlite3_open_v2(file.toUtf8().constData(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(h, 1000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
            out = sqlite3_column_int64(st, 0);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return out;
}


// A user's folders for the program (home, data, settings, runtime), inside a temporary one.
struct ProgramHome {
    QTemporaryDir dir;

    QString path(const char* sub) const { return dir.filePath(QString::fromLatin1(sub)); }
    QString support() const { return path("data/Palvenor"); }
    QString settings() const { return path("config/Palvenor/palvenor.ini"); }
    QString database() const { return path("Documents/morvane_db.sqlite"); }
    QString marker() const { return support() + QStringLiteral("/boot.marker"); }
    static QString logFileIn(const QString& support) { return support + QStringLiteral("/logs/kovira.log"); }

    QProcessEnvironment environment(const api::AppConfig& config) const {
        QDir().mkpath(path("run"));
        QFile::setPermissions(path("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("run"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));  // the key file, not a keyring
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("PALVENOR_API_HOST"), config.coreHost);
        env.insert(QStringLiteral("PALVENOR_SYNC_HOST"), config.coreHost);
        env.insert(QStringLiteral("PALVENOR_API_PORT"), QString::number(config.port));
        env.insert(QStringLiteral("PALVENOR_API_KEY"), config.apiKey);
        env.insert(QStringLiteral("PALVENOR_API_CA_FILE"), config.caFile);
        env.remove(QStringLiteral("PALVENOR_UPDATE_FEED_URL"));
        return env;
    }
};

// What signing in and registering the terminal leave in the user's folders: the session (its token
// wrapped under the user's key file), the device record in the terminal's file (which holds nothing
// else yet) and its copy in the settings. The program then starts signed in on that file and runs
// its start-up sync. A registered terminal without its file is one whose file was lost: the program
// refuses to open there.
inline std::optional<QString> seedSignedInTerminal(const ProgramHome& home, std::shared_ptr<api::AppConfig> config) {
    QDir().mkpath(home.support());
    QDir().mkpath(QFileInfo(home.database()).absolutePath());
    Container c;
    const QString keyFile = home.support() + QStringLiteral("/data_protection.key");
    c.overrideWith(dataProtectionProvider, [keyFile](Container&) {
        return std::make_shared<DataProtection>(std::make_shared<FileProtectionKeyStore>(keyFile));
    });
    c.overrideWithValue(preferencesProvider, std::make_shared<Preferences>(home.settings()));
    c.overrideWithValue(appDatabaseProvider, std::make_shared<AppDatabase>(home.database()));
    c.overrideWithValue(api::appConfigProvider, config);
    wireFeatureServices(c);
    try {
        auto& channel = c.read(api::grpcChannelProvider);
        auto interceptor = api::ApiKeyInterceptor::create(c);
        auth::SignInRequest signIn;
        signIn.set_username("admin");
        signIn.set_password("aromos-admin-2026");
        const auto session = await(api::AuthServiceClient(channel, interceptor).signIn(signIn));
        QCoro::waitFor(c.read(sessionProvider)
                           .save(std::make_shared<const AuthSession>(
                               QString::fromStdString(session.orgid()), QString::fromStdString(session.sessiontoken()),
                               QString::fromStdString(session.userid()), QStringLiteral("Carolina"),
                               QStringLiteral("admin@losaromos.cl"), QStringLiteral("admin"), QStringList{},
                               QStringList{})));
        device::RegisterDeviceRequest reg;
        reg.set_storeid("0f9ee7de-8df8-4ba8-90f1-47414ca21aea");  // the demo organisation's first shop
        reg.set_name("Caja 1");
        reg.set_certfingerprint(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
        reg.set_os("linux");
        const auto registered = await(api::DeviceServiceClient(channel, interceptor).registerDevice(reg));
        DeviceInfoEntity device;
        device.id = QString::fromStdString(registered.id());
        device.storeId = QString::fromStdString(reg.storeid());
        device.name = QStringLiteral("Caja 1");
        device.certFingerprint = QString::fromStdString(registered.certfingerprint());
        device.createdAt = QString::fromStdString(registered.createdat());
        device.os = QStringLiteral("linux");
        QCoro::waitFor(c.read(deviceInfoProvider).save(device));
        c.read(appDatabaseProvider).close();
        return std::nullopt;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

// Runs the event loop until `done` holds or `ms` passed; whether it held.
template <class F>
inline bool waitFor(F done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        pullIdle(250);
    }
    return true;
}

// The program started on `home`, on the home page once its catalogue holds `products` and its
// start-up marked done; its resident memory after `idleMs` more, or an error.
struct ProgramRun {
    double rssMb = 0;
    double peakMb = 0;  // the most it held on the way (its start-up sync's pull)
    QString error;
};
inline ProgramRun runProgramToHome(const ProgramHome& home, const api::AppConfig& config, QProcess& program, int products,
                                   int idleMs) {
    ProgramRun out;
    QFile::remove(home.marker());
    program.setProcessEnvironment(home.environment(config));
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(PALVENOR_PROGRAM), QStringList{});
    if (!program.waitForStarted(30'000)) {
        out.error = QStringLiteral("the program did not start");
        return out;
    }
    const QString file = home.database();
    const bool ready = waitFor(
        [&] {
            if (program.state() == QProcess::NotRunning) return true;
            QFile marker(home.marker());
            const bool started = marker.open(QIODevice::ReadOnly) && marker.readAll().startsWith("ok");
            return started && readNumber(file, "SELECT COUNT(*) FROM products") >= products &&
                   readNumber(file, "SELECT COUNT(*) FROM app_status WHERE code = 'PRODUCT_SYNC_STATUS'") == 1;
        },
        600'000);
    if (program.state() == QProcess::NotRunning) {
        out.error = QStringLiteral("the program ended on its own");
        return out;
    }
    if (!ready) {
        out.error = QStringLiteral("the program did not reach the home page with its catalogue within 10 minutes");
        return out;
    }
    pullIdle(idleMs);
    out.rssMb = processRssMb(program.processId());
    out.peakMb = processStatusMb(program.processId(), "VmHWM:");
    return out;
}

inline void stopProgram(QProcess& program) {
    if (program.state() == QProcess::NotRunning) return;
    program.terminate();
    if (!program.waitForFinished(20'000)) {
        program.kill();
        program.waitForFinished(5'000);
    }
}


}  // namespace palvenor::bench

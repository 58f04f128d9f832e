// The products pull of a fresh terminal at the size of a large shop: 100,000 generated products
// served by the development server in-process over loopback TLS, pulled through the sync runner
// into an empty database.
//
//   BM_ProductsPull/busy:N  one full pull, from the request to the last row and pack stored, quiet
//                     (N = 0) and beside five busy loops (support/busy_loops.h); each pull is
//                     followed by its raw peer's store, a round of one call each (a pull takes seconds)
//   BM_ProductsPullServerApart/busy:N  the same, the server a process of its own on the machine's
//                     other cores (a server is another machine: the terminal's cores carry only its
//                     own share of the chain); server_apart says whether there were other cores
//   BM_ProductsPullClientMemory  the same pull from the development server run as a process of its
//                     own, so the resident memory is the terminal's alone: rss_before_mb (signed
//                     in, empty file), rss_pulled_mb (the pull just ended), rss_peak_mb (the most
//                     it held during the pull; goal: under 250 MB) and rss_idle_mb (after
//                     three idle seconds; goal: under 150 MB), sqlite_heap_mb (SQLite's own heap
//                     then: page caches and statements) and rss_after_trim_mb (after handing the
//                     C library's freed heap back: how much of the idle figure was only that)
//   BM_ProgramMemoryOnHome  the program itself (offscreen), started signed in on a registered
//                     terminal with an empty data folder, as a person finds it after signing in:
//                     its start-up sync pulls the 100,000 products and it stands on the home page.
//                     rss_home_mb is its resident memory (VmRSS) there once idle, rss_peak_mb the
//                     most it held on the way (VmHWM: the pull's peak; goal: under 250 MB), rss_restart_mb
//                     the same after it is started again on the same folder (the opening's check
//                     then reads the whole file). Goal: both under 150 MB. Raw peer from the same
//                     run: raw_check_mb, what a bare SQLite connection with the same 64 MiB cache
//                     keeps after the same check of the same file (the cache it fills), and
//                     raw_check_released_mb once it gave that cache back.
//
// BM_ProductsPull's raw peer, from the same run: raw_store_ms, the same rows (read back from the
// pulled file) and pack components stored by plain SQLite into a new file of the same schema as a
// bulk load is done: the rows with the search triggers off, then the trigram index made once from
// them ('rebuild') and the counts of search pieces, added up beside the rows, written once; one
// transaction, each statement prepared once, the same page cache, synchronous setting and folding
// of the log after the commit. pull_vs_raw is the pull's time over it (goal: at most 1.3 quiet,
// 1.5 beside five busy loops); the end states are compared (same rows, same index answers, same
// counts) and a difference fails the run.
//
// Counters: products stored; ui_gap_ms, the longest time the event loop went without running a
// 1 ms timer during the pull (how long the UI thread was blocked at worst; the goal is 16 ms, one
// frame); and ui_gaps_over_16ms, how many such gaps the pull caused (on a loaded machine a few are
// the scheduler's, not the pull's); pull_cpu_ms and raw_cpu_ms, the processor time of every thread of
// the process over each side (with the server in-process, its share is in the pull's): beside busy
// loops each side gets the cores in proportion to its runnable threads, so this is what the loaded
// ratio moves towards.

#include "app/service_wiring.h"
#include "support/busy_loops.h"
#include "support/program_home.h"
#include "auth.pb.h"
#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/app_config.h"
#include "core/grpc/clients/auth_client.h"
#include "core/grpc/grpc_providers.h"
#include "core/services/preferences.h"
#include "database/app_database.h"
#include "database/daos/products_dao.h"
#include "database/database_provider.h"
#include "database/search_pieces.h"
#include "dev_server.h"
#include "core/grpc/clients/device_client.h"
#include "features/auth/domain/session_notifier.h"
#include "features/device/domain/device_info_provider.h"
#include "features/sync/sync_engine.h"
#include "platform/data_protection.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <qcoro/qcorotask.h>

#include <cstdio>
#include <unordered_map>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace palvenor {
namespace {

using bench::pullIdle;
using bench::ServerProcess;
using bench::processRssMb;
using bench::ProgramHome;
using bench::seedSignedInTerminal;
using bench::ProgramRun;
using bench::runProgramToHome;
using bench::stopProgram;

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


// One stored value, as SQLite gave it.
struct RawValue {
    int type = SQLITE_NULL;
    qint64 integer = 0;
    double real = 0;
    std::string bytes;
};
struct RawTable {
    std::vector<std::string> columns;
    std::vector<std::vector<RawValue>> rows;
};

RawTable readRawTable(sqlite3* h, const char* sql) {
    RawTable out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) != SQLITE_OK) return out;
    const int n = sqlite3_column_count(st);
    for (int i = 0; i < n; ++i) out.columns.emplace_back(sqlite3_column_name(st, i));
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<RawValue> row(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            RawValue& v = row[size_t(i)];
            v.type = sqlite3_column_type(st, i);
            if (v.type == SQLITE_INTEGER) v.integer = sqlite3_column_int64(st, i);
            if (v.type == SQLITE_FLOAT) v.real = sqlite3_column_double(st, i);
            if (v.type == SQLITE_TEXT || v.type == SQLITE_BLOB) {
                const void* p = v.type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(st, i))
                                                      : sqlite3_column_blob(st, i);
                v.bytes.assign(static_cast<const char*>(p), size_t(sqlite3_column_bytes(st, i)));
            }
        }
        out.rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return out;
}

void bindRaw(sqlite3_stmt* st, int i, const RawValue& v) {
    switch (v.type) {
        case SQLITE_INTEGER: sqlite3_bind_int64(st, i, v.integer); break;
        case SQLITE_FLOAT: sqlite3_bind_double(st, i, v.real); break;
        case SQLITE_TEXT: sqlite3_bind_text(st, i, v.bytes.data(), int(v.bytes.size()), SQLITE_STATIC); break;
        case SQLITE_BLOB: sqlite3_bind_blob(st, i, v.bytes.data(), int(v.bytes.size()), SQLITE_STATIC); break;
        default: sqlite3_bind_null(st, i);
    }
}

// What the pull stored, read back from its file.
struct PulledRows {
    RawTable products;
    RawTable packItems;
};
PulledRows readPulled(const QString& file) {
    PulledRows out;
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        out.products = readRawTable(h, "SELECT * FROM products ORDER BY rowid");
        out.packItems = readRawTable(h, "SELECT * FROM product_pack_items ORDER BY rowid");
    }
    sqlite3_close(h);
    return out;
}

// What a search sees of a file: the counts of search pieces and the ids the trigram index gives for
// a few texts, with the index checked against the rows; empty when it does not read.
QByteArray searchState(const QString& file) {
    sqlite3* h = nullptr;
    QByteArray out;
    if (sqlite3_open_v2(file.toUtf8().constData(), &h, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_exec(h, "INSERT INTO products_fts (products_fts, rank) VALUES ('integrity-check', 1)", nullptr, nullptr,
                     nullptr) == SQLITE_OK) {
        const auto all = [&](const char* sql, const char* text) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) != SQLITE_OK) return false;
            if (text) sqlite3_bind_text(st, 1, text, -1, SQLITE_STATIC);
            while (sqlite3_step(st) == SQLITE_ROW) {
                for (int i = 0; i < sqlite3_column_count(st); ++i) {
                    out += reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                    out += '|';
                }
                out += '\n';
            }
            return sqlite3_finalize(st) == SQLITE_OK;
        };
        bool ok = all("SELECT piece, in_name, in_text FROM product_search_pieces WHERE in_name <> 0 OR in_text <> 0 "
                      "ORDER BY piece",
                      nullptr);
        for (const char* text : {"\"lec\"", "\"caf\" AND \"ent\"", "\"780\"", "\"sku\""}) {
            ok = ok && all("SELECT p.id FROM products_fts AS f JOIN products AS p ON p.rowid = f.rowid "
                           "WHERE products_fts MATCH ? ORDER BY p.id",
                           text);
        }
        if (!ok) out.clear();
    }
    sqlite3_close(h);
    return out;
}

// The plain-SQLite store of the pulled rows into `file` (already of the program's schema); its
// milliseconds, or -1 when a statement failed.
double rawStore(const QString& file, const PulledRows& pulled) {
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(h);
        return -1;
    }
    sqlite3_busy_timeout(h, AppDatabase::kBusyTimeoutMs);
    sqlite3_exec(h, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    sqlite3_exec(h, ("PRAGMA cache_size = -" + std::to_string(db::Db::kPageCacheKiB)).c_str(), nullptr, nullptr, nullptr);
    // An upsert on `key`, or a plain insert without one.
    auto upsert = [](const RawTable& t, const char* table, const char* key) {
        std::string names, marks, sets;
        for (const auto& c : t.columns) {
            if (!names.empty()) names += ", ", marks += ", ", sets += ", ";
            names += '"' + c + '"';
            marks += '?';
            sets += '"' + c + "\" = excluded.\"" + c + '"';
        }
        const std::string insert = std::string("INSERT INTO ") + table + " (" + names + ") VALUES (" + marks + ")";
        return key ? insert + " ON CONFLICT (" + key + ") DO UPDATE SET " + sets : insert;
    };
    size_t textColumn = 0;
    size_t nameColumn = 0;
    for (size_t i = 0; i < pulled.products.columns.size(); ++i) {
        if (pulled.products.columns[i] == "search_text") textColumn = i;
        if (pulled.products.columns[i] == "search_name") nameColumn = i;
    }
    // The counts of search pieces, added up over the rows and written at the end, as the pull does
    // with the triggers off; the pieces cut by the program's rule (the triggers' own).
    std::unordered_map<quint64, std::pair<qint64, qint64>> pieces;
    std::vector<quint64> keys;
    const auto count = [&](const RawValue& v, bool name) {
        const QByteArray text = v.type == SQLITE_TEXT ? QByteArray(v.bytes.data(), qsizetype(v.bytes.size())) : QByteArray();
        db::search_pieces::pieceKeys(text, keys);
        for (const quint64 k : keys) ++(name ? pieces[k].first : pieces[k].second);
    };
    QElapsedTimer t;
    t.start();
    bool ok = sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    int previousTriggers = 1;
    sqlite3_db_config(h, SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &previousTriggers);
    sqlite3_db_config(h, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_stmt* product = nullptr;
    ok = ok && sqlite3_prepare_v3(h, upsert(pulled.products, "products", "\"id\"").c_str(), -1, SQLITE_PREPARE_PERSISTENT,
                                  &product, nullptr) == SQLITE_OK;
    for (size_t r = 0; ok && r < pulled.products.rows.size(); ++r) {
        const auto& row = pulled.products.rows[r];
        for (size_t i = 0; i < row.size(); ++i) bindRaw(product, int(i) + 1, row[i]);
        ok = sqlite3_step(product) == SQLITE_DONE;
        sqlite3_reset(product);
        count(row[nameColumn], true);
        count(row[textColumn], false);
    }
    sqlite3_finalize(product);
    // The trigram index made once from the stored texts.
    ok = ok && sqlite3_exec(h, "INSERT INTO products_fts (products_fts) VALUES ('rebuild')", nullptr, nullptr, nullptr) ==
                   SQLITE_OK;
    sqlite3_stmt* piece = nullptr;
    ok = ok && sqlite3_prepare_v3(h, "INSERT INTO product_search_pieces (piece, in_name, in_text) VALUES (?, ?, ?) "
                                     "ON CONFLICT (piece) DO UPDATE SET in_name = in_name + excluded.in_name, "
                                     "in_text = in_text + excluded.in_text",
                                  -1, SQLITE_PREPARE_PERSISTENT, &piece, nullptr) == SQLITE_OK;
    for (auto it = pieces.begin(); ok && it != pieces.end(); ++it) {
        const QByteArray text = db::search_pieces::pieceOfKey(it->first);
        sqlite3_bind_text(piece, 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(piece, 2, it->second.first);
        sqlite3_bind_int64(piece, 3, it->second.second);
        ok = sqlite3_step(piece) == SQLITE_DONE;
        sqlite3_reset(piece);
    }
    sqlite3_finalize(piece);
    sqlite3_db_config(h, SQLITE_DBCONFIG_ENABLE_TRIGGER, previousTriggers, nullptr);
    sqlite3_stmt* item = nullptr;
    if (!pulled.packItems.columns.empty()) {
        ok = ok && sqlite3_prepare_v3(h, upsert(pulled.packItems, "product_pack_items", nullptr).c_str(), -1,
                                      SQLITE_PREPARE_PERSISTENT, &item, nullptr) == SQLITE_OK;
        for (size_t r = 0; ok && r < pulled.packItems.rows.size(); ++r) {
            const auto& row = pulled.packItems.rows[r];
            for (size_t i = 0; i < row.size(); ++i) bindRaw(item, int(i) + 1, row[i]);
            ok = sqlite3_step(item) == SQLITE_DONE;
            sqlite3_reset(item);
        }
        sqlite3_finalize(item);
    }
    ok = ok && sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_wal_checkpoint_v2(h, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (!ok) std::fprintf(stderr, "raw store: %s\n", sqlite3_errmsg(h));
    sqlite3_close(h);
    return ok ? ms : -1;
}

// A new file of the program's schema, made and closed by the program's own database.
void makeEmptySchemaFile(const QString& file) {
    AppDatabase db(file);
    await(db.dao<ProductsDao>().countByOrg(QStringLiteral("none")));
    db.close();
}

// Processor time this process has used so far, every thread's.
double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Rounds of one full pull into a fresh terminal from `fresh`, each followed by its raw peer.
void pullRounds(benchmark::State& state, const std::function<std::unique_ptr<Terminal>()>& fresh) {
    const bench::LoadFor load(state, 0);
    qint64 stored = 0;
    qint64 worstGap = 0;
    qint64 longGaps = 0;
    double pullMs = 0;
    double pullCpuMs = 0;
    double rawCpuMs = 0;
    double rawMs = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto terminal = fresh();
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
        QElapsedTimer pullClock;
        pullClock.start();
        const double cpuBefore = processCpuMs();
        sinceTick.start();
        ticker.start();
        const auto outcome = await(syncEngine(terminal->c).runEntity(QStringLiteral("products"), terminal->orgId));
        ticker.stop();
        const qint64 pullTime = pullClock.nsecsElapsed();
        pullCpuMs += processCpuMs() - cpuBefore;
        state.PauseTiming();
        if (!outcome || !outcome->ok()) {
            state.SkipWithError(outcome && outcome->error ? outcome->error->toStdString().c_str() : "no outcome");
            break;
        }
        stored = await(terminal->c.read(appDatabaseProvider).dao<ProductsDao>().countByOrg(terminal->orgId));
        worstGap = std::max(worstGap, gap);
        longGaps = std::max(longGaps, over);
        pullMs += double(pullTime) / 1e6;
        const PulledRows pulled = readPulled(terminal->dir.filePath(QStringLiteral("bench.sqlite")));
        terminal->c.read(appDatabaseProvider).close();
        const QByteArray pulledState = searchState(terminal->dir.filePath(QStringLiteral("bench.sqlite")));
        terminal.reset();
        QTemporaryDir rawDir;
        const QString rawFile = rawDir.filePath(QStringLiteral("raw.sqlite"));
        makeEmptySchemaFile(rawFile);
        const double rawCpuBefore = processCpuMs();
        const double raw = rawStore(rawFile, pulled);
        rawCpuMs += processCpuMs() - rawCpuBefore;
        if (raw < 0) {
            state.SkipWithError("the raw store failed");
            break;
        }
        if (pulledState.isEmpty() || pulledState != searchState(rawFile)) {
            state.SkipWithError("the pull's search index or counts differ from the raw store's");
            break;
        }
        rawMs += raw;
        ++runs;
        state.ResumeTiming();
    }
    state.counters["products"] = double(stored);
    if (runs > 0) {
        state.counters["pull_ms"] = pullMs / runs;
        state.counters["raw_store_ms"] = rawMs / runs;
        // Processor time of the whole process (every thread) over each side: what the loops share.
        state.counters["pull_cpu_ms"] = pullCpuMs / runs;
        state.counters["raw_cpu_ms"] = rawCpuMs / runs;
        state.counters["pull_vs_raw"] = rawMs > 0 ? pullMs / rawMs : 0;
    }
    state.counters["ui_gap_ms"] = double(worstGap);
    state.counters["ui_gaps_over_16ms"] = double(longGaps);
}

void BM_ProductsPull(benchmark::State& state) {
    Server& s = server();
    pullRounds(state, [&s] { return freshTerminal(s); });
}
BENCHMARK(BM_ProductsPull)->ArgName("busy")->Arg(0)->Arg(bench::kBusyLoops)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The same pull from the development server in a process of its own, on the machine's other cores
// when there are any (server_apart = 1), as a terminal meets a server that is another machine: the
// terminal's cores then carry only its own share of the chain (the answer's decoding, TLS on its side
// and the store), which is what the raw peer is compared with. The busy loops stay on the
// terminal's cores.
void BM_ProductsPullServerApart(benchmark::State& state) {
    static ServerProcess* server = [] {
        auto* out = new ServerProcess(kProducts);
        out->cores = bench::coresApart();
        return out;
    }();
    static const std::shared_ptr<api::AppConfig> config = server->start();
    if (!config) {
        state.SkipWithError("the development server did not start");
        return;
    }
    static std::string token;
    static std::string orgId;
    pullRounds(state, [] { return freshTerminal(config, &token, &orgId); });
    state.counters["server_apart"] = server->cores.empty() ? 0 : 1;
}
BENCHMARK(BM_ProductsPullServerApart)
    ->ArgName("busy")
    ->Arg(0)
    ->Arg(bench::kBusyLoops)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

double pullRssMb() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096.0 / (1024.0 * 1024.0) : 0;
}

void BM_ProductsPullClientMemory(benchmark::State& state) {
    ServerProcess server(kProducts);
    const auto config = server.start();
    if (!config) {
        state.SkipWithError("the development server did not start");
        return;
    }
    std::string token;
    std::string orgId;
    double before = 0;
    double pulled = 0;
    double idle = 0;
    double sqliteMb = 0;
    double trimmed = 0;
    double peak = 0;
    qint64 stored = 0;
    for (auto _ : state) {
        auto terminal = freshTerminal(config, &token, &orgId);
        pullIdle(200);
        before = pullRssMb();
        bench::resetPeakRss();
        const auto outcome = await(syncEngine(terminal->c).runEntity(QStringLiteral("products"), terminal->orgId));
        peak = bench::processStatusMb(getpid(), "VmHWM:");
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
    state.counters["products"] = double(stored);
    state.counters["rss_before_mb"] = before;
    state.counters["rss_pulled_mb"] = pulled;
    state.counters["rss_peak_mb"] = peak;
    state.counters["rss_idle_mb"] = idle;
    state.counters["sqlite_heap_mb"] = sqliteMb;
    state.counters["rss_after_trim_mb"] = trimmed;
}
BENCHMARK(BM_ProductsPullClientMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A bare connection's memory for the opening's check of the same file, with the program's cache size.
void rawCheckMemory(const QString& file, double* heldMb, double* releasedMb) {
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(h);
        return;
    }
    sqlite3_exec(h, "PRAGMA cache_size = -65536", nullptr, nullptr, nullptr);
#ifdef __GLIBC__
    malloc_trim(0);
#endif
    const double before = pullRssMb();
    sqlite3_exec(h, "PRAGMA quick_check(1)", nullptr, nullptr, nullptr);
    *heldMb = pullRssMb() - before;
    sqlite3_db_release_memory(h);
#ifdef __GLIBC__
    malloc_trim(0);
#endif
    *releasedMb = pullRssMb() - before;
    sqlite3_close(h);
}

void BM_ProgramMemoryOnHome(benchmark::State& state) {
    ServerProcess server(kProducts);
    const auto config = server.start();
    if (!config) {
        state.SkipWithError("the development server did not start");
        return;
    }
    double home = 0;
    double peak = 0;
    double restart = 0;
    double rawHeld = 0;
    double rawReleased = 0;
    for (auto _ : state) {
        ProgramHome folders;
        if (const auto error = seedSignedInTerminal(folders, config)) {
            state.SkipWithError(("signing in: " + *error).toStdString().c_str());
            break;
        }
        QProcess program;
        const ProgramRun first = runProgramToHome(folders, *config, program, kProducts, 5'000);
        stopProgram(program);
        if (!first.error.isEmpty()) {
            state.SkipWithError(first.error.toStdString().c_str());
            break;
        }
        QProcess again;
        const ProgramRun second = runProgramToHome(folders, *config, again, kProducts, 5'000);
        stopProgram(again);
        if (!second.error.isEmpty()) {
            state.SkipWithError(("restarted: " + second.error).toStdString().c_str());
            break;
        }
        home = first.rssMb;
        peak = first.peakMb;
        restart = second.rssMb;
        rawCheckMemory(folders.database(), &rawHeld, &rawReleased);
    }
    state.counters["rss_home_mb"] = home;
    state.counters["rss_peak_mb"] = peak;
    state.counters["rss_restart_mb"] = restart;
    state.counters["raw_check_mb"] = rawHeld;
    state.counters["raw_check_released_mb"] = rawReleased;
}
BENCHMARK(BM_ProgramMemoryOnHome)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace palvenor

#pragma once

// What the layer runs, taken from its own connections, and a raw peer that runs exactly that.
//
// LayerStatements::instance() must be made before the benchmark's database is first used: the
// layer's connections opened from then on tell it of every statement they start (its text with
// its '?', the same text with the values bound, and the connection's name, file, read-only flag,
// busy time-out and its own settings). during(fn) gives the statements started while fn ran.
//
// RawConnection opens a plain SQLite connection made as one of the layer's was (same file, same
// read-only flag and busy time-out, the same settings statements replayed), and RawStatement
// prepares a captured text once on it. Its values are bound by the benchmark, and before it is
// timed it proves that it is the layer's statement: its text with the values bound must equal
// what the layer's connection ran. Rows are stepped to the end and every column read by its
// stored type, as any program reading the rows would.

#include "bench_await.h"
#include "busy_loops.h"
#include "rounds.h"

#include "database/db.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace palvenor::bench {

class LayerStatements : public db::StatementObserver {
public:
    static LayerStatements& instance() {
        static LayerStatements* one = [] {
            auto* made = new LayerStatements;  // outlives every connection
            db::Db::observeStatements(made);
            return made;
        }();
        return *one;
    }

    // The statements the layer's connections started while fn ran.
    QList<db::SeenStatement> during(const std::function<void()>& fn) {
        {
            std::lock_guard lock(m_mutex);
            m_seen.clear();
        }
        m_taking = true;
        fn();
        m_taking = false;
        std::lock_guard lock(m_mutex);
        return std::exchange(m_seen, {});
    }

    bool taking() const override { return m_taking.load(std::memory_order_relaxed); }
    void seen(const db::SeenStatement& statement) override {
        std::lock_guard lock(m_mutex);
        m_seen.append(statement);
    }

    // The first statement whose text holds every one of `parts`, on the named connection (any when
    // empty); none when the layer ran no such statement.
    static std::optional<db::SeenStatement> find(const QList<db::SeenStatement>& seen, const QByteArrayList& parts,
                                                 const QString& connection = {}) {
        for (const auto& s : seen) {
            if (!connection.isEmpty() && s.connection != connection) continue;
            bool all = true;
            for (const auto& p : parts) all = all && s.sql.contains(p);
            if (all) return s;
        }
        return std::nullopt;
    }

private:
    LayerStatements() = default;
    std::atomic<bool> m_taking{false};
    std::mutex m_mutex;
    QList<db::SeenStatement> m_seen;
};

// A plain connection made as a layer's connection was.
class RawConnection {
public:
    explicit RawConnection(const db::SeenStatement& like) {
        const int flags = (like.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(like.file.toUtf8().constData(), &m_db, flags, nullptr) != SQLITE_OK) {
            m_error = QStringLiteral("no se abrió: ") + QString::fromUtf8(sqlite3_errmsg(m_db));
            return;
        }
        sqlite3_busy_timeout(m_db, like.busyTimeoutMs);
        for (const QByteArray& setting : like.settings) {
            if (sqlite3_exec(m_db, setting.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
                m_error = QString::fromUtf8(setting) + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(m_db));
            }
        }
    }
    ~RawConnection() { sqlite3_close_v2(m_db); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // The raw connection of a layer connection (its file and name): one for the whole process, as
    // the layer keeps its own. A peer made for a later pass (the loaded one after the quiet one)
    // then finds in its cache what the earlier passes read, as the layer's connection does; a fresh
    // connection there started cold beside a warm layer and halved the ratios.
    static std::shared_ptr<RawConnection> of(const db::SeenStatement& like) {
        static std::mutex mutex;
        static auto* kept = new std::map<QString, std::shared_ptr<RawConnection>>;  // lives to the exit
        const QString key = like.file + QLatin1Char('\n') + like.connection + QLatin1String(like.readOnly ? " ro" : " rw");
        std::lock_guard lock(mutex);
        auto& one = (*kept)[key];
        if (!one || !one->m_error.isEmpty()) one = std::make_shared<RawConnection>(like);
        return one;
    }

    sqlite3* handle() const { return m_db; }
    const QString& error() const { return m_error; }

private:
    sqlite3* m_db = nullptr;
    QString m_error;
};

// One captured statement prepared once on a raw connection.
class RawStatement {
public:
    using Value = std::variant<std::monostate, qint64, double, QByteArray>;

    RawStatement(RawConnection& connection, const db::SeenStatement& seen) : m_seen(seen) {
        if (sqlite3_prepare_v3(connection.handle(), seen.sql.constData(), int(seen.sql.size()), SQLITE_PREPARE_PERSISTENT,
                               &m_st, nullptr) != SQLITE_OK) {
            m_error = QString::fromUtf8(sqlite3_errmsg(connection.handle()));
        }
    }
    ~RawStatement() { sqlite3_finalize(m_st); }
    RawStatement(const RawStatement&) = delete;
    RawStatement& operator=(const RawStatement&) = delete;

    // The values in order (texts as UTF-8). Bound anew before every run, as a program does.
    void setValues(QList<Value> values) { m_values = std::move(values); }
    // The values of a layer statement's SqlValues (texts to UTF-8, booleans as the layer binds them).
    static QList<Value> valuesOf(const QList<db::SqlValue>& args) {
        QList<Value> out;
        for (const auto& a : args) {
            if (const auto* t = std::get_if<QString>(&a)) out.append(t->toUtf8());
            else if (const auto* n = std::get_if<qint64>(&a)) out.append(*n);
            else if (const auto* d = std::get_if<double>(&a)) out.append(*d);
            else if (const auto* b = std::get_if<QByteArray>(&a)) out.append(*b);
            else out.append(std::monostate{});
        }
        return out;
    }

    // The values the layer bound, read back from its statement's text with the values in place:
    // each '?' of the text stands where the other holds a literal (a quoted text, a number, NULL).
    // False when the two texts do not line up that way.
    bool takeValuesFromLayer() {
        std::optional<QList<Value>> values = valuesOfLayer(m_seen);
        if (!values) return false;
        m_values = std::move(*values);
        return true;
    }
    // The values a layer statement ran with; none when its two texts do not line up.
    static std::optional<QList<Value>> valuesOfLayer(const db::SeenStatement& seen) {
        const QByteArray& sql = seen.sql;
        const QByteArray& with = seen.expanded;
        QList<Value> values;
        qsizetype j = 0;
        for (qsizetype i = 0; i < sql.size(); ++i) {
            const char c = sql[i];
            if (c == '\'') {
                // A literal of the text itself, the same in both.
                const qsizetype end = literalEnd(sql, i);
                if (with.mid(j, end - i) != sql.mid(i, end - i)) return std::nullopt;
                j += end - i;
                i = end - 1;
                continue;
            }
            if (c != '?') {
                if (j >= with.size() || with[j] != c) return std::nullopt;
                ++j;
                continue;
            }
            if (j >= with.size()) return std::nullopt;
            if (with[j] == '\'') {
                const qsizetype end = literalEnd(with, j);
                values.append(with.mid(j + 1, end - j - 2).replace("''", "'"));
                j = end;
            } else if (with.mid(j, 4) == "NULL") {
                values.append(std::monostate{});
                j += 4;
            } else {
                qsizetype end = j;
                bool real = false;
                while (end < with.size() && QByteArray("+-0123456789.eE").contains(with[end])) {
                    real = real || with[end] == '.' || with[end] == 'e' || with[end] == 'E';
                    ++end;
                }
                if (end == j) return std::nullopt;
                const QByteArray number = with.mid(j, end - j);
                if (real) values.append(number.toDouble());
                else values.append(number.toLongLong());
                j = end;
            }
        }
        if (j != with.size()) return std::nullopt;
        return values;
    }

    // Whether the statement with these values is the one the layer ran (its text with the values).
    bool isTheLayers(QString* why = nullptr) {
        if (!m_st) {
            if (why) *why = m_error;
            return false;
        }
        bind();
        char* expanded = sqlite3_expanded_sql(m_st);
        const QByteArray mine(expanded ? expanded : "");
        sqlite3_free(expanded);
        finish();
        if (mine == m_seen.expanded) return true;
        if (why) *why = QStringLiteral("raw: %1\nlayer: %2").arg(QString::fromUtf8(mine), QString::fromUtf8(m_seen.expanded));
        return false;
    }

    // The layer's statement with the layer's values, proved the same; null with the reason when not.
    static std::unique_ptr<RawStatement> ofLayer(RawConnection& connection, const db::SeenStatement& seen, QString* why) {
        auto st = std::make_unique<RawStatement>(connection, seen);
        if (!st->takeValuesFromLayer()) {
            if (why) *why = QStringLiteral("los valores no se leen de: ") + QString::fromUtf8(seen.expanded);
            return nullptr;
        }
        if (!st->isTheLayers(why)) return nullptr;
        return st;
    }

    // Bound, stepped to the end with every column read; the rows and the first column of each row
    // (as text) go to onRow when given. Returns the rows read.
    qint64 run(const std::function<void(sqlite3_stmt*)>& onRow = {}) {
        bind();
        qint64 rows = 0;
        while (sqlite3_step(m_st) == SQLITE_ROW) {
            ++rows;
            readEveryColumn(m_st);
            if (onRow) onRow(m_st);
        }
        finish();
        return rows;
    }

    // run() timed in milliseconds (binding included).
    double timed(qint64* rows = nullptr, const std::function<void(sqlite3_stmt*)>& onRow = {}) {
        const auto start = std::chrono::steady_clock::now();
        const qint64 n = run(onRow);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (rows) *rows = n;
        return ms;
    }

    // Every column of the row read by its stored type.
    static void readEveryColumn(sqlite3_stmt* st) {
        for (int c = 0, n = sqlite3_column_count(st); c < n; ++c) {
            switch (sqlite3_column_type(st, c)) {
                case SQLITE_INTEGER: s_sink += sqlite3_column_int64(st, c); break;
                case SQLITE_FLOAT: s_sink += qint64(sqlite3_column_double(st, c)); break;
                case SQLITE_TEXT:
                    s_sink += sqlite3_column_text(st, c)[0];
                    s_sink += sqlite3_column_bytes(st, c);
                    break;
                case SQLITE_BLOB: s_sink += sqlite3_column_bytes(st, c); break;
                default: break;
            }
        }
    }
    static QByteArray firstColumn(sqlite3_stmt* st) {
        return QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), sqlite3_column_bytes(st, 0));
    }

    sqlite3_stmt* handle() const { return m_st; }

private:
    // One past the closing quote of the quoted literal opening at `from` ('' inside it is a quote).
    static qsizetype literalEnd(const QByteArray& text, qsizetype from) {
        qsizetype k = from + 1;
        while (k < text.size()) {
            if (text[k] == '\'') {
                if (k + 1 < text.size() && text[k + 1] == '\'') {
                    k += 2;
                    continue;
                }
                return k + 1;
            }
            ++k;
        }
        return text.size();
    }

    void bind() {
        int i = 1;
        for (const Value& v : m_values) {
            if (const auto* n = std::get_if<qint64>(&v)) sqlite3_bind_int64(m_st, i, *n);
            else if (const auto* d = std::get_if<double>(&v)) sqlite3_bind_double(m_st, i, *d);
            else if (const auto* t = std::get_if<QByteArray>(&v))
                sqlite3_bind_text(m_st, i, t->constData(), int(t->size()), SQLITE_STATIC);
            else sqlite3_bind_null(m_st, i);
            ++i;
        }
    }
    void finish() {
        sqlite3_reset(m_st);
        sqlite3_clear_bindings(m_st);
    }

    static inline qint64 s_sink = 0;
    db::SeenStatement m_seen;
    sqlite3_stmt* m_st = nullptr;
    QString m_error;
    QList<Value> m_values;
};

// The raw peer of a look-up by one code: the statement the layer ran while `layerLookup` looked up
// `sample` (the first whose text holds every one of `parts`), with any other code put in its place.
struct RawCodeLookup {
    std::shared_ptr<RawConnection> connection;
    std::unique_ptr<RawStatement> statement;
    QList<RawStatement::Value> values;
    qsizetype codeAt = -1;
    QString error;
    int statementsSeen = 0;  // how many statements the layer's look-up ran

    RawCodeLookup(const std::function<void()>& layerLookup, const QByteArrayList& parts, const QString& sample) {
        const auto seen = LayerStatements::instance().during(layerLookup);
        statementsSeen = int(seen.size());
        const auto st = LayerStatements::find(seen, parts);
        error = QStringLiteral("the layer ran no such look-up");
        if (!st) return;
        connection = RawConnection::of(*st);
        statement = RawStatement::ofLayer(*connection, *st, &error);
        values = RawStatement::valuesOfLayer(*st).value_or(QList<RawStatement::Value>{});
        codeAt = values.indexOf(RawStatement::Value(sample.toUtf8()));
        if (statement && codeAt < 0) {
            statement.reset();
            error = QStringLiteral("the look-up does not name the code");
        }
    }
    bool ok() const { return statement != nullptr; }
    // The look-up of `code` run raw, in milliseconds; *rows the rows it gave.
    double timed(const QString& code, qint64* rows = nullptr) {
        values[codeAt] = code.toUtf8();
        statement->setValues(values);
        return statement->timed(rows);
    }
};

// Look-ups by code timed from the call to the result on this thread (lookup(code) gives the task),
// beside the peer's, in 20 rounds of 200 calls of each side, with the load the run's argument 0
// asks for; every code must be found. Before the rounds both sides look every code of the rounds up
// once, uncounted (warmBoth). p50/p99 of both and their ratios in microseconds.
template <class Lookup>
void codeLookupsInRounds(benchmark::State& state, RawCodeLookup& peer, const std::function<QString(int)>& codeOf,
                         Lookup lookup) {
    const LoadFor load(state, 0);
    qint64 misses = 0;
    RoundTimes times;
    constexpr int kRounds = 20;
    constexpr int kCalls = 200;
    for (auto _ : state) {
        warmBoth((kRounds + 1) * kCalls, [&](int i) { peer.timed(codeOf(i)); },
                 [&](int i) { benchmark::DoNotOptimize(await(lookup(codeOf(i)))); });
        times = inRoundsOnOneCore(
            kRounds, kCalls,
            [&](int i) {
                qint64 n = 0;
                const double ms = peer.timed(codeOf(i), &n);
                misses += n == 1 ? 0 : 1;
                return ms;
            },
            [&](int i) {
                const QString code = codeOf(i);
                const auto start = std::chrono::steady_clock::now();
                const auto found = await(lookup(code));
                const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                misses += found ? 0 : 1;
                return ms;
            });
    }
    if (misses) state.SkipWithError("a stored code was not found");
    reportRounds(state, times, "us");
}

}  // namespace palvenor::bench

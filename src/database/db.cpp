#include "database/db.h"

#include "platform/heap_release.h"

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>

namespace palvenor::db {

namespace {

[[noreturn]] void rethrowSqlite(const SQLite::Exception& e) {
    throw DatabaseError(QString::fromUtf8(e.what()), e.getErrorCode(), e.getExtendedErrorCode());
}

[[noreturn]] void throwSqlite(sqlite3* h, const QString& sql) {
    const int ext = sqlite3_extended_errcode(h);
    throw DatabaseError(QString::fromUtf8(sqlite3_errmsg(h)) + QStringLiteral(" [") + sql.left(200) + u']', ext & 0xff,
                        ext);
}

// Text is bound as a UTF-8 copy; inPlace is kept for the callers that could bind in place.
int bindValue(sqlite3_stmt* st, int i, const SqlValue& v, [[maybe_unused]] bool inPlace) {
    if (auto x = std::get_if<qint64>(&v)) return sqlite3_bind_int64(st, i, *x);
    if (auto d = std::get_if<double>(&v)) return sqlite3_bind_double(st, i, *d);
    if (auto s = std::get_if<QString>(&v)) {
        // As UTF-8, the file's own encoding: a value bound as UTF-16 is converted again each time
        // a function reads it (a LIKE pattern, once per row scanned).
        const QByteArray utf8 = s->toUtf8();
        return sqlite3_bind_text(st, i, utf8.isNull() ? "" : utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    if (auto b = std::get_if<QByteArray>(&v)) {
        return sqlite3_bind_blob64(st, i, b->constData(), sqlite3_uint64(b->size()), SQLITE_TRANSIENT);
    }
    return sqlite3_bind_null(st, i);
}

void bindParams(sqlite3* h, sqlite3_stmt* st, const QString& sql, const QList<SqlValue>& params) {
    int i = 1;
    for (const auto& v : params) {
        if (bindValue(st, i++, v, false) != SQLITE_OK) throwSqlite(h, sql);
    }
}

SqlValue readColumnValue(sqlite3_stmt* st, int i) {
    switch (sqlite3_column_type(st, i)) {
        case SQLITE_INTEGER: return qint64(sqlite3_column_int64(st, i));
        case SQLITE_FLOAT: return sqlite3_column_double(st, i);
        case SQLITE_TEXT:
            return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                                     sqlite3_column_bytes(st, i));
        case SQLITE_BLOB:
            return QByteArray(static_cast<const char*>(sqlite3_column_blob(st, i)), sqlite3_column_bytes(st, i));
        default: return std::monostate{};
    }
}

// The connection's page cache given back, to the system too: its pages were made on this worker
// thread, and what a worker's heap frees at its end it otherwise keeps for good; what it frees
// below pages still in use only the trim gives back.
void releaseCache(sqlite3* h) {
    {
        const FreedHeapGoesBack givingBack;
        sqlite3_db_release_memory(h);
    }
    releaseFreedHeapSoon();
}

// Called after each commit in WAL mode with the log's length in pages. Below kLargeLog this is
// SQLite's own automatic checkpoint. A large batch (a catalogue pull) is folded back at once and
// the log emptied: readers would otherwise look every page up in a long log until the next write
// restarts it. Emptying the log waits for reads in progress, but not for long. The batch's pages
// then leave this connection's cache too: they fill it to its limit (tens of MB) and the next
// small writes need few of them.
int afterCommit(void* busyTimeoutMs, sqlite3* h, const char* dbName, int pages) {
    constexpr int kCheckpointAt = 1000;
    constexpr int kLargeLog = 4096;
    constexpr int kWaitForReadersMs = 250;
    if (pages >= kLargeLog) {
        sqlite3_busy_timeout(h, kWaitForReadersMs);
        const int rc = sqlite3_wal_checkpoint_v2(h, dbName, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        sqlite3_busy_timeout(h, *static_cast<const int*>(busyTimeoutMs));
        // Readers still busy: fold back what they allow; the next write restarts the log.
        if (rc == SQLITE_BUSY) sqlite3_wal_checkpoint_v2(h, dbName, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        releaseCache(h);
    } else if (pages >= kCheckpointAt) {
        sqlite3_wal_checkpoint_v2(h, dbName, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    return SQLITE_OK;  // a checkpoint that could not run is no failure of the commit
}

std::atomic<StatementObserver*> g_observer{nullptr};

int traceStatement(unsigned, void* context, void* statement, void*) {
    auto* st = static_cast<sqlite3_stmt*>(statement);
    StatementObserver* observer = g_observer.load(std::memory_order_acquire);
    if (!observer) {
        sqlite3_trace_v2(sqlite3_db_handle(st), 0, nullptr, nullptr);
        return 0;
    }
    if (!observer->taking()) return 0;
    char* expanded = sqlite3_expanded_sql(st);
    observer->seen(static_cast<const Db*>(context)->seen(sqlite3_sql(st), expanded));
    sqlite3_free(expanded);
    return 0;
}

}  // namespace

void Db::observeStatements(StatementObserver* observer) {
    g_observer.store(observer, std::memory_order_release);
}

SeenStatement Db::seen(const char* sql, const char* expanded) const {
    return SeenStatement{.connection = m_name,
                         .file = m_path,
                         .readOnly = m_readOnly,
                         .busyTimeoutMs = m_busyTimeoutMs,
                         .settings = m_settings,
                         .sql = QByteArray(sql ? sql : ""),
                         .expanded = QByteArray(expanded ? expanded : "")};
}

// A prepared statement with its parameters bound, taken from the connection's cache (the same
// SQL text is prepared once) and given back, reset, on scope exit.
class Db::Stmt {
public:
    Stmt(Db& db, const QString& sql, const QList<SqlValue>& params) : m_db(db), m_sql(sql) {
        m_h = db.connection().getHandle();
        auto it = db.m_cache.find(sql);
        if (it != db.m_cache.end() && !it->second.inUse) {
            m_st = it->second.stmt;
            it->second.inUse = true;
            m_cached = true;
        } else {
            const QByteArray text = sql.toUtf8();
            if (sqlite3_prepare_v3(m_h, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &m_st, nullptr) !=
                SQLITE_OK) {
                throwSqlite(m_h, sql);
            }
            if (it == db.m_cache.end() && m_st) {
                if (db.m_cache.size() >= kCacheSize) db.clearCache();
                db.m_cache.emplace(sql, CachedStmt{m_st, true});
                m_cached = true;
            }
        }
        try {
            bindParams(m_h, m_st, sql, params);
        } catch (...) {
            release();
            throw;
        }
    }
    ~Stmt() { release(); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    // true while a row is available.
    bool step() {
        if (!m_st) return false;  // an empty statement (only blanks or a comment)
        if (m_db.m_interrupt && m_db.m_interrupt->load(std::memory_order_relaxed)) {
            throw DatabaseError(QStringLiteral("interrumpida [") + m_sql.left(200) + u']', SQLITE_INTERRUPT,
                                SQLITE_INTERRUPT);
        }
        const int rc = sqlite3_step(m_st);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throwSqlite(m_h, m_sql);
    }
    sqlite3_stmt* raw() const { return m_st; }
    // Its entry in the connection's cache, or null when it is not cached.
    CachedStmt* cached() const {
        if (!m_cached) return nullptr;
        auto it = m_db.m_cache.find(m_sql);
        return it != m_db.m_cache.end() && it->second.stmt == m_st ? &it->second : nullptr;
    }

private:
    void release() {
        if (!m_st) return;
        auto it = m_cached ? m_db.m_cache.find(m_sql) : m_db.m_cache.end();
        if (it != m_db.m_cache.end() && it->second.stmt == m_st) {
            sqlite3_reset(m_st);
            sqlite3_clear_bindings(m_st);
            it->second.inUse = false;
        } else {
            // Not cached, or dropped from the cache while in use.
            sqlite3_finalize(m_st);
        }
        m_st = nullptr;
    }

    Db& m_db;
    QString m_sql;
    sqlite3* m_h = nullptr;
    sqlite3_stmt* m_st = nullptr;
    bool m_cached = false;
};

Db::Db() = default;
Db::~Db() {
    close();
}

void Db::clearCache() {
    for (auto& [sql, c] : m_cache) {
        // A statement in use stays alive with its user, which finalizes it.
        if (!c.inUse) sqlite3_finalize(c.stmt);
    }
    m_cache.clear();
}

void Db::open(const QString& path, OpenMode mode, int busyTimeoutMs, const QString& name) {
    try {
        // One thread (its database worker) uses each connection: SQLite's own locking of it is not needed.
        const int flags = mode == OpenMode::ReadOnly
                              ? SQLite::OPEN_READONLY | SQLite::OPEN_NOMUTEX
                              : SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX;
        m_db = std::make_unique<SQLite::Database>(path.toStdString(), flags, busyTimeoutMs);
        m_busyTimeoutMs = busyTimeoutMs;
        m_name = name;
        m_path = path;
        m_readOnly = mode == OpenMode::ReadOnly;
        if (g_observer.load(std::memory_order_acquire)) sqlite3_trace_v2(m_db->getHandle(), SQLITE_TRACE_STMT, &traceStatement, this);
        if (mode == OpenMode::ReadWrite) sqlite3_wal_hook(m_db->getHandle(), &afterCommit, &m_busyTimeoutMs);
        m_settings.clear();
        // A commit, once returned, survives a power cut (WAL's default NORMAL would not promise it).
        applySetting("PRAGMA synchronous = FULL");
        applySetting("PRAGMA cache_size = -" + QByteArray::number(kPageCacheKiB));
    } catch (const SQLite::Exception& e) {
        m_db.reset();
        rethrowSqlite(e);
    }
}

void Db::mapFile(qint64 bytes) {
    try {
        applySetting("PRAGMA mmap_size = " + QByteArray::number(bytes));
    } catch (const SQLite::Exception& e) {
        rethrowSqlite(e);
    }
}

void Db::applySetting(const QByteArray& sql) {
    connection().exec(sql.constData());
    m_settings.append(sql);
}

void Db::setInterruptFlag(const std::atomic<bool>* flag) {
    m_interrupt = flag;
    sqlite3* h = connection().getHandle();
    if (!flag) {
        sqlite3_progress_handler(h, 0, nullptr, nullptr);
        return;
    }
    // Every few thousand virtual machine steps of one step call: a long sort or scan stops too.
    sqlite3_progress_handler(
        h, 4000,
        [](void* f) -> int { return static_cast<const std::atomic<bool>*>(f)->load(std::memory_order_relaxed) ? 1 : 0; },
        const_cast<std::atomic<bool>*>(flag));
}

bool Db::useWriteAheadLog() {
    // Readers (the read-only connection, an outside tool) keep reading while a batch writes, and a
    // commit syncs one file once instead of the rollback journal and the file twice. The mode is
    // kept in the file's header; it stays an ordinary SQLite file.
    const auto rows = query(QStringLiteral("PRAGMA journal_mode = WAL"));
    return !rows.isEmpty() && fromSql<QString>(rows.front().at(0)).compare(u"wal", Qt::CaseInsensitive) == 0;
}

void Db::proveWritable() {
    sqlite3* h = connection().getHandle();
    // What a refusal to write looks like: a read-only file, a journal the folder will not take.
    auto refused = [](int code) {
        return code == SQLITE_READONLY || code == SQLITE_CANTOPEN || code == SQLITE_PERM;
    };
    auto fail = [&](int code, const QString& message) -> void {
        if (refused(code)) throw NotWritableDatabaseError(message, code, code);
        throw DatabaseError(message, code, code);
    };
    if (sqlite3_db_readonly(h, "main") == 1) fail(SQLITE_READONLY, QStringLiteral("abierta solo para lectura"));
    const int version = userVersion();
    if (sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail(sqlite3_errcode(h), QString::fromUtf8(sqlite3_errmsg(h)));
    }
    // Writing the header's own value again dirties page 1: the rollback journal must be made in
    // the folder (a read-only folder refuses it); in WAL mode the page stays in memory.
    const QByteArray rewrite = QByteArrayLiteral("PRAGMA user_version = ") + QByteArray::number(version);
    const int rc = sqlite3_exec(h, rewrite.constData(), nullptr, nullptr, nullptr) == SQLITE_OK ? SQLITE_OK : sqlite3_errcode(h);
    const QString message = QString::fromUtf8(sqlite3_errmsg(h));
    sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc, message);
}

void Db::releaseCacheAbove(int limitKiB) {
    if (!m_db) return;
    int used = 0;
    int highest = 0;
    sqlite3* h = m_db->getHandle();
    if (sqlite3_db_status(h, SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0) != SQLITE_OK) return;
    if (used > limitKiB * 1024) releaseCache(h);
}

void Db::close() {
    clearCache();
    m_db.reset();
    m_depth = 0;
    m_pendingWrites.clear();
}

bool Db::isOpen() const { return m_db != nullptr; }

void Db::interrupt() {
    if (m_db) sqlite3_interrupt(m_db->getHandle());
}

SQLite::Database& Db::connection() {
    if (!m_db) throw DatabaseError(QStringLiteral("la base de datos no está abierta"));
    return *m_db;
}

QList<SqlRow> Db::query(const QString& sql, const QList<SqlValue>& params) {
    QList<SqlRow> rows;
    Stmt st(*this, sql, params);
    sqlite3_stmt* raw = st.raw();
    const int n = raw ? sqlite3_column_count(raw) : 0;
    auto names = std::make_shared<QStringList>();
    for (int i = 0; i < n; ++i) names->append(QString::fromUtf8(sqlite3_column_name(raw, i)));
    std::shared_ptr<const QStringList> shared = names;
    while (st.step()) {
        QList<SqlValue> values;
        values.reserve(n);
        for (int i = 0; i < n; ++i) values.append(readColumnValue(raw, i));
        rows.append(SqlRow(shared, std::move(values)));
    }
    return rows;
}

void Db::selectEach(const TableDef& t, const Query& q, const std::function<void(sqlite3_stmt*, const SqlRow*)>& onRow) {
    QList<SqlValue> args;
    const QString sql = QStringLiteral("SELECT * FROM ") + quoteIdentifier(t.name()) + q.clauses(args);
    selectEachOf(t, sql, args, [&](sqlite3_stmt* st, const SqlRow* row) {
        onRow(st, row);
        return true;
    });
}

int Db::columnCountOf(sqlite3_stmt* st) { return sqlite3_column_count(st); }

void Db::selectEachOf(const TableDef& t, const QString& sql, const QList<SqlValue>& args,
                      const std::function<bool(sqlite3_stmt*, const SqlRow*)>& onRow, int extra) {
    Stmt st(*this, sql, args);
    sqlite3_stmt* raw = st.raw();
    const int n = raw ? sqlite3_column_count(raw) - extra : 0;
    // Whether the statement's columns are the table's in its order: checked once per statement
    // and column count (a column added by an upgrade changes the count of a SELECT *).
    CachedStmt* entry = st.cached();
    bool inOrder = false;
    if (entry && entry->checkedColumns == n) {
        inOrder = entry->columnsInOrder;
    } else {
        const auto& columns = t.columns();
        inOrder = n == int(columns.size());
        for (int i = 0; inOrder && i < n; ++i) {
            inOrder = columns[size_t(i)].name == QLatin1String(sqlite3_column_name(raw, i));
        }
        if (entry) {
            entry->checkedColumns = n;
            entry->columnsInOrder = inOrder;
        }
    }
    std::shared_ptr<const QStringList> names;
    if (!inOrder) {
        auto list = std::make_shared<QStringList>();
        for (int i = 0; i < n; ++i) list->append(QString::fromUtf8(sqlite3_column_name(raw, i)));
        names = list;
    }
    while (st.step()) {
        if (inOrder) {
            if (!onRow(raw, nullptr)) return;
            continue;
        }
        QList<SqlValue> values;
        values.reserve(n);
        for (int i = 0; i < n; ++i) values.append(readColumnValue(raw, i));
        const SqlRow row(names, std::move(values));
        if (!onRow(raw, &row)) return;
    }
}

qint64 Db::execute(const QString& sql, const QList<SqlValue>& params, const QStringList& writes) {
    sqlite3* h = connection().getHandle();
    {
        Stmt st(*this, sql, params);
        while (st.step()) {
        }
    }
    const qint64 changed = sqlite3_changes64(h);
    for (const auto& t : writes) noteWritten(t);
    return changed;
}

QList<SqlRow> Db::selectRows(const TableDef& t, const Query& q) {
    QList<SqlValue> args;
    const QString sql = QStringLiteral("SELECT * FROM ") + quoteIdentifier(t.name()) + q.clauses(args);
    return query(sql, args);
}

QList<SqlRow> Db::selectFields(const TableDef& t, const QStringList& columns, const Query& q) {
    QStringList quoted;
    for (const auto& c : columns) quoted.append(quoteIdentifier(c));
    QList<SqlValue> args;
    const QString sql = QStringLiteral("SELECT ") + (quoted.isEmpty() ? QStringLiteral("*") : quoted.join(", ")) +
                        QStringLiteral(" FROM ") + quoteIdentifier(t.name()) + q.clauses(args);
    return query(sql, args);
}

qint64 Db::count(const TableDef& t, const std::vector<Cond>& where) {
    QList<SqlValue> args;
    const QString sql =
        QStringLiteral("SELECT COUNT(*) AS n FROM ") + quoteIdentifier(t.name()) + Query{.where = where}.clauses(args, false);
    return query(sql, args).front().integer(u"n");
}

qint64 Db::remove(const TableDef& t, const std::vector<Cond>& where) {
    QList<SqlValue> args;
    const QString sql = QStringLiteral("DELETE FROM ") + quoteIdentifier(t.name()) + Query{.where = where}.clauses(args, false);
    return execute(sql, args, {t.name()});
}

void Db::insertAssignments(const TableDef& t, const TableDef::Assignments& a, InsertMode mode, bool upsert) {
    t.validate(a, true);
    const auto& cols = t.columns();
    QString sql = mode == InsertMode::OrIgnore ? QStringLiteral("INSERT OR IGNORE INTO ") : QStringLiteral("INSERT INTO ");
    sql += quoteIdentifier(t.name());
    QList<SqlValue> args;
    if (a.empty()) {
        sql += QStringLiteral(" DEFAULT VALUES");
    } else {
        QStringList names, marks;
        for (const auto& [i, v] : a) {
            names.append(quoteIdentifier(cols[i].name));
            marks.append(QStringLiteral("?"));
            args.append(v);
        }
        sql += QStringLiteral(" (%1) VALUES (%2)").arg(names.join(", "), marks.join(", "));
        if (upsert) {
            QStringList keys, sets;
            for (const auto& k : t.primaryKey()) keys.append(quoteIdentifier(k));
            for (const auto& [i, v] : a) {
                const QString q = quoteIdentifier(cols[i].name);
                sets.append(q + QStringLiteral(" = excluded.") + q);
            }
            sql += QStringLiteral(" ON CONFLICT (%1) DO UPDATE SET %2").arg(keys.join(", "), sets.join(", "));
        }
    }
    execute(sql, args, {t.name()});
}

qint64 Db::updateAssignments(const TableDef& t, const TableDef::Assignments& a, const std::vector<Cond>& where) {
    t.validate(a, false);
    if (a.empty()) return 0;
    const auto& cols = t.columns();
    QStringList sets;
    QList<SqlValue> args;
    for (const auto& [i, v] : a) {
        sets.append(quoteIdentifier(cols[i].name) + QStringLiteral(" = ?"));
        args.append(v);
    }
    const QString sql = QStringLiteral("UPDATE %1 SET %2").arg(quoteIdentifier(t.name()), sets.join(", ")) +
                        Query{.where = where}.clauses(args, false);
    return execute(sql, args, {t.name()});
}

void Db::noteWritten(const QString& table) {
    if (m_depth > 0) {
        m_pendingWrites.insert(table);
    } else {
        m_committedWrites.insert(table);
    }
}

QSet<QString> Db::takeCommittedWrites() {
    QSet<QString> out;
    out.swap(m_committedWrites);
    return out;
}

void Db::begin() {
    execute(QStringLiteral("BEGIN"));
    m_depth = 1;
    m_pendingWrites.clear();
}

void Db::commit() {
    try {
        execute(QStringLiteral("COMMIT"));
    } catch (...) {
        // SQLite may keep the transaction open after a failed COMMIT; the caller rolls back.
        throw;
    }
    m_depth = 0;
    m_committedWrites.unite(m_pendingWrites);
    m_pendingWrites.clear();
}

void Db::rollback() {
    m_depth = 0;
    m_pendingWrites.clear();
    if (m_db && !sqlite3_get_autocommit(m_db->getHandle())) {
        try {
            m_db->exec("ROLLBACK");
        } catch (const SQLite::Exception&) {
            // Nothing more can be done; the original failure is what the caller sees.
        }
    }
}

Query Db::limitedForOne(Query q) {
    if (!q.limit) q.limit = 2;
    return q;
}

QString Db::rowCountMessage(const QString& table, qsizetype n, bool exactlyOne) {
    if (n == 0) return QStringLiteral("%1: se esperaba una fila y no hubo ninguna").arg(table);
    return QStringLiteral("%1: se esperaba %2 fila y hubo más de una").arg(table, exactlyOne ? "una" : "a lo sumo una");
}

bool Db::tableExists(const QString& table) {
    return !query(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"), {table}).isEmpty();
}

QStringList Db::tableColumns(const QString& table) {
    QStringList out;
    for (const auto& r : query(QStringLiteral("SELECT name FROM pragma_table_info(?) ORDER BY cid"), {table})) {
        out.append(r.text(u"name"));
    }
    return out;
}

bool Db::indexExists(const QString& index) {
    return !query(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?"), {index}).isEmpty();
}

int Db::userVersion() {
    return int(fromSql<qint64>(query(QStringLiteral("PRAGMA user_version")).front().at(0)));
}

void Db::setUserVersion(int version) {
    // PRAGMA takes no bound parameters; the number is ours.
    execute(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

// ---- PreparedStatement ------------------------------------------------------------------

PreparedStatement::PreparedStatement(Db& db, const QString& sql) : m_h(db.connection().getHandle()), m_sql(sql) {
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v3(m_h, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &m_st, nullptr) !=
        SQLITE_OK) {
        fail();
    }
}

PreparedStatement::~PreparedStatement() {
    sqlite3_finalize(m_st);
}

void PreparedStatement::bindAt(int index, const SqlValue& value) {
    if (bindValue(m_st, index, value, true) != SQLITE_OK) fail();
}

int PreparedStatement::stepAndReset() {
    const int rc = sqlite3_step(m_st);
    sqlite3_reset(m_st);
    sqlite3_clear_bindings(m_st);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) fail();
    return rc;
}

void PreparedStatement::run(const QList<SqlValue>& values) {
    int i = 1;
    for (const auto& v : values) bindAt(i++, v);
    stepAndReset();
}

void PreparedStatement::run(const TableDef::Assignments& values) {
    int i = 1;
    for (const auto& entry : values) bindAt(i++, entry.second);
    stepAndReset();
}

bool PreparedStatement::fetch(const QList<SqlValue>& values, const std::function<void(sqlite3_stmt*)>& onRow) {
    int i = 1;
    for (const auto& v : values) bindAt(i++, v);
    const int rc = sqlite3_step(m_st);
    if (rc == SQLITE_ROW) onRow(m_st);
    sqlite3_reset(m_st);
    sqlite3_clear_bindings(m_st);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) fail();
    return rc == SQLITE_ROW;
}

void PreparedStatement::fail() {
    throwSqlite(m_h, m_sql);
}

SqlValue columnValue(sqlite3_stmt* st, int column) {
    return readColumnValue(st, column);
}

namespace detail {
StoredType storedType(sqlite3_stmt* st, int column) { return StoredType(sqlite3_column_type(st, column)); }
qint64 storedInteger(sqlite3_stmt* st, int column) { return sqlite3_column_int64(st, column); }
double storedReal(sqlite3_stmt* st, int column) { return sqlite3_column_double(st, column); }
QString storedText(sqlite3_stmt* st, int column) {
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, column)),
                             sqlite3_column_bytes(st, column));
}

namespace {
// Short codes the tables hold in many rows (units, sale types, kinds, statuses): read as the
// program's own constant texts, which cost no allocation, even in a one-row read.
const QString* knownCode(const char* bytes, int size) {
    static const QString codes[] = {QStringLiteral("unit"),    QStringLiteral("kg"),        QStringLiteral("g"),
                                    QStringLiteral("l"),       QStringLiteral("ml"),        QStringLiteral("weight"),
                                    QStringLiteral("volume"),  QStringLiteral("product"),   QStringLiteral("service"),
                                    QStringLiteral("active"),  QStringLiteral("completed"), QStringLiteral("pending"),
                                    QStringLiteral("synced"),  QStringLiteral("failed"),    QStringLiteral("issued"),
                                    QStringLiteral("fixed"),   QStringLiteral("hourly")};
    static const std::vector<QByteArray> utf8 = [] {
        std::vector<QByteArray> out;
        for (const QString& c : codes) out.push_back(c.toUtf8());
        return out;
    }();
    if (size > 9) return nullptr;
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (utf8[i].size() == size && std::memcmp(utf8[i].constData(), bytes, size_t(size)) == 0) return &codes[i];
    }
    return nullptr;
}
}  // namespace

QString RepeatedTexts::text(sqlite3_stmt* st, int column) {
    const char* bytes = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
    const int size = sqlite3_column_bytes(st, column);
    if (const QString* code = knownCode(bytes, size)) return *code;
    if (m_row <= 1) return QString::fromUtf8(bytes, size);
    if (m_columns.empty()) m_columns.resize(size_t(std::max(m_count, 0)));
    if (column < 0 || size_t(column) >= m_columns.size() || size > kLongest) return QString::fromUtf8(bytes, size);
    Column& c = m_columns[size_t(column)];
    if (c.givenUp) return QString::fromUtf8(bytes, size);
    for (const Kept& k : c.kept) {
        if (k.size == size && std::memcmp(k.bytes, bytes, size_t(size)) == 0) {
            c.repeats = true;
            return k.text;
        }
    }
    if (!c.repeats && ++c.seen > kTrialRows) {
        c.givenUp = true;
        return QString::fromUtf8(bytes, size);
    }
    Kept& k = c.kept[c.next];
    c.next = (c.next + 1) % kKept;
    k.size = size;
    std::memcpy(k.bytes, bytes, size_t(size));
    k.text = QString::fromUtf8(bytes, size);
    return k.text;
}
QDateTime RepeatedTexts::dateTime(qint64 seconds) {
    for (int i = 0; i < m_datesKept; ++i) {
        if (m_dates[i].seconds == seconds) return m_dates[i].value;
    }
    QDateTime value = fromUnixSeconds(seconds);  // may refuse the value: nothing is kept then
    KeptDate& k = m_dates[m_nextDate];
    m_nextDate = (m_nextDate + 1) % kDatesKept;
    m_datesKept = std::min(m_datesKept + 1, kDatesKept);
    k.seconds = seconds;
    k.value = value;
    return value;
}
}  // namespace detail

}  // namespace palvenor::db

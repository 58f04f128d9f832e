#pragma once

#include "database/database_errors.h"
#include "database/query.h"
#include "database/sql_value.h"
#include "database/table.h"

#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>

namespace SQLite {
class Database;
}
struct sqlite3;
struct sqlite3_stmt;

namespace palvenor::db {

enum class InsertMode { Plain, OrIgnore };
// ReadWrite creates the file when missing; ReadOnly opens an existing file and refuses every write.
enum class OpenMode { ReadWrite, ReadOnly };

// A statement a connection started, as a benchmark's raw peer needs it to run the same statement
// on a connection with the same settings (see Db::observeStatements).
struct SeenStatement {
    QString connection;  // the database's name for it ("write", "read", "firstRows", "here")
    QString file;
    bool readOnly = false;
    int busyTimeoutMs = 0;
    QList<QByteArray> settings;  // the connection's own settings, in the order it made them
    QByteArray sql;              // as prepared, with its '?'
    QByteArray expanded;         // with the values bound at that run
};
class StatementObserver {
public:
    virtual ~StatementObserver() = default;
    // Whether statements are taken now: asked at the start of every statement, so it stays cheap.
    virtual bool taking() const = 0;
    // On the connection's own thread.
    virtual void seen(const SeenStatement& statement) = 0;
};

// The connection as seen from the database worker: every method runs its statement at once.
// Code reaches it only inside AppDatabase::run / transaction / read (the blocks run on the
// worker, one at a time), never from the UI thread.
//
// Writes remember the tables they touch; AppDatabase announces them on the UI thread once
// the write is committed (at once outside a transaction, at the commit inside one; a rollback
// announces nothing).
class Db {
public:
    // Each connection's page cache in KiB (SQLite's default is 2 MiB): a large catalogue with its
    // indexes is read from memory instead of the file.
    static constexpr int kPageCacheKiB = 65536;
    // What the idle write connection keeps of its cache (releaseCacheAbove): the pages of the check
    // at opening and of the start-up counts go; the readers keep theirs for the searches.
    static constexpr int kIdleCacheKiB = 16384;

    // What the first-screenful connection maps of the file (SQLite maps at most the file's size).
    static constexpr qint64 kFirstRowsMapBytes = qint64(1) << 30;

    Db();
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // ---- reads -------------------------------------------------------------
    // Each row is made straight from the statement while it stands on it (no intermediate rows),
    // so a long read also stops at once when it is interrupted.
    template <class R, class C>
    QList<R> select(const Table<R, C>& t, const Query& q = {}) {
        QList<R> out;
        detail::RepeatedTexts texts(int(t.columns().size()));
        selectEach(t, q, [&](sqlite3_stmt* st, const SqlRow* row) {
            texts.nextRow();
            out.append(row ? t.map(*row) : t.mapColumns(st, &texts));
        });
        return out;
    }
    // Exactly one row; RowCountError when none or more than one comes back.
    template <class R, class C>
    R selectOne(const Table<R, C>& t, const Query& q = {}) {
        auto rows = select(t, limitedForOne(q));
        if (rows.size() != 1) throw RowCountError(rowCountMessage(t.name(), rows.size(), true));
        return std::move(rows.front());
    }
    // One row or none; RowCountError when more than one comes back.
    template <class R, class C>
    std::optional<R> selectOptional(const Table<R, C>& t, const Query& q = {}) {
        auto rows = select(t, limitedForOne(q));
        if (rows.size() > 1) throw RowCountError(rowCountMessage(t.name(), rows.size(), false));
        if (rows.empty()) return std::nullopt;
        return std::move(rows.front());
    }
    // SELECT * FROM table WHERE ...: onRow sees each row on the statement; when the file's columns
    // are not the table's in its order (an older file's added column), also as a row read by name.
    void selectEach(const TableDef& t, const Query& q, const std::function<void(sqlite3_stmt*, const SqlRow*)>& onRow);
    // The first row of a select of exactly the table's columns that the code writes once as a fixed
    // text (a code look-up run at every scan), or none. No query is built: the text is the
    // statement cache's key, so the statement is parsed once per connection and kept.
    //   db.selectFirst(productsTable(), "SELECT * FROM \"products\" WHERE \"barcode\" = ? LIMIT 1", {code})
    template <class R, class C>
    std::optional<R> selectFirst(const Table<R, C>& t, const QString& sql, const QList<SqlValue>& params) {
        std::optional<R> out;
        detail::RepeatedTexts texts(int(t.columns().size()));
        selectEachOf(t, sql, params, [&](sqlite3_stmt* st, const SqlRow* row) {
            texts.nextRow();
            out = row ? t.map(*row) : t.mapColumns(st, &texts);
            return false;
        });
        return out;
    }
    // A select written by the code whose columns are the table's ("products".*) followed by `extra`
    // more of a join: onRow(row, statement, first) gets each row as the table's row type and the
    // statement standing on it, whose extra values start at column `first`. The rows share the
    // values they repeat, as select's do.
    template <class R, class C, class F>
    void selectJoined(const Table<R, C>& t, const QString& sql, const QList<SqlValue>& params, int extra, F&& onRow) {
        detail::RepeatedTexts texts(int(t.columns().size()));
        selectEachOf(
            t, sql, params,
            [&](sqlite3_stmt* st, const SqlRow* row) {
                texts.nextRow();
                onRow(row ? t.map(*row) : t.mapColumns(st, &texts), st, columnCountOf(st) - extra);
                return true;
            },
            extra);
    }
    // SELECT * FROM table WHERE ... as plain rows.
    QList<SqlRow> selectRows(const TableDef& t, const Query& q = {});
    // COUNT(*) of the rows matching the conditions (ordering and limit are ignored).
    qint64 count(const TableDef& t, const std::vector<Cond>& where = {});
    // Chosen columns only: SELECT "a", "b" FROM table WHERE ... (rows read by column name).
    QList<SqlRow> selectFields(const TableDef& t, const QStringList& columns, const Query& q = {});
    // A select written by the code, with '?' placeholders bound to params.
    QList<SqlRow> query(const QString& sql, const QList<SqlValue>& params = {});
    // The first column of the first row, or nullopt when no row comes back (a NULL reads as
    // nullopt when T is itself an optional, else as ConversionError).
    template <class T>
    std::optional<T> scalar(const QString& sql, const QList<SqlValue>& params = {}) {
        const auto rows = query(sql, params);
        if (rows.isEmpty()) return std::nullopt;
        return fromSql<T>(rows.front().at(0));
    }

    // ---- writes ------------------------------------------------------------
    // Insert of the present entries (validated first: InvalidDataError before any SQL).
    template <class R, class C>
    void insert(const Table<R, C>& t, const C& companion, InsertMode mode = InsertMode::Plain) {
        insertAssignments(t, t.assignments(companion), mode, false);
    }
    template <class R, class C>
    void insertRow(const Table<R, C>& t, const R& row, InsertMode mode = InsertMode::Plain) {
        insertAssignments(t, t.assignments(row), mode, false);
    }
    // Insert, or, when the primary key exists, update exactly the present columns
    // (ON CONFLICT(pk) DO UPDATE SET ...). Absent columns keep their stored values.
    template <class R, class C>
    void upsert(const Table<R, C>& t, const C& companion) {
        insertAssignments(t, t.assignments(companion), InsertMode::Plain, true);
    }
    template <class R, class C>
    void upsertRow(const Table<R, C>& t, const R& row) {
        insertAssignments(t, t.assignments(row), InsertMode::Plain, true);
    }
    // Several upserts in one transaction (joins the surrounding one).
    template <class R, class C>
    void upsertAll(const Table<R, C>& t, const QList<C>& companions) {
        if (companions.isEmpty()) return;
        transaction([&](Db& db) {
            for (const auto& c : companions) db.upsert(t, c);
        });
    }
    template <class R, class C>
    void insertAll(const Table<R, C>& t, const QList<C>& companions, InsertMode mode = InsertMode::Plain) {
        if (companions.isEmpty()) return;
        transaction([&](Db& db) {
            for (const auto& c : companions) db.insert(t, c, mode);
        });
    }
    // UPDATE of the matching rows with the present entries; returns the number of rows changed.
    // A companion with no present entry changes nothing.
    template <class R, class C>
    qint64 update(const Table<R, C>& t, const C& companion, const std::vector<Cond>& where) {
        return updateAssignments(t, t.assignments(companion), where);
    }
    // DELETE of the matching rows (every row when where is empty); returns the count.
    qint64 remove(const TableDef& t, const std::vector<Cond>& where);
    // A statement written by the code (DDL, special updates); `writes` names the tables it changes,
    // for the live queries. Returns the number of rows changed.
    qint64 execute(const QString& sql, const QList<SqlValue>& params = {}, const QStringList& writes = {});
    // Declares a write to the table done outside the methods above (a batch on its own prepared
    // statement): the live queries reading it run again once the write is committed.
    void noteWritten(const QString& table);

    // Statements stop with an interruption (SQLite's code 9) once *flag is true: between rows,
    // and within a long step (a sort, a scan before the first row). Null: never.
    void setInterruptFlag(const std::atomic<bool>* flag);

    // ---- transactions ------------------------------------------------------
    // Runs fn inside one SQLite transaction: commit when it returns, rollback and rethrow when it
    // throws. A transaction started inside another joins it.
    template <class F>
    auto transaction(F&& fn) -> std::invoke_result_t<F, Db&> {
        using T = std::invoke_result_t<F, Db&>;
        if (m_depth > 0) return fn(*this);
        begin();
        try {
            if constexpr (std::is_void_v<T>) {
                fn(*this);
                commit();
            } else {
                T result = fn(*this);
                commit();
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }
    bool inTransaction() const { return m_depth > 0; }

    // ---- schema helpers ----------------------------------------------------
    bool tableExists(const QString& table);
    QStringList tableColumns(const QString& table);
    bool indexExists(const QString& index);
    int userVersion();
    void setUserVersion(int version);

    // ---- engine side (AppDatabase) -----------------------------------------
    // Opens the file with a busy time-out of busyTimeoutMs (how long a statement waits for another
    // connection's lock before it fails with SQLITE_BUSY).
    // `name` says which of a database's connections this is (SeenStatement::connection).
    void open(const QString& path, OpenMode mode = OpenMode::ReadWrite, int busyTimeoutMs = 5000,
              const QString& name = {});
    // Switches the file to the write-ahead log (after its schema is complete, so that a file the
    // program refuses is left byte for byte as it was). false when the file system cannot share
    // the log's index between connections: the rollback journal then stays, slower but correct.
    bool useWriteAheadLog();
    // Proves that this connection can write the file now, leaving it as it was: takes the write
    // lock and changes the header page inside a transaction that is rolled back. SQLite opens a
    // file it may not write read-only without a word, and a file another program holds for writing
    // reads normally; both would fail only at the first write. Throws NotWritableDatabaseError, or
    // the busy DatabaseError when another connection keeps the lock past the busy time-out.
    void proveWritable();
    // Gives the cache's memory back, to the system too, when it holds more than limitKiB.
    void releaseCacheAbove(int limitKiB);
    // Reads up to `bytes` of the file through a memory map instead of copying pages into the cache.
    void mapFile(qint64 bytes);
    void close();
    bool isOpen() const;
    // Makes the statement running on this connection stop soon with SQLite's interruption; callable
    // from any thread while the connection is open.
    void interrupt();
    // Tables written and committed since the last call.
    QSet<QString> takeCommittedWrites();
    SQLite::Database& connection();

    // Connections opened while an observer is set tell it of every statement they start, their own
    // settings included, while it is taking them; with none set again each stops looking at its next
    // statement. The observer is not owned and must outlive them. For the benchmarks, which run the
    // layer's own statements on a plain connection beside it.
    static void observeStatements(StatementObserver* observer);
    // What the observer is told of one statement of this connection.
    SeenStatement seen(const char* sql, const char* expanded) const;

private:
    // A select of the table's columns written as text, followed by `extra` columns of a join;
    // onRow returns false to stop. The row it may be given holds the table's columns only.
    void selectEachOf(const TableDef& t, const QString& sql, const QList<SqlValue>& args,
                      const std::function<bool(sqlite3_stmt*, const SqlRow*)>& onRow, int extra = 0);
    static int columnCountOf(sqlite3_stmt* st);
    void insertAssignments(const TableDef& t, const TableDef::Assignments& a, InsertMode mode, bool upsert);
    qint64 updateAssignments(const TableDef& t, const TableDef::Assignments& a, const std::vector<Cond>& where);
    // Runs a PRAGMA that sets this connection up, and keeps it among its settings.
    void applySetting(const QByteArray& sql);
    void begin();
    void commit();
    void rollback();
    static Query limitedForOne(Query q);
    static QString rowCountMessage(const QString& table, qsizetype n, bool exactlyOne);

    class Stmt;
    struct CachedStmt {
        sqlite3_stmt* stmt = nullptr;
        bool inUse = false;
        // Column count for which columnsInOrder was found (-1: not yet).
        int checkedColumns = -1;
        bool columnsInOrder = false;
    };
    static constexpr size_t kCacheSize = 128;
    void clearCache();

    std::map<QString, CachedStmt> m_cache;
    const std::atomic<bool>* m_interrupt = nullptr;
    std::unique_ptr<SQLite::Database> m_db;
    int m_depth = 0;
    int m_busyTimeoutMs = 0;  // read by the commit hook
    QString m_name;
    QString m_path;
    bool m_readOnly = false;
    QList<QByteArray> m_settings;  // PRAGMA statements that set this connection up
    QSet<QString> m_pendingWrites;    // inside the open transaction
    QSet<QString> m_committedWrites;  // waiting to be announced
};

// A statement prepared once and run for many rows inside one worker block (bulk writes that
// outgrow the statement cache's lookup). Text values are bound in place, so they only need to
// live through the call that binds them; the bindings are cleared after each run.
class PreparedStatement {
public:
    PreparedStatement(Db& db, const QString& sql);
    ~PreparedStatement();
    PreparedStatement(const PreparedStatement&) = delete;
    PreparedStatement& operator=(const PreparedStatement&) = delete;

    // Binds the values in order and runs the statement to its end.
    void run(const QList<SqlValue>& values);
    // The present columns of a write, bound in column order.
    void run(const TableDef::Assignments& values);
    // Runs a select; hands its first row, if any, to onRow. Returns whether there was one.
    bool fetch(const QList<SqlValue>& values, const std::function<void(sqlite3_stmt*)>& onRow);

private:
    void bindAt(int index, const SqlValue& value);
    int stepAndReset();
    [[noreturn]] void fail();

    sqlite3* m_h = nullptr;
    QString m_sql;
    sqlite3_stmt* m_st = nullptr;
};

}  // namespace palvenor::db

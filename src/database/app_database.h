#pragma once

// The local database: one SQLite file in WAL mode, a write connection on its worker thread and
// a read-only connection on a second worker.
//
// Every call posts a block to the write worker and returns a QCoro::Task resumed on the caller's
// thread. Blocks run one at a time in the order they were issued; a transaction runs whole
// on the worker, so statements issued meanwhile wait for it. After every committed write the
// database emits tablesChanged() on its own (UI) thread and the live queries that read one of
// those tables run again.
//
// Reads that need no ordering against earlier writes (code look-ups, searches, the re-runs of
// live queries) go through committed(): they run on the read-only connection and see the last
// committed state at once, even while a long batch writes. Anything that must see a write the
// same caller issued just before stays on the ordered calls (run, read, select, ...).
//
// Tables are declared once each in database/tables/<name>_table.h: a row type (plain struct),
// a companion (one Value<T> per column: absent, value or null) and the table object
// (e.g. brandsTable()). allTables() lists them in creation order.
//
// Writing an access object (DAO): hold the AppDatabase&, and make every method one call.
// (Condition and ordering builders live in palvenor::db: `using namespace palvenor::db;` in the .cpp.)
//
//   class BrandsDao {
//   public:
//       explicit BrandsDao(AppDatabase& db) : m_db(db) {}
//
//       QCoro::Task<QList<Brand>> search(QString orgId, QString folded) {
//           return m_db.select(brandsTable(), {.where = {eq("org_id", orgId), eq("active", true),
//                                                        like("search_name", "%" + folded + "%")},
//                                              .orderBy = {asc("search_name")}});
//       }
//       QCoro::Task<void> upsertAll(QList<BrandsCompanion> rows) {
//           return m_db.upsertAll(brandsTable(), std::move(rows));   // one transaction
//       }
//       // Several statements as one unit: a block run on the worker inside one transaction.
//       QCoro::Task<void> replace(QString orgId, QList<BrandsCompanion> rows) {
//           return m_db.transaction([orgId, rows](Db& db) {
//               db.remove(brandsTable(), {eq("org_id", orgId)});
//               for (const auto& r : rows) db.insert(brandsTable(), r);
//           });
//       }
//       // A look-up that must not wait behind a sync's long batch: the committed state.
//       QCoro::Task<std::optional<Brand>> findById(QString id) {
//           return m_db.committed().selectOptional(brandsTable(), {.where = {eq("id", id)}});
//       }
//       std::unique_ptr<LiveQuery<QList<Brand>>> watchAll(QString orgId) {
//           return m_db.watch(brandsTable(), {.where = {eq("org_id", orgId)}});
//       }
//   private:
//       AppDatabase& m_db;
//   };
//   // reached as db.dao<BrandsDao>() (made on first use, kept for the life of the database)
//
// Blocks given to run/transaction/read/committed().read execute on a worker: they capture by
// value, touch only the Db& they are given (and plain values), never QObjects of the UI thread.
// Blocks of committed() and of live queries only read (their connection refuses writes).
//
// Several operations as one unit: write the operation's body as a function of Db& (e.g.
// `static void replaceChildren(Db& db, ...)`), call it from the async method inside
// m_db.transaction(...), and let callers that combine operations call the Db& forms inside one
// transaction of their own (inner transactions join it). A transaction never awaits anything:
// work awaited inside one would queue behind it.
//
// Companions are aggregates: build them with designated initializers (absent entries are left
// out) and copy-then-assign to replace entries (`auto c2 = c; c2.searchName = folded;`).
// `Value<T> v = std::nullopt` is a present null; `Value<T>()` is absent.
// Errors: InvalidDataError (before any SQL), DatabaseError (SQLite's own, with its codes),
// RowCountError (selectOne/selectOptional), SchemaTooNewError, DatabaseClosedError.

#include "core/async/future_take.h"
#include "core/async/lifetime.h"
#include "database/database_errors.h"
#include "database/db.h"
#include "database/live_query.h"
#include "database/query.h"
#include "database/schema.h"
#include "database/sql_value.h"
#include "database/table.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QString>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace palvenor {

using db::Db;
using db::InsertMode;
using db::LiveQuery;
using db::Query;

// A caller's hold on the reads of the committed state it issues: cancel() drops those not yet
// started and interrupts those running; they fail with ReadCancelledError. Reads take the hold
// in force on their thread when they are issued (ReadCancelScope), so a sheet can give up every
// read its search started, however deep in the access objects it was made. Copies share the flag.
class ReadCancel {
public:
    ReadCancel() : m_flag(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() const { m_flag->store(true, std::memory_order_relaxed); }
    bool cancelled() const { return m_flag->load(std::memory_order_relaxed); }
    // ReadCancelledError when cancelled (for the steps between reads).
    void check() const;
    // The flag itself, for a connection to watch while it steps.
    const std::atomic<bool>* flag() const { return m_flag.get(); }
    // The hold in force on this thread, if any.
    static const ReadCancel* current();
    // A copy of it, for a coroutine to put in force again after a suspension.
    static std::optional<ReadCancel> held() { return current() ? std::optional<ReadCancel>(*current()) : std::nullopt; }

private:
    friend class ReadCancelScope;
    std::shared_ptr<std::atomic<bool>> m_flag;
};

// Puts a hold in force on this thread for the reads issued in its lifetime (synchronous code
// only: a coroutine makes one again after each suspension).
class ReadCancelScope {
public:
    explicit ReadCancelScope(ReadCancel cancel);
    // Nothing changes for none.
    explicit ReadCancelScope(const std::optional<ReadCancel>& cancel);
    ~ReadCancelScope();
    ReadCancelScope(const ReadCancelScope&) = delete;
    ReadCancelScope& operator=(const ReadCancelScope&) = delete;

private:
    std::optional<ReadCancel> m_cancel;
    const ReadCancel* m_outer;
};

class AppDatabase : public QObject {
    Q_OBJECT

public:
    static constexpr int kSchemaVersion = 53;
    static constexpr const char* kFileName = "morvane_db.sqlite";

    // "<documents>/morvane_db.sqlite"
    static QString defaultPath();

    // Nothing is opened here: the file is opened, created or upgraded by the first statement.
    explicit AppDatabase(QString path = defaultPath(), QObject* parent = nullptr);
    ~AppDatabase() override;

    const QString& path() const { return m_path; }
    int schemaVersion() const { return kSchemaVersion; }
    // The 26 tables in creation order.
    static const std::vector<const db::TableDef*>& allTables();

    // Runs the statements already issued, then ends the connections and the workers. Later calls
    // fail with DatabaseClosedError. Databases still open when the process exits are closed
    // before the static objects their workers use are destroyed.
    void close();

    // The file's pages checked for damage (PRAGMA quick_check) on a read-only connection of a thread
    // of its own, reading the file through a memory map, while everything else goes on: a large
    // file takes seconds, which the start-up no longer waits for. Fails with DamagedDatabaseError
    // when pages are damaged. A file that the opening created or upgraded was checked then, before
    // anything was written, and is not checked again; later calls share the first call's outcome.
    // Opens the file first when it is not open yet.
    QCoro::Task<void> verifyIntegrity();

    // Busy time-out of both connections: how long a statement waits for a lock held by another
    // process (an outside reader, a checkpoint) before it fails.
    static constexpr int kBusyTimeoutMs = 5000;
    // The owner thread's look-ups wait at most this long for a lock before going to the worker.
    static constexpr int kHereBusyTimeoutMs = 20;

    // What an existing file of 0 bytes is at opening: a new database (the default), or, when this
    // user's terminal was registered and so had a database, one that lost its content: then every
    // statement fails with EmptyDatabaseError and the file is left as it is. Set before the first
    // statement.
    void setEmptyFileIsLost(bool lost) { m_emptyFileIsLost = lost; }
    bool emptyFileIsLost() const { return m_emptyFileIsLost; }

    // This database's life: it ends when the object is destroyed, or when the container it was
    // made in disposes of it. A coroutine awaiting one of its calls then gets OwnerGoneError at
    // the wait instead of a result (the block itself still runs, or fails closed).
    LifeToken lifeToken() const { return m_life.token(); }
    void tieTo(const LifeToken& owner) { m_life.tieTo(owner); }

    // Work the upgrade delegates to the access objects (search texts). Set before the first statement.
    void setUpgradeHooks(db::schema::UpgradeHooks hooks) { m_hooks = std::move(hooks); }

    // ---- blocks ------------------------------------------------------------------------------
    // Runs fn(Db&) on the worker (no transaction of its own: each statement commits by itself).
    template <class F, class R = std::invoke_result_t<F&, Db&>>
    QCoro::Task<R> run(F fn) {
        return awaitFuture(post(std::move(fn)), m_life.token());
    }
    // Same as run, for blocks that only read (documents intent).
    template <class F, class R = std::invoke_result_t<F&, Db&>>
    QCoro::Task<R> read(F fn) {
        return awaitFuture(post(std::move(fn)), m_life.token());
    }
    // Runs fn(Db&) on the worker inside one transaction: commit when it returns, rollback and the
    // error passed on when it throws. Transactions inside it (Db::transaction) join it.
    template <class F, class R = std::invoke_result_t<F&, Db&>>
    QCoro::Task<R> transaction(F fn) {
        return awaitFuture(post([fn = std::move(fn)](Db& db) mutable { return db.transaction(fn); }), m_life.token());
    }
    // The future form of run (for code that is not a coroutine).
    template <class F, class R = std::invoke_result_t<F&, Db&>>
    QFuture<R> post(F fn);
    // The future form of committed().read.
    template <class F, class R = std::invoke_result_t<F&, Db&>>
    QFuture<R> postCommitted(F fn) {
        return postRead(m_reader, std::move(fn));
    }
    // The future form of committed().firstRows.
    template <class F, class R = std::invoke_result_t<F&, Db&>>
    QFuture<R> postFirstRows(F fn) {
        return postRead(m_firstRows, std::move(fn));
    }

    // Reads of the last committed state on the read-only connection (see the top of this file).
    // Each block runs in one read transaction, so all its statements see the same state. Until
    // the file has been opened and its schema made, these reads take the ordered path.
    class CommittedReads {
    public:
        template <class F, class R = std::invoke_result_t<F&, Db&>>
        QCoro::Task<R> read(F fn) {
            return awaitFuture(m_db.postCommitted(std::move(fn)), m_db.lifeToken());
        }
        template <class R, class C>
        QCoro::Task<QList<R>> select(const db::Table<R, C>& t, Query q = {}) {
            return read([t = &t, q = std::move(q)](Db& db) { return db.select(*t, q); });
        }
        // A read bounded by its limit that a person waits for (a search's first screenful): on a
        // read-only connection of its own, so it never waits behind a whole list being read.
        template <class R, class C>
        QCoro::Task<QList<R>> selectFirstRows(const db::Table<R, C>& t, Query q) {
            return awaitFuture(m_db.postFirstRows([t = &t, q = std::move(q)](Db& db) { return db.select(*t, q); }),
                               m_db.lifeToken());
        }
        template <class R, class C>
        QCoro::Task<R> selectOne(const db::Table<R, C>& t, Query q = {}) {
            return read([t = &t, q = std::move(q)](Db& db) { return db.selectOne(*t, q); });
        }
        template <class R, class C>
        QCoro::Task<std::optional<R>> selectOptional(const db::Table<R, C>& t, Query q = {}) {
            return read([t = &t, q = std::move(q)](Db& db) { return db.selectOptional(*t, q); });
        }
        QCoro::Task<qint64> count(const db::TableDef& t, std::vector<db::Cond> where = {}) {
            return read([t = &t, where = std::move(where)](Db& db) { return db.count(*t, where); });
        }
        QCoro::Task<QList<db::SqlRow>> query(QString sql, QList<db::SqlValue> params = {}) {
            return read([sql = std::move(sql), params = std::move(params)](Db& db) { return db.query(sql, params); });
        }
        // A look-up bounded by an index (a code, a few ids): read at once on the calling thread
        // when it is this object's own, on a read-only connection of that thread, so the caller
        // pays the read and not a hop to a worker and back (ten times the read). Any other thread,
        // a file not open yet, or a lock that would make the read wait, goes to the read worker.
        // The returned task is already finished when the read ran at once.
        // oneStatement: fn runs a single statement, its own snapshot, so no read transaction is
        // opened around it here.
        template <class F, class R = std::invoke_result_t<F&, Db&>>
        QCoro::Task<R> lookup(F fn, bool oneStatement = false) {
            std::optional<R> now;
            try {
                now = m_db.readHere(fn, !oneStatement);
            } catch (...) {
                return settled<R>(std::nullopt, std::current_exception());
            }
            if (now) return settled<R>(std::move(now), nullptr);
            return read(std::move(fn));
        }
        template <class R, class C>
        QCoro::Task<std::optional<R>> lookupOptional(const db::Table<R, C>& t, Query q = {}) {
            return lookup([t = &t, q = std::move(q)](Db& db) { return db.selectOptional(*t, q); });
        }
        // The first row of a fixed select text (Db::selectFirst), or none, read as lookup reads.
        // One statement is its own snapshot: no read transaction is opened around it here.
        template <class R, class C>
        QCoro::Task<std::optional<R>> lookupFirst(const db::Table<R, C>& t, const QString& sql,
                                                  QList<db::SqlValue> params) {
            std::optional<std::optional<R>> now;
            try {
                now = m_db.readHere([&](Db& db) { return db.selectFirst(t, sql, params); }, false);
            } catch (...) {
                return settled<std::optional<R>>(std::nullopt, std::current_exception());
            }
            if (now) return settled<std::optional<R>>(std::move(now), nullptr);
            return read([t = &t, sql, params = std::move(params)](Db& db) { return db.selectFirst(*t, sql, params); });
        }

    private:
        template <class T>
        static QCoro::Task<T> settled(std::optional<T> value, std::exception_ptr error) {
            if (error) std::rethrow_exception(error);
            co_return std::move(*value);
        }
        friend class AppDatabase;
        explicit CommittedReads(AppDatabase& db) : m_db(db) {}
        AppDatabase& m_db;
    };
    CommittedReads committed() { return CommittedReads(*this); }

    // ---- one-statement helpers (each is the matching Db method run on the worker) -----------
    template <class R, class C>
    QCoro::Task<QList<R>> select(const db::Table<R, C>& t, Query q = {}) {
        return run([t = &t, q = std::move(q)](Db& db) { return db.select(*t, q); });
    }
    template <class R, class C>
    QCoro::Task<R> selectOne(const db::Table<R, C>& t, Query q = {}) {
        return run([t = &t, q = std::move(q)](Db& db) { return db.selectOne(*t, q); });
    }
    template <class R, class C>
    QCoro::Task<std::optional<R>> selectOptional(const db::Table<R, C>& t, Query q = {}) {
        return run([t = &t, q = std::move(q)](Db& db) { return db.selectOptional(*t, q); });
    }
    QCoro::Task<QList<db::SqlRow>> selectFields(const db::TableDef& t, QStringList columns, Query q = {}) {
        return run([t = &t, c = std::move(columns), q = std::move(q)](Db& db) { return db.selectFields(*t, c, q); });
    }
    QCoro::Task<qint64> count(const db::TableDef& t, std::vector<db::Cond> where = {}) {
        return run([t = &t, where = std::move(where)](Db& db) { return db.count(*t, where); });
    }
    QCoro::Task<QList<db::SqlRow>> query(QString sql, QList<db::SqlValue> params = {}) {
        return run([sql = std::move(sql), params = std::move(params)](Db& db) { return db.query(sql, params); });
    }
    template <class R, class C>
    QCoro::Task<void> insert(const db::Table<R, C>& t, C companion, InsertMode mode = InsertMode::Plain) {
        return run([t = &t, c = std::move(companion), mode](Db& db) { db.insert(*t, c, mode); });
    }
    template <class R, class C>
    QCoro::Task<void> insertRow(const db::Table<R, C>& t, R row, InsertMode mode = InsertMode::Plain) {
        return run([t = &t, r = std::move(row), mode](Db& db) { db.insertRow(*t, r, mode); });
    }
    // A batch of inserts in one transaction (nothing is started for an empty list).
    template <class R, class C>
    QCoro::Task<void> insertAll(const db::Table<R, C>& t, QList<C> companions, InsertMode mode = InsertMode::Plain) {
        return run([t = &t, cs = std::move(companions), mode](Db& db) { db.insertAll(*t, cs, mode); });
    }
    template <class R, class C>
    QCoro::Task<void> upsert(const db::Table<R, C>& t, C companion) {
        return run([t = &t, c = std::move(companion)](Db& db) { db.upsert(*t, c); });
    }
    // A batch of upserts in one transaction (nothing is started for an empty list).
    template <class R, class C>
    QCoro::Task<void> upsertAll(const db::Table<R, C>& t, QList<C> companions) {
        return run([t = &t, cs = std::move(companions)](Db& db) { db.upsertAll(*t, cs); });
    }
    template <class R, class C>
    QCoro::Task<qint64> update(const db::Table<R, C>& t, C companion, std::vector<db::Cond> where) {
        return run([t = &t, c = std::move(companion), w = std::move(where)](Db& db) { return db.update(*t, c, w); });
    }
    QCoro::Task<qint64> remove(const db::TableDef& t, std::vector<db::Cond> where) {
        return run([t = &t, w = std::move(where)](Db& db) { return db.remove(*t, w); });
    }
    // A statement written by the code; `writes` names the tables it changes (for live queries).
    QCoro::Task<qint64> execute(QString sql, QList<db::SqlValue> params = {}, QStringList writes = {}) {
        return run([sql = std::move(sql), p = std::move(params), w = std::move(writes)](Db& db) {
            return db.execute(sql, p, w);
        });
    }

    // ---- live queries ------------------------------------------------------------------------
    // Runs fn at once and again after every committed write to one of `reads`; each new result is
    // emitted on the caller's thread (LiveQuery::updated / onResult). The first run is ordered
    // after the calls issued before it; the re-runs read the committed state (committed()), so a
    // long batch does not hold them back.
    template <class F, class R = std::invoke_result_t<F&, Db&>>
    std::unique_ptr<LiveQuery<R>> watch(QStringList reads, F fn) {
        auto lq = std::unique_ptr<LiveQuery<R>>(
            new LiveQuery<R>(this, QSet<QString>(reads.begin(), reads.end()), runnerFor(std::move(fn))));
        lq->refresh();
        return lq;
    }
    template <class R, class C>
    std::unique_ptr<LiveQuery<QList<R>>> watch(const db::Table<R, C>& t, Query q = {}) {
        return watch(QStringList{t.name()}, [t = &t, q = std::move(q)](Db& db) { return db.select(*t, q); });
    }
    // Like watch, but passes a result on only when it differs from the previous one.
    template <class F, class R = std::invoke_result_t<F&, Db&>>
    std::unique_ptr<LiveQuery<R>> watchDistinct(QStringList reads, F fn) {
        auto lq = std::unique_ptr<LiveQuery<R>>(new LiveQuery<R>(
            this, QSet<QString>(reads.begin(), reads.end()), runnerFor(std::move(fn)), true));
        lq->refresh();
        return lq;
    }
    template <class R, class C>
    std::unique_ptr<LiveQuery<QList<R>>> watchDistinct(const db::Table<R, C>& t, Query q = {}) {
        return watchDistinct(QStringList{t.name()}, [t = &t, q = std::move(q)](Db& db) { return db.select(*t, q); });
    }

    // ---- access objects ----------------------------------------------------------------------
    // The access object of type D, built as D(AppDatabase&) on first use and kept (UI thread only).
    template <class D>
    D& dao() {
        auto& slot = m_daos[std::type_index(typeid(D))];
        if (!slot) slot = std::make_shared<D>(*this);
        return *static_cast<D*>(slot.get());
    }

Q_SIGNALS:
    // Tables changed by a committed write, delivered on this object's thread.
    void tablesChanged(const QSet<QString>& tables);

private:
    // The run of a live query (ordered, or of the committed state for a re-run); fails with
    // DatabaseClosedError once this object is gone.
    template <class F, class R = std::invoke_result_t<F&, Db&>>
    std::function<QFuture<R>(bool)> runnerFor(F fn) {
        return [self = QPointer<AppDatabase>(this), fn](bool rerun) {
            if (!self) {
                QPromise<R> failed;
                failed.start();
                failed.setException(std::make_exception_ptr(db::DatabaseClosedError()));
                failed.finish();
                return failed.future();
            }
            return rerun ? self->postCommitted(fn) : self->post(fn);
        };
    }

    // The result is taken out of the future's store (see takeWhenDone) into a named local:
    // "co_return co_await" of a temporary is miscompiled by GCC 12 (destroyed twice).
    // OwnerGoneError instead of the outcome once `owner` (this database, or its container) is gone.
    template <class R>
    static QCoro::Task<R> awaitFuture(QFuture<R> future, LifeToken owner) {
        if constexpr (std::is_void_v<R>) {
            co_await futureDone(future);
            owner.ensureAlive();
            future.waitForFinished();  // rethrows the block's failure
        } else {
            auto taking = takeWhenDone(std::move(future), Owners{owner});
            R result = co_await taking;
            co_return result;
        }
    }

    using Job = std::function<void()>;
    // A connection with its worker thread and its queue of blocks.
    struct Lane {
        Db db;
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<Job> jobs;
        bool closed = false;
        bool stop = false;  // set by the last job, on the worker
        std::thread thread;
    };
    // false when the lane is closed (the job is not queued). Starts the lane's thread on first use.
    bool enqueue(Lane& lane, Job job);
    void workerLoop(Lane& lane);
    void closeLane(Lane& lane);
    // On the write worker: opens, creates or upgrades the file when not yet open.
    void ensureOpen();
    // On the read worker: opens the read-only connection when not yet open.
    void ensureReaderOpen(Lane& lane);
    // On the read worker: a running statement of the reader is interrupted once `cancel` is set
    // (null: never).
    void watchReaderCancel(Lane& lane, const std::shared_ptr<ReadCancel>& cancel);
    // The committed read of postCommitted / postFirstRows on the given read-only lane.
    template <class F, class R = std::invoke_result_t<F&, Db&>>
    QFuture<R> postRead(Lane& lane, F fn);
    // On the write worker: posts the committed writes to the UI thread.
    void announceWrites();
    // Starts verifyIntegrity's check (or its outcome at once when the opening checked the file).
    QFuture<void> startIntegrityCheck();
    // The owner thread's own read-only connection, opened on first use; null where a read here
    // is not possible (another thread, no schema yet, closed).
    Db* hereConnection();
    // fn run now on the owner thread's connection in one read transaction; none when it cannot
    // run here or would wait for a lock (the caller then takes the read worker).
    // inTransaction false: fn runs one statement, which is its own snapshot.
    template <class F, class R = std::invoke_result_t<F&, Db&>>
    std::optional<R> readHere(F&& fn, bool inTransaction = true) {
        Db* db = hereConnection();
        if (!db) return std::nullopt;
        try {
            if (!inTransaction) return fn(*db);
            return db->transaction(fn);
        } catch (const db::DatabaseError& e) {
            if ((e.code() & 0xff) == 5 /* SQLITE_BUSY */) return std::nullopt;
            throw;
        }
    }
    template <class R>
    static void failClosed(QPromise<R>& promise) {
        promise.setException(std::make_exception_ptr(db::DatabaseClosedError()));
        promise.finish();
    }

    QString m_path;
    QString m_tempDir;  // read on the owner's thread, applied by the worker
    bool m_emptyFileIsLost = false;
    db::schema::UpgradeHooks m_hooks;
    Lane m_writer;
    Lane m_reader;
    // Bounded reads of a first screenful: never queued behind a whole list being read.
    Lane m_firstRows;
    // Look-ups of the owner thread (CommittedReads::lookup); touched on that thread only, and by close().
    Db m_here;
    std::atomic<bool> m_hereClosed{false};
    // Set by the write worker once the file is open with its schema complete: from then on the
    // read-only connection may serve committed reads.
    std::atomic<bool> m_schemaReady{false};
    // Set by the write worker when its opening checked the pages (before creating or upgrading).
    std::atomic<bool> m_checkedAtOpening{false};
    // The check of verifyIntegrity: its outcome, its thread and, while it runs, its connection
    // (interrupted by close()).
    std::optional<QFuture<void>> m_integrity;
    std::thread m_checkThread;
    std::mutex m_checkMutex;
    db::Db* m_checking = nullptr;  // guarded by m_checkMutex
    bool m_closing = false;        // guarded by m_checkMutex
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_daos;
    Lifetime m_life;
};

template <class F, class R>
QFuture<R> AppDatabase::post(F fn) {
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    const bool queued = enqueue(m_writer, [this, promise, fn = std::move(fn)]() mutable {
        try {
            ensureOpen();
            if constexpr (std::is_void_v<R>) {
                fn(m_writer.db);
            } else {
                promise->addResult(fn(m_writer.db));
            }
            announceWrites();
        } catch (...) {
            // Statements of the block that committed before the failure still count.
            announceWrites();
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    if (!queued) failClosed(*promise);
    return future;
}

template <class F, class R>
QFuture<R> AppDatabase::postRead(Lane& lane, F fn) {
    // Before the first opening the reader has no schema to read: the ordered path opens it.
    if (!m_schemaReady.load(std::memory_order_acquire)) return post(std::move(fn));
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    std::shared_ptr<ReadCancel> cancel;
    if (const ReadCancel* held = ReadCancel::current()) cancel = std::make_shared<ReadCancel>(*held);
    const bool queued = enqueue(lane, [this, &lane, promise, cancel, fn = std::move(fn)]() mutable {
        try {
            if (cancel) cancel->check();
            ensureReaderOpen(lane);
            watchReaderCancel(lane, cancel);
            // One read transaction: every statement of the block sees the same committed state.
            if constexpr (std::is_void_v<R>) {
                lane.db.transaction(fn);
            } else {
                promise->addResult(lane.db.transaction(fn));
            }
            watchReaderCancel(lane, nullptr);
        } catch (...) {
            watchReaderCancel(lane, nullptr);
            if (cancel && cancel->cancelled()) {
                promise->setException(std::make_exception_ptr(db::ReadCancelledError()));
            } else {
                promise->setException(std::current_exception());
            }
        }
        promise->finish();
    });
    if (!queued) failClosed(*promise);
    return future;
}

}  // namespace palvenor

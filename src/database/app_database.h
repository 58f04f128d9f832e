#pragma once

// The local database: one SQLite file, one connection, one worker thread.
//
// Every call posts a block to the worker and returns a QCoro::Task resumed on the caller's
// thread. Blocks run one at a time in the order they were issued; a transaction runs whole
// on the worker, so statements issued meanwhile wait for it. After every committed write the
// database emits tablesChanged() on its own (UI) thread and the live queries that read one of
// those tables run again.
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
//       std::unique_ptr<LiveQuery<QList<Brand>>> watchAll(QString orgId) {
//           return m_db.watch(brandsTable(), {.where = {eq("org_id", orgId)}});
//       }
//   private:
//       AppDatabase& m_db;
//   };
//   // reached as db.dao<BrandsDao>() (made on first use, kept for the life of the database)
//
// Blocks given to run/transaction/read execute on the worker: they capture by value, touch only
// the Db& they are given (and plain values), never QObjects of the UI thread.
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
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace palvenor {

using db::Db;
using db::InsertMode;
using db::LiveQuery;
using db::Query;

class AppDatabase : public QObject {
    Q_OBJECT

public:
    static constexpr int kSchemaVersion = 52;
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

    // Runs the statements already issued, then ends the connection and the worker. Later calls
    // fail with DatabaseClosedError.
    void close();

    // Work the upgrade delegates to the access objects (search texts). Set before the first statement.
    void setUpgradeHooks(db::schema::UpgradeHooks hooks) { m_hooks = std::move(hooks); }

    // ---- blocks ------------------------------------------------------------------------------
    // Runs fn(Db&) on the worker (no transaction of its own: each statement commits by itself).
    template <class F, class R = std::invoke_result_t<F&, Db&>>
    QCoro::Task<R> run(F fn) {
        return awaitFuture(post(std::move(fn)));
    }
    // Same as run, for blocks that only read (documents intent).
    template <class F, class R = std::invoke_result_t<F&, Db&>>
    QCoro::Task<R> read(F fn) {
        return awaitFuture(post(std::move(fn)));
    }
    // Runs fn(Db&) on the worker inside one transaction: commit when it returns, rollback and the
    // error passed on when it throws. Transactions inside it (Db::transaction) join it.
    template <class F, class R = std::invoke_result_t<F&, Db&>>
    QCoro::Task<R> transaction(F fn) {
        return awaitFuture(post([fn = std::move(fn)](Db& db) mutable { return db.transaction(fn); }));
    }
    // The future form of run (for code that is not a coroutine).
    template <class F, class R = std::invoke_result_t<F&, Db&>>
    QFuture<R> post(F fn);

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
    // emitted on the caller's thread (LiveQuery::updated / onResult).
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
    // The run of a live query; fails with DatabaseClosedError once this object is gone.
    template <class F, class R = std::invoke_result_t<F&, Db&>>
    std::function<QFuture<R>()> runnerFor(F fn) {
        return [self = QPointer<AppDatabase>(this), fn]() {
            if (!self) {
                QPromise<R> failed;
                failed.start();
                failed.setException(std::make_exception_ptr(db::DatabaseClosedError()));
                failed.finish();
                return failed.future();
            }
            return self->post(fn);
        };
    }

    // The result is moved out of a named local: "co_return co_await" of a temporary is
    // miscompiled by GCC 12 (the temporary is destroyed twice).
    template <class R>
    static QCoro::Task<R> awaitFuture(QFuture<R> future) {
        if constexpr (std::is_void_v<R>) {
            co_await future;
        } else {
            R result = co_await future;
            co_return result;
        }
    }

    using Job = std::function<void()>;
    // false when closed (the job is not queued).
    bool enqueue(Job job);
    void workerLoop();
    // On the worker: opens, creates or upgrades the file when not yet open.
    void ensureOpen();
    // On the worker: posts the committed writes to the UI thread.
    void announceWrites();

    QString m_path;
    QString m_tempDir;  // read on the owner's thread, applied by the worker
    db::schema::UpgradeHooks m_hooks;
    Db m_db;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Job> m_jobs;
    bool m_closed = false;
    bool m_stop = false;
    std::thread m_worker;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_daos;
};

template <class F, class R>
QFuture<R> AppDatabase::post(F fn) {
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    const bool queued = enqueue([this, promise, fn = std::move(fn)]() mutable {
        try {
            ensureOpen();
            if constexpr (std::is_void_v<R>) {
                fn(m_db);
            } else {
                promise->addResult(fn(m_db));
            }
            announceWrites();
        } catch (...) {
            // Statements of the block that committed before the failure still count.
            announceWrites();
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    if (!queued) {
        promise->setException(std::make_exception_ptr(db::DatabaseClosedError()));
        promise->finish();
    }
    return future;
}

}  // namespace palvenor

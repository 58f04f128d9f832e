#pragma once

#include "core/async/tasks.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <concepts>
#include <functional>
#include <optional>

namespace palvenor {
class AppDatabase;
}

namespace palvenor::db {

// The untyped part of a live query: which tables it reads, and its signals.
class LiveQueryBase : public QObject {
    Q_OBJECT

public:
    ~LiveQueryBase() override;

    const QSet<QString>& tables() const { return m_tables; }
    // Completed runs so far (successful or not).
    int runs() const { return m_runs; }
    // Runs the query again (after the run in flight, when there is one), ordered after the calls
    // issued before.
    void refresh();

Q_SIGNALS:
    // A new result is in value().
    void updated();
    // A run failed; the previous value stays.
    void failed(const QString& message);

protected:
    LiveQueryBase(AppDatabase* db, QSet<QString> tables);
    // Posts one run (a re-run after a committed write reads the committed state); its completion
    // must end in runFinished().
    virtual void start(bool rerun) = 0;
    // Called by start()'s continuation when the run is over.
    void runFinished();

    // Calls done(finishedFuture) on this object's thread once the future is over; nothing when
    // this object is destroyed first (the watcher is its child). Prefer it to QFuture::then with a
    // context, which in Qt 6.4 requires the context to outlive the run.
    template <class T, class Done>
    void whenFinished(QFuture<T> future, Done done) {
        auto* watcher = new QFutureWatcher<T>(this);
        QObject::connect(watcher, &QFutureWatcherBase::finished, this, [watcher, done = std::move(done)]() mutable {
            watcher->deleteLater();
            done(watcher->future());
        });
        watcher->setFuture(future);
    }

private:
    void onTablesChanged(const QSet<QString>& changed);
    void request(bool rerun);

    QSet<QString> m_tables;
    bool m_running = false;
    bool m_dirty = false;
    bool m_dirtyOrdered = false;  // a pending run asked for the ordered path
    int m_runs = 0;
};

// A query that runs once at subscription and again after every committed write to a table it
// reads; each result is kept in value() and announced with updated() on the owner's thread.
// Made by AppDatabase::watch; destroying it stops it.
template <class T>
class LiveQuery : public LiveQueryBase {
public:
    // Called with false for the ordered run, true for a re-run of the committed state.
    using Runner = std::function<QFuture<T>(bool)>;

    // distinct: pass a result on (updated / onResult) only when it differs from the previous one;
    // runs() still counts every run.
    LiveQuery(AppDatabase* db, QSet<QString> tables, Runner runner, bool distinct = false)
        : LiveQueryBase(db, std::move(tables)), m_runner(std::move(runner)), m_distinct(distinct) {}

    // The latest result; empty until the first run has completed.
    const std::optional<T>& value() const { return m_value; }

    // Calls fn with every new result while ctx lives.
    QMetaObject::Connection onResult(QObject* ctx, std::function<void(const T&)> fn) {
        return QObject::connect(this, &LiveQueryBase::updated, ctx, [this, fn = std::move(fn)] { fn(*m_value); });
    }

protected:
    void start(bool rerun) override {
        whenFinished(m_runner(rerun), [this](QFuture<T> f) {
            bool changed = true;
            try {
                T next = f.result();
                if constexpr (std::equality_comparable<T>) {
                    changed = !m_distinct || !m_value || !(*m_value == next);
                }
                if (changed) m_value = std::move(next);
            } catch (...) {
                runFinished();
                Q_EMIT failed(describeException(std::current_exception()));
                return;
            }
            runFinished();
            if (changed) Q_EMIT updated();
        });
    }

private:
    Runner m_runner;
    bool m_distinct;
    std::optional<T> m_value;
};

}  // namespace palvenor::db

#pragma once

#include "database/app_database.h"
#include "database/live_query.h"

#include <QFuture>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace palvenor::db {

// A live query that passes a result on only when it differs from the previous one (the first
// result always). It still runs after every committed write to the tables it reads: runs()
// counts the runs, updated() only the new values.
template <class T>
class DistinctLiveQuery : public LiveQueryBase {
public:
    using Runner = std::function<QFuture<T>(bool)>;  // true: a re-run of the committed state

    DistinctLiveQuery(AppDatabase* db, QSet<QString> tables, Runner runner)
        : LiveQueryBase(db, std::move(tables)), m_runner(std::move(runner)) {}

    // The latest distinct result; empty until the first run has completed.
    const std::optional<T>& value() const { return m_value; }

    // Calls fn with every new distinct result while ctx lives.
    QMetaObject::Connection onResult(QObject* ctx, std::function<void(const T&)> fn) {
        return QObject::connect(this, &LiveQueryBase::updated, ctx, [this, fn = std::move(fn)] { fn(*m_value); });
    }

protected:
    void start(bool rerun) override {
        whenFinished(m_runner(rerun), [this](QFuture<T> f) {
            try {
                T next = f.result();
                const bool changed = !m_value || !(*m_value == next);
                if (changed) m_value = std::move(next);
                runFinished();
                if (changed) Q_EMIT updated();
            } catch (...) {
                runFinished();
                Q_EMIT failed(describeException(std::current_exception()));
            }
        });
    }

private:
    Runner m_runner;
    std::optional<T> m_value;
};

// Runs fn(Db&) at once and after every committed write to one of `reads`, passing on only
// results that differ from the previous one.
template <class F, class R = std::invoke_result_t<F&, Db&>>
std::unique_ptr<DistinctLiveQuery<R>> watchDistinct(AppDatabase& database, const QStringList& reads, F fn) {
    AppDatabase* owner = &database;
    auto lq = std::make_unique<DistinctLiveQuery<R>>(owner, QSet<QString>(reads.begin(), reads.end()),
                                                     [owner, fn](bool rerun) {
                                                         return rerun ? owner->postCommitted(fn) : owner->post(fn);
                                                     });
    lq->refresh();
    return lq;
}

}  // namespace palvenor::db

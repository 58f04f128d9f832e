#pragma once

#include "core/async/lifetime.h"
#include "core/async/signal_wait.h"

#include <QObject>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>

namespace palvenor {

// One result that any number of coroutines wait for (a run joined by later callers).
class CompletionSignal : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void fire() { Q_EMIT done(); }
Q_SIGNALS:
    void done();
};

template <class T>
struct SharedResult {
    CompletionSignal signal;
    bool finished = false;
    std::optional<T> value;
    std::exception_ptr error;

    void complete(T v) {
        value = std::move(v);
        finished = true;
        signal.fire();
    }
    void fail(std::exception_ptr e) {
        error = e;
        finished = true;
        signal.fire();
    }
};

// For the task that drives a run: when `owner` has ended, releases the run's waiters with
// OwnerGoneError and says so; the driver then returns without touching anything of its owner.
template <class Result>
bool releasedWithOwner(Result& result, const LifeToken& owner) {
    if (owner.alive()) return false;
    result.fail(std::make_exception_ptr(OwnerGoneError()));
    return true;
}

// Waits until `result` is finished and passes its failure on. Joined on behalf of `owners`: once
// one of them has ended by the time the end is delivered, OwnerGoneError is thrown here instead.
template <class Result>
QCoro::Task<void> awaitFinished(std::shared_ptr<Result> result, Owners owners) {
    if (!result->finished) co_await awaitSignal(&result->signal, &CompletionSignal::done, std::move(owners));
    if (result->error) std::rethrow_exception(result->error);
}

}  // namespace palvenor

#pragma once

#include "core/async/lifetime.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <memory>
#include <utility>

namespace palvenor {

namespace detail {
struct FutureWaitState {
    std::coroutine_handle<> waiter;
};
}  // namespace detail

// Awaits the end of a future (finished, or cancelled and finished) on the awaiting thread.
// QCoro's own awaiter resumes the coroutine from every "finished" its watcher delivers and never
// lets go of it: under load a coroutine already resumed and finished was resumed a second time (a
// jump to address 0 from the watcher's slot). Here the watcher is cut off before the one resume,
// and a wait whose coroutine frame is gone resumes nothing.
template <class T>
class FutureDone {
public:
    explicit FutureDone(QFuture<T> future) : m_future(std::move(future)) {}

    bool await_ready() const { return m_future.isFinished(); }
    void await_suspend(std::coroutine_handle<> waiter) {
        m_state = std::make_shared<detail::FutureWaitState>(detail::FutureWaitState{waiter});
        auto* watcher = new QFutureWatcher<void>();
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                         [watcher, weak = std::weak_ptr<detail::FutureWaitState>(m_state)] {
                             QObject::disconnect(watcher, nullptr, nullptr, nullptr);
                             watcher->deleteLater();
                             const auto state = weak.lock();
                             if (!state) return;
                             if (auto waiter = std::exchange(state->waiter, {})) waiter.resume();
                         });
        watcher->setFuture(QFuture<void>(m_future));
    }
    void await_resume() const noexcept {}

private:
    QFuture<T> m_future;
    std::shared_ptr<detail::FutureWaitState> m_state;
};

template <class T>
FutureDone<T> futureDone(QFuture<T> future) {
    return FutureDone<T>(std::move(future));
}

// Awaits a future and moves its result out of the future's shared store. A plain co_await copies
// the result and leaves the original in the store, which lives until the last copy of the future
// goes (the watcher is deleted later, on the awaiting thread): a large result let go by its
// other holders on workers would then be freed on the UI thread. A failure is rethrown.
// When one of `owners` (what the awaiting code was started from) has gone meanwhile, the result
// is dropped and OwnerGoneError is thrown instead: the caller's body never resumes into it.
template <class T>
QCoro::Task<T> takeWhenDone(QFuture<T> future, Owners owners = {}) {
    co_await futureDone(future);
    ensureOwnersAlive(owners);
    T result = future.takeResult();
    co_return result;
}

}  // namespace palvenor

#pragma once

#include <QFuture>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace palvenor {

// Awaits a future and moves its result out of the future's shared store. A plain co_await copies
// the result and leaves the original in the store, which lives until the last copy of the future
// goes (QCoro's watcher is deleted later, on the awaiting thread): a large result let go by its
// other holders on workers would then be freed on the UI thread. A failure is rethrown.
template <class T>
QCoro::Task<T> takeWhenDone(QFuture<T> future) {
    co_await QFuture<void>(future);
    T result = future.takeResult();
    co_return result;
}

}  // namespace palvenor

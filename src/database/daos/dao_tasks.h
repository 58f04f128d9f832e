#pragma once

#include <qcoro/qcorotask.h>

namespace palvenor::dao_tasks {

// Already finished tasks, for calls that need no statement (empty id lists and the like).
// The access objects return the database's own tasks everywhere else instead of awaiting them
// in coroutines of their own: GCC 12 destroys temporaries of a co_await expression twice when
// the awaited task fails.
inline QCoro::Task<void> done() {
    co_return;
}

template <class T>
QCoro::Task<T> ready(T value) {
    co_return value;
}

}  // namespace palvenor::dao_tasks

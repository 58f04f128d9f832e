#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <utility>

namespace palvenor {

// Reports a failure of a task nobody awaits (the error capture logs it under "async").
void reportDetachedFailure(std::exception_ptr error);

namespace detail {
template <class T>
QCoro::Task<void> runDetached(QCoro::Task<T> task) {
    try {
        co_await task;
    } catch (...) {
        reportDetachedFailure(std::current_exception());
    }
}
}  // namespace detail

// Starts a task and lets it run without awaiting it; its failure never reaches the caller.
template <class T>
void startDetached(QCoro::Task<T>&& task) {
    detail::runDetached(std::move(task));
}

// Text of an exception for logs and messages.
QString describeException(std::exception_ptr error);

}  // namespace palvenor

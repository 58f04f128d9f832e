#pragma once

#include "core/async/lifetime.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <utility>

namespace palvenor {

// Reports a failure of a task nobody awaits: it goes to the installed handler (the error
// capture's, which logs it under "async"), or is logged under "async" when none is installed.
// Never throws.
void reportDetachedFailure(std::exception_ptr error);

using DetachedFailureHandler = std::function<void(std::exception_ptr)>;

// Installs the handler of detached failures and returns the one it replaces (possibly empty).
DetachedFailureHandler setDetachedFailureHandler(DetachedFailureHandler handler);

namespace detail {
template <class T>
QCoro::Task<void> runDetached(QCoro::Task<T> task) {
    try {
        co_await task;
    } catch (const OwnerGoneError&) {
        // What it was doing went with its owner (closing, a sign-out): nothing failed, nobody is left.
    } catch (...) {
        reportDetachedFailure(std::current_exception());
    }
}
}  // namespace detail

// Starts a task and lets it run without awaiting it; its failure never reaches the caller. One
// that ends because its owner went (OwnerGoneError) just ends.
template <class T>
void startDetached(QCoro::Task<T>&& task) {
    detail::runDetached(std::move(task));
}

// Text of an exception for logs and messages.
QString describeException(std::exception_ptr error);

// The chain of causes of an exception thrown with std::throw_with_nested, one
// "causa: <text>" line each, innermost last; empty when it has none. Serves as the
// stack of a logged error, since C++ exceptions carry no stack of their own.
QString exceptionStack(std::exception_ptr error);

}  // namespace palvenor

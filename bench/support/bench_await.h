#pragma once

// Awaiting a task from a benchmark's plain code: a nested event loop runs until it ends, and its
// failure is thrown here (QCoro's waitFor alone would lose it). A task that finished within its
// call (a look-up read at once) is taken without an event loop, as a coroutine awaiting it would.

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <utility>

namespace palvenor::bench {

namespace detail_await {
template <class T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::optional<T>* out, std::exception_ptr* error) {
    try {
        out->emplace(co_await task);
    } catch (...) {
        *error = std::current_exception();
    }
}
inline QCoro::Task<void> captureVoid(QCoro::Task<void> task, std::exception_ptr* error) {
    try {
        co_await task;
    } catch (...) {
        *error = std::current_exception();
    }
}
}  // namespace detail_await

template <class T>
T await(QCoro::Task<T>&& task) {
    std::optional<T> out;
    std::exception_ptr error;
    auto capturing = detail_await::capture(std::move(task), &out, &error);
    if (!capturing.isReady()) QCoro::waitFor(std::move(capturing));
    if (error) std::rethrow_exception(error);
    return std::move(*out);
}
inline void await(QCoro::Task<void>&& task) {
    std::exception_ptr error;
    auto capturing = detail_await::captureVoid(std::move(task), &error);
    if (!capturing.isReady()) QCoro::waitFor(std::move(capturing));
    if (error) std::rethrow_exception(error);
}

}  // namespace palvenor::bench

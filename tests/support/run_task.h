#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <utility>

namespace palvenor::test {

namespace detail {
template <class T>
QCoro::Task<void> captureOutcome(QCoro::Task<T> task, std::optional<T>* result, std::exception_ptr* error) {
    try {
        result->emplace(co_await task);
    } catch (...) {
        *error = std::current_exception();
    }
}
inline QCoro::Task<void> captureOutcome(QCoro::Task<void> task, std::exception_ptr* error) {
    try {
        co_await task;
    } catch (...) {
        *error = std::current_exception();
    }
}
}  // namespace detail

// Like run(task), but a task that fails rethrows its exception here instead of leaving the
// nested event loop running for ever (QCoro::waitFor does not pass exceptions on).
template <class T>
T runTask(QCoro::Task<T>&& task) {
    std::optional<T> result;
    std::exception_ptr error;
    QCoro::waitFor(detail::captureOutcome(std::move(task), &result, &error));
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

inline void runTask(QCoro::Task<void>&& task) {
    std::exception_ptr error;
    QCoro::waitFor(detail::captureOutcome(std::move(task), &error));
    if (error) std::rethrow_exception(error);
}

}  // namespace palvenor::test

/*
 * Runs a coroutine task to its end from ordinary test code and hands back its value or its
 * exception, by storing either one in the caller's locals through a wrapper task that does not
 * throw.
 */
#pragma once

#include "support/test_env.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

namespace palvenor::test {

// Like run(), but a task that fails rethrows here instead of leaving the nested loop waiting.
namespace awaitdetail {
// Both pointers refer to locals of await(), which outlive this task because run() returns after
// it.
template <class T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::optional<T>* out, std::exception_ptr* error) {
    try {
        out->emplace(co_await task);
    } catch (...) {
        *error = std::current_exception();
    }
}
inline QCoro::Task<void> capture(QCoro::Task<void> task, std::exception_ptr* error) {
    try {
        co_await task;
    } catch (...) {
        *error = std::current_exception();
    }
}
}  // namespace awaitdetail

template <class T>
T await(QCoro::Task<T>&& task) {
    // Optional, so T needs no default constructor.
    std::optional<T> out;
    std::exception_ptr error;
    run(awaitdetail::capture(std::move(task), &out, &error));
    if (error) std::rethrow_exception(error);
    // Filled whenever no error was stored.
    return std::move(*out);
}

inline void await(QCoro::Task<void>&& task) {
    std::exception_ptr error;
    run(awaitdetail::capture(std::move(task), &error));
    if (error) std::rethrow_exception(error);
}

}  // namespace palvenor::test

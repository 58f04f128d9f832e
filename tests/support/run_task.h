#pragma once

#include "support/test_env.h"

namespace palvenor::test {

// Another name for run(): both rethrow the exception of a task that fails.
template <class T>
T runTask(QCoro::Task<T>&& task) {
    return run(std::move(task));
}

inline void runTask(QCoro::Task<void>&& task) {
    run(std::move(task));
}

}  // namespace palvenor::test

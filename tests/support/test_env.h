#pragma once

#include <QTemporaryDir>
#include <QString>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace palvenor::test {

// Redirects the per-user folders into a temporary root for the whole test program,
// so no test touches the real home folder.
class TestEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
    static QString root();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// A fresh temporary folder per test; the per-user folders point into it while it lives.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

namespace detail {
// QCoro cannot return a bare exception_ptr from a task.
struct Failure {
    std::exception_ptr error;
};

// QCoro's waitFor never returns when the awaited task throws, so the failure is caught inside a
// wrapper coroutine and rethrown after the wait.
template <class T>
QCoro::Task<std::pair<std::optional<T>, Failure>> capture(QCoro::Task<T> task) {
    try {
        co_return std::make_pair(std::optional<T>(co_await task), Failure{});
    } catch (...) {
        co_return std::make_pair(std::optional<T>{}, Failure{std::current_exception()});
    }
}

inline QCoro::Task<Failure> captureVoid(QCoro::Task<void> task) {
    try {
        co_await task;
    } catch (...) {
        co_return Failure{std::current_exception()};
    }
    co_return Failure{};
}
}  // namespace detail

// Runs a task to completion on a nested event loop and returns its result; a failure of the
// task is rethrown here.
template <class T>
T run(QCoro::Task<T>&& task) {
    auto [value, failure] = QCoro::waitFor(detail::capture(std::move(task)));
    if (failure.error) std::rethrow_exception(failure.error);
    return std::move(*value);
}

inline void run(QCoro::Task<void>&& task) {
    if (auto failure = QCoro::waitFor(detail::captureVoid(std::move(task))); failure.error) {
        std::rethrow_exception(failure.error);
    }
}

// Processes events until pred() holds or the time runs out; returns pred().
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 15000);

}  // namespace palvenor::test

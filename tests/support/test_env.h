#pragma once

#include <QTemporaryDir>
#include <QString>
#include <QStringList>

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
// Moves the task's result out, so every result type shares the one waiting loop of Task<void>
// (each instantiation of QCoro's waitFor is a coroutine of its own: costly to compile).
template <class T>
QCoro::Task<void> storeResult(QCoro::Task<T> task, std::optional<T>* out) {
    out->emplace(co_await task);
}
}  // namespace detail

// Runs a task to completion on a nested event loop; a failure of the task is rethrown here.
// QCoro's waitFor never returns when the awaited task throws, so the failure is caught inside a
// wrapper coroutine and rethrown after the wait (test_env.cpp).
void run(QCoro::Task<void>&& task);

// The same for a task with a result, which it returns.
template <class T>
T run(QCoro::Task<T>&& task) {
    std::optional<T> value;
    run(detail::storeResult(std::move(task), &value));
    return std::move(*value);
}

// Processes events until pred() holds or the time runs out; returns pred().
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 15000);

// Sets the process umask for one scope (programs started meanwhile inherit it).
class ScopedUmask {
public:
    explicit ScopedUmask(unsigned mask);
    ~ScopedUmask();
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    unsigned m_previous;
};

// Every entry under `root` (links aside) with a group or other permission bit, as
// "<relative path> <octal mode>"; `skip` holds relative paths left out with all they contain.
QStringList openToOtherUsers(const QString& root, const QStringList& skip = {});

}  // namespace palvenor::test

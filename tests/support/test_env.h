#pragma once

#include <QTemporaryDir>
#include <QString>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <memory>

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

// Runs a task to completion on a nested event loop and returns its result.
template <class T>
T run(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}

inline void run(QCoro::Task<void>&& task) {
    QCoro::waitFor(std::move(task));
}

// Processes events until pred() holds or the time runs out; returns pred().
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 5000);

}  // namespace palvenor::test

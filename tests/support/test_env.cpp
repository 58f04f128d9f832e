#include "support/test_env.h"

#include "core/diagnostics/app_logger.h"
#include "core/services/app_paths.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <exception>

namespace palvenor::test {

namespace {
QString g_root;
}

void TestEnvironment::SetUp() {
    m_dir = std::make_unique<QTemporaryDir>();
    g_root = m_dir->path();
    AppPaths::overrideRoot(g_root);
}

void TestEnvironment::TearDown() {
    AppLogger::flush();
    AppPaths::overrideRoot({});
    m_dir.reset();
}

QString TestEnvironment::root() {
    return g_root;
}

TempRoot::TempRoot() {
    AppLogger::flush();
    AppPaths::overrideRoot(m_dir.path());
}

TempRoot::~TempRoot() {
    AppLogger::flush();
    AppPaths::overrideRoot(g_root);
}

namespace {
// QCoro cannot return a bare exception_ptr from a task.
struct TaskFailure {
    std::exception_ptr error;
};

QCoro::Task<TaskFailure> captureFailure(QCoro::Task<void> task) {
    try {
        co_await task;
    } catch (...) {
        co_return TaskFailure{std::current_exception()};
    }
    co_return TaskFailure{};
}
}  // namespace

void run(QCoro::Task<void>&& task) {
    if (TaskFailure failure = QCoro::waitFor(captureFailure(std::move(task))); failure.error) {
        std::rethrow_exception(failure.error);
    }
}

bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace palvenor::test

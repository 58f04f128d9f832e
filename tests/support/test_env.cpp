/*
 * Provides temporary per-user folders, blocking waits for coroutines and conditions, and a scan of
 * file permissions. g_root links the two folder classes: SetUp fills it and a TempRoot returns to
 * it when it ends, so a TempRoot belongs between SetUp and TearDown.
 */
#include "support/test_env.h"

#include "core/diagnostics/app_logger.h"
#include "core/services/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <exception>

#include <sys/stat.h>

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
    // The flush comes while the folder still exists: m_dir is removed only after this body.
    AppLogger::flush();
    // Returns to the program-wide root, not to that of an enclosing TempRoot.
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
        // Checks once more, as the condition may have come true since the loop's test.
        if (t.elapsed() > timeoutMs) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

ScopedUmask::ScopedUmask(unsigned mask) : m_previous(::umask(static_cast<mode_t>(mask))) {}

ScopedUmask::~ScopedUmask() { ::umask(static_cast<mode_t>(m_previous)); }

QStringList openToOtherUsers(const QString& root, const QStringList& skip) {
    QStringList open;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        bool skipped = false;
        // Skipping "a" leaves out "a" and "a/b" but not "ab".
        for (const QString& s : skip) skipped = skipped || relative == s || relative.startsWith(s + QLatin1Char('/'));
        if (skipped) continue;
        struct stat st {};
        // lstat looks at a link itself, whose own mode bits say nothing about access to its
        // target.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        // Mode 0640 leaves 040 under the mask and is listed as "name 640"; 0600 leaves 0 and is
        // not.
        if (st.st_mode & 077) open.append(relative + QLatin1Char(' ') + QString::number(st.st_mode & 0777, 8));
    }
    return open;
}

}  // namespace palvenor::test

#include "support/test_env.h"

#include "core/diagnostics/app_logger.h"
#include "core/services/app_paths.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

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

#include "core/services/app_paths.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

namespace palvenor {

namespace {
QMutex g_mutex;
QString g_root;  // guarded by g_mutex; read from the log writer thread too

QString rootOr(const QString& sub, QStandardPaths::StandardLocation loc, bool appSub) {
    {
        QMutexLocker lock(&g_mutex);
        if (!g_root.isEmpty()) return g_root + QLatin1Char('/') + sub;
    }
    QString base = QStandardPaths::writableLocation(loc);
    if (appSub && !base.endsWith(QLatin1String("Palvenor"))) base += QStringLiteral("/Palvenor");
    return base;
}
}  // namespace

QString AppPaths::supportDir() {
    // ~/.local/share/Palvenor (AppDataLocation would add the organisation name as well).
    return rootOr(QStringLiteral("support"), QStandardPaths::GenericDataLocation, true);
}

QString AppPaths::documentsDir() {
    return rootOr(QStringLiteral("documents"), QStandardPaths::DocumentsLocation, false);
}

QString AppPaths::tempDir() {
    return rootOr(QStringLiteral("tmp"), QStandardPaths::TempLocation, true);
}

void AppPaths::overrideRoot(const QString& root) {
    QMutexLocker lock(&g_mutex);
    g_root = root;
}

bool AppPaths::ensure(const QString& dir) {
    return QDir().mkpath(dir);
}

}  // namespace palvenor

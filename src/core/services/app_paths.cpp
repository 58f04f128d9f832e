/*
 * Works out where the program keeps its support data, documents and temporary files, and closes
 * some of those places to other users. The folder getters share one resolver, which prefers the
 * override root and otherwise asks Qt for the platform's folder. The root is guarded by a mutex
 * and read on each call, so an override affects later calls but not paths already handed out. The
 * getters create nothing; ensure does that.
 */
#include "core/services/app_paths.h"

#include "core/diagnostics/app_logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

namespace palvenor {

namespace {
QMutex g_mutex;
QString g_root;  // guarded by g_mutex; read from the log writer thread too

QString rootOr(const QString& sub, QStandardPaths::StandardLocation loc, bool appSub) {
    {
        // The lock covers the test and the copy together, so the root cannot change between them,
        // and is released before Qt is asked.
        QMutexLocker lock(&g_mutex);
        if (!g_root.isEmpty()) return g_root + QLatin1Char('/') + sub;
    }
    QString base = QStandardPaths::writableLocation(loc);
    // The folder is added only when the base does not already end in it: "/tmp" becomes
    // "/tmp/Palvenor".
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

void AppPaths::closeToOtherUsers(const QString& databasePath) {
    const auto closeIt = [](const QString& path, QFileDevice::Permissions own) {
        const QFileInfo info(path);
        // Links are skipped because setPermissions would change the file they point to.
        if (!info.exists() || info.isSymLink()) return;
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                                QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        // A path already without group and other bits is left as it is: 0600 stays untouched, 0644
        // is rewritten.
        if (!(info.permissions() & others)) return;
        if (!QFile::setPermissions(path, own)) {
            AppLogger::warn(QStringLiteral("boot"), QStringLiteral("no se pudo cerrar a otros usuarios: ") + path);
        }
    };
    // The folder set, 0700, keeps the execute bit because the owner could not enter a folder
    // without it; files get 0600.
    const QFileDevice::Permissions folder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                            QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    const QFileDevice::Permissions file =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;
    closeIt(supportDir(), folder);
    closeIt(documentsDir() + QStringLiteral("/out"), folder);
    closeIt(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Palvenor"), folder);
    // SQLite keeps its side files next to the database under these suffixes, and they can hold its
    // data; those not present are skipped by closeIt.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) closeIt(databasePath + QLatin1String(suffix), file);
}

}  // namespace palvenor

/*
 * Builds the update settings from the environment, an ini file, compiled defaults and the folder
 * the program runs from. The load overloads chain from no arguments to three, each filling in one
 * more source, so the last can run on given inputs alone. The feed address and the install root
 * are each settled by precedence, and an address found nowhere is left at the compiled default.
 */
#include "features/updates/data/update_config.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <sys/stat.h>

#ifndef PALVENOR_UPDATE_CHANNEL
#define PALVENOR_UPDATE_CHANNEL "linux"
#endif
#ifndef PALVENOR_UPDATE_FEED_URL_DEFAULT
#define PALVENOR_UPDATE_FEED_URL_DEFAULT ""
#endif

namespace palvenor::updates {

UpdateConfig UpdateConfig::load() {
    return load(QProcessEnvironment::systemEnvironment(),
                QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                    QStringLiteral("/Palvenor/server.ini"));
}

// Resolves links first, so a start through "current" still yields the real version folder:
// "/opt/p/current" becomes "/opt/p/app-1.2.0", whose parent "/opt/p" is the root. A folder that
// does not exist resolves to an empty path and fails the prefix test.
QString installRootOf(const QString& programDir) {
    if (programDir.isEmpty()) return {};
    const QFileInfo dir(QFileInfo(programDir).canonicalFilePath());
    if (!dir.fileName().startsWith(QLatin1String("app-"))) return {};
    const QString root = dir.absolutePath();
    const QFileInfo current(root + QStringLiteral("/current"));
    if (!current.isSymLink()) return {};
    return root;
}

UpdateConfig UpdateConfig::load(const QProcessEnvironment& env, const QString& iniPath) {
    return load(env, iniPath, QCoreApplication::applicationDirPath());
}

UpdateConfig UpdateConfig::load(const QProcessEnvironment& env, const QString& iniPath, const QString& programDir) {
    UpdateConfig config;
    config.channel = QStringLiteral(PALVENOR_UPDATE_CHANNEL);
    config.runningVersion = QStringLiteral(PALVENOR_VERSION);
    config.programName = QStringLiteral("palvenor");
    config.packageId = QStringLiteral("Palvenor");

    // A settings file others may read is not trusted to say where code comes from.
    bool fileUsable = true;
    struct stat st {};
    // The test is on write permission for group or others: mode 0644 keeps the file usable, 0664
    // makes it ignored. A missing file fails stat and stays usable, which is harmless as it then
    // yields no address.
    if (::stat(QFile::encodeName(iniPath).constData(), &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        fileUsable = false;
    }
    config.baseUrl = env.value(QStringLiteral("PALVENOR_UPDATE_FEED_URL")).trimmed();
    // A blank variable counts as unset because of the trim, so the file is still consulted.
    if (config.baseUrl.isEmpty() && fileUsable) {
        QSettings file(iniPath, QSettings::IniFormat);
        config.baseUrl = file.value(QStringLiteral("server/update_feed_url")).toString().trimmed();
    }
    if (config.baseUrl.isEmpty()) config.baseUrl = QStringLiteral(PALVENOR_UPDATE_FEED_URL_DEFAULT);

    const QString ownRoot = installRootOf(programDir);
    const QString given = env.value(QStringLiteral("PALVENOR_INSTALL_ROOT")).trimmed();
    // The detected root wins over the variable. A root taken from the variable alone leaves
    // installed false.
    config.installRoot = ownRoot.isEmpty() ? given : ownRoot;
    config.installed = !ownRoot.isEmpty();
    return config;
}

Provider<UpdateConfig> updateConfigProvider("updateConfigProvider",
                                            [](Container&) { return std::make_shared<UpdateConfig>(UpdateConfig::load()); });

Provider<PinnedKeys> pinnedKeysProvider("pinnedKeysProvider",
                                        [](Container&) { return std::make_shared<PinnedKeys>(buildPinnedKeys()); });

}  // namespace palvenor::updates

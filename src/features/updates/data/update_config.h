#pragma once

#include "core/providers/container.h"
#include "features/updates/domain/release_feed.h"

#include <QProcessEnvironment>
#include <QString>

namespace palvenor::updates {

// Where updates come from and go to. The feed address: PALVENOR_UPDATE_FEED_URL, else
// "update_feed_url" of the per-user server settings ([server] group), else the build's default;
// the install root: the folder above the program's own "app-<version>" folder when that folder
// holds "current" (the layout `cmake --install` makes), else PALVENOR_INSTALL_ROOT (hook runs of
// a program outside the layout, tests).
struct UpdateConfig {
    QString baseUrl;
    QString channel;          // a build setting ("linux" here)
    QString installRoot;      // R: app-<version>/, packages/, current
    // The program runs from R/app-<version>. Only then does it update itself: a program started
    // from its build folder would download and apply the same update at every start.
    bool installed = false;
    QString runningVersion;   // this program's version
    QString programName;      // the program inside an installed version's folder
    QString packageId;        // the update package's id

    QString packagesDir() const { return installRoot + QStringLiteral("/packages"); }

    static UpdateConfig load();
    static UpdateConfig load(const QProcessEnvironment& env, const QString& iniPath);
    static UpdateConfig load(const QProcessEnvironment& env, const QString& iniPath, const QString& programDir);
};

// The install root whose "app-<version>" folder is `programDir`, or empty when the program does
// not run from an installed version.
QString installRootOf(const QString& programDir);

// The pass-through reason of a program that does not run from an installed version.
inline const char* const kNotInstalledReason = "Actualizaciones solo en el programa instalado";

// The keys this build was given at configure time (possibly none).
const PinnedKeys& buildPinnedKeys();

extern Provider<UpdateConfig> updateConfigProvider;
// The pinned table in use; tests override it.
extern Provider<PinnedKeys> pinnedKeysProvider;

}  // namespace palvenor::updates

#pragma once

#include "core/providers/container.h"
#include "features/updates/domain/release_feed.h"

#include <QProcessEnvironment>
#include <QString>

namespace palvenor::updates {

// Where updates come from and go to. The feed address: PALVENOR_UPDATE_FEED_URL, else
// "update_feed_url" of the per-user server settings ([server] group), else the build's default;
// the install root: PALVENOR_INSTALL_ROOT, else "install" in the per-user data folder.
struct UpdateConfig {
    QString baseUrl;
    QString channel;          // a build setting ("linux" here)
    QString installRoot;      // R: app-<version>/, packages/, current
    QString runningVersion;   // this program's version
    QString programName;      // the program inside an installed version's folder
    QString packageId;        // the update package's id

    QString packagesDir() const { return installRoot + QStringLiteral("/packages"); }

    static UpdateConfig load();
    static UpdateConfig load(const QProcessEnvironment& env, const QString& iniPath);
};

// The keys this build was given at configure time (possibly none).
const PinnedKeys& buildPinnedKeys();

extern Provider<UpdateConfig> updateConfigProvider;
// The pinned table in use; tests override it.
extern Provider<PinnedKeys> pinnedKeysProvider;

}  // namespace palvenor::updates

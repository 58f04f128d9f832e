#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace palvenor::updates {

// What the channel offers: the newest full release above the running one.
struct UpdateRelease {
    QString version;
    QString sha256;
    QString fileName;
};

// The program's update layer (on this platform `FeedUpdater`); tests fake it.
class UpdateFramework {
public:
    virtual ~UpdateFramework() = default;

    virtual QCoro::Task<void> initialize(QString baseUrl, QString channel, bool option) = 0;
    // None when the channel offers nothing newer than the running version.
    virtual QCoro::Task<std::optional<UpdateRelease>> latestUpdate() = 0;
    // Downloads the release's package into the package folder; `percent` hears each whole
    // percentage as it arrives, and the task ends when the file is complete.
    virtual QCoro::Task<void> downloadWithProgress(UpdateRelease release, std::function<void(int)> percent) = 0;
    // Installs the proven package found at `verifiedPath` (hashed again against `sha256` first)
    // and restarts the program; returns only when it could not restart.
    virtual QCoro::Task<void> applyAndRestart(QString verifiedPath, QString sha256, QString version) = 0;
    // An installer hook switch's own work before the process ends; runs no downloaded code.
    virtual void runHook(const QString& hookSwitch) = 0;
};

}  // namespace palvenor::updates

#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stdexcept>

namespace palvenor::updates {

// What the channel offers: the newest full release above the running one.
struct UpdateRelease {
    QString version;
    QString sha256;
    QString fileName;
};

// An update that was installed and taken back: the program stays on (or went back to) the
// version that ran before. `reason` is for the log and the updater page, `notice` for the person.
struct UpdateRollback {
    QString version;
    QString reason;
    QString notice;
};

class UpdateRolledBack : public std::runtime_error {
public:
    explicit UpdateRolledBack(UpdateRollback rollback)
        : std::runtime_error(rollback.reason.toStdString()), m_rollback(std::move(rollback)) {}
    const UpdateRollback& rollback() const { return m_rollback; }

private:
    UpdateRollback m_rollback;
};

// What an update tried before this start left: nothing, this start is the new version's first
// (it becomes the installed version once the start completes), or the new version never
// completed one and was taken back.
struct PreviousUpdate {
    std::optional<QString> firstStartOf;
    std::optional<UpdateRollback> rolledBack;
    // The new version was started again from here (only seen when that restart returned).
    std::optional<QString> startedAgain;
    // The new version failed its trial but could not be taken back, so it stays: what to tell.
    std::optional<QString> keptNotice;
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
    // and restarts the program; returns only when it could not restart. A new version that cannot
    // start is taken back (UpdateRolledBack).
    virtual QCoro::Task<void> applyAndRestart(QString verifiedPath, QString sha256, QString version) = 0;
    // Settles an update tried before this start; asked before the channel.
    virtual QCoro::Task<PreviousUpdate> settlePreviousUpdate() { co_return PreviousUpdate{}; }
    // Before the window and before the database opens, on a start that is not a hook run: a
    // version on trial is recorded as started; the previous version settles the trial (it may
    // start the new version again, or take it back and put the database back).
    virtual QCoro::Task<void> beforeWindow() { co_return; }
    // An installer hook switch's own work before the process ends; runs no downloaded code.
    virtual void runHook(const QString& hookSwitch) = 0;
};

}  // namespace palvenor::updates

#pragma once

#include "features/updates/data/feed_http.h"
#include "features/updates/domain/update_framework.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <limits>

namespace palvenor::updates {

// The update layer on this platform. Under the install root R: "app-<version>/" holds one
// installed version, "packages/" the downloaded packages (the one folder the feed guard reads),
// and "current" is a symbolic link to the version the launcher runs. "current" only ever names a
// version that has proved itself: a new version is started from its own folder on trial
// ("update-trial" names it and records how each of its starts ended), and becomes current only
// once it has been in use for a while or has completed a second start (ReplacedVersionsCleanup).
// Until then the launcher starts the previous version, which settles the trial before its window:
// a new version closed normally is started again; one that crashed or hung, or whose start was cut
// twice, is taken back (the database restored from the copy taken before its upgrade when the
// schema moved), its folder goes and "refused-updates" keeps it from being offered again.
class FeedUpdater : public UpdateFramework {
public:
    struct Options {
        QString installRoot;
        QString runningVersion;
        QString programName = QStringLiteral("palvenor");
        FetchLimits feedLimits{};
        FetchLimits downloadLimits{std::numeric_limits<qint64>::max(), std::chrono::seconds(30), std::chrono::minutes(30)};
        // The arguments the program was started with (passed on to the new version).
        QStringList originalArgs;
        // Runs a program to its end; its exit code (the new version's "--updated" run). Called on
        // a worker thread: the window keeps drawing while the hook runs.
        std::function<int(const QString& program, const QStringList& args)> runOnce;
        // Replaces this process with the program; returns only on failure, with its cause.
        std::function<QString(const QString& program, const QStringList& args)> restart;
        // The last phase the previous start reached (the boot marker it left).
        std::function<QString()> previousStart;
        // The local database and the schema version this program reads: a version taken back
        // after it upgraded the file restores the copy taken before (empty path: nothing).
        QString databasePath;
        int schemaVersion = 0;
        // A version on trial records a crash of its own in the trial (the real program only: it
        // installs signal handlers).
        bool recordCrashes = false;
    };

    // The version on trial: started after an update, not yet proven in use.
    struct Trial {
        QString from;
        QString to;
        int starts = 0;          // starts of the new version
        int completeStarts = 0;  // of them, those that completed
        int retries = 0;         // times the previous version started it again after a cut start
        // How its last start ended: "closed" (normally), "crashed <signal>", "hung", or empty
        // when nothing was recorded (killed, a power cut, or it never ran).
        QString lastEnd;
    };

    explicit FeedUpdater(Options options);

    QCoro::Task<void> initialize(QString baseUrl, QString channel, bool option) override;
    QCoro::Task<std::optional<UpdateRelease>> latestUpdate() override;
    QCoro::Task<void> downloadWithProgress(UpdateRelease release, std::function<void(int)> percent) override;
    QCoro::Task<void> applyAndRestart(QString verifiedPath, QString sha256, QString version) override;
    QCoro::Task<PreviousUpdate> settlePreviousUpdate() override;
    QCoro::Task<void> beforeWindow() override;
    void runHook(const QString& hookSwitch) override;

    QString packagesDir() const { return m_options.installRoot + QStringLiteral("/packages"); }

    // Hashes the package again from one open file, checks every entry, and only then unpacks
    // it into "app-<version>.tmp" and, when the program is there, renames that to
    // "app-<version>". Returns the folder.
    // Throws with the reason on any doubt; nothing is left behind, and a package refused for
    // its content is deleted.
    static QString stagePackage(const QString& installRoot, const QString& packagePath, const QString& sha256,
                                const QString& version, const QString& programName);
    // Points "current" at "app-<version>" with one rename.
    static void switchCurrent(const QString& installRoot, const QString& version);
    // The version "current" names (the part after "app-"); empty when it names none.
    static QString currentVersion(const QString& installRoot);
    // Removes every "app-*" folder but the one "current" points at and the one on trial.
    static void removeObsolete(const QString& installRoot);
    // A version on trial that has proved itself: "current" names it from now on and the trial
    // ends. Anything else: nothing. Cheap (a link and a rename).
    static void completeTrial(const QString& installRoot, const QString& runningVersion);
    // What a version clears once no update is on trial: when "current" names its own folder
    // (app-<runningVersion>), every other "app-*" folder (the version it replaced, unfinished
    // unpacks) and every file left in "packages/". Anything else: nothing. Returns what it removed.
    static QStringList removeReplaced(const QString& installRoot, const QString& runningVersion);

    // The running version on trial completed a start: true when an earlier start of it had
    // completed too (this second one proves it), else the start is recorded. False off trial.
    static bool noteCompleteStart(const QString& installRoot, const QString& runningVersion);
    // The running version on trial ends normally (recorded: its next start is not a failure).
    static void noteNormalEnd(const QString& installRoot, const QString& runningVersion);
    // Whether the running version is the one on trial.
    static bool onTrial(const QString& installRoot, const QString& runningVersion);
    // Appends one line to the trial record; false when there is none or it cannot be written.
    static bool recordInTrial(const QString& installRoot, const QString& line);
    // The version on trial records a fatal signal of its own ("crashed <signal>") in the trial,
    // then ends as the signal would have ended it.
    static void recordCrashesInTrial(const QString& installRoot);
    // After recordCrashesInTrial: a window that has not drawn for `limit` records "hung" and ends
    // the process, so the next launch takes the version back at once.
    static void watchTrialForHangs(std::chrono::milliseconds limit);
    // The version proved itself: no more crash or hang records.
    static void endTrialGuards();
    static constexpr std::chrono::seconds kTrialHangLimit{30};

    static std::optional<Trial> readTrial(const QString& installRoot);
    // The versions taken back, never offered again.
    static QStringList refusedVersions(const QString& installRoot);

private:
    // The previous version, started by the launcher, settles a trial that did not prove itself.
    QCoro::Task<void> settleAsPreviousVersion(Trial trial);
    QCoro::Task<void> takeBack(Trial trial, QString why, QString how);

    Options m_options;
    bool m_settled = false;
    PreviousUpdate m_previous;
    QString m_baseUrl;
    QString m_channel;
};

// "1.2.3", "1.2.3-rc1": what may stand in a folder name.
bool isSafeVersionText(const QString& version);

}  // namespace palvenor::updates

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
// version that has completed a start: a new version is started from its own folder on trial
// ("update-trial" names it), and becomes current once its first start completes. A new version
// that fails its "--updated" run, or whose first start does not complete, is taken back: its
// folder goes and "refused-updates" keeps it from being offered again.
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
    };

    // The version on trial: started after an update, its first start not yet complete.
    struct Trial {
        QString from;
        QString to;
    };

    explicit FeedUpdater(Options options);

    QCoro::Task<void> initialize(QString baseUrl, QString channel, bool option) override;
    QCoro::Task<std::optional<UpdateRelease>> latestUpdate() override;
    QCoro::Task<void> downloadWithProgress(UpdateRelease release, std::function<void(int)> percent) override;
    QCoro::Task<void> applyAndRestart(QString verifiedPath, QString sha256, QString version) override;
    QCoro::Task<PreviousUpdate> settlePreviousUpdate() override;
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
    // A version on trial whose start has completed: "current" names it from now on and the
    // trial ends. Anything else: nothing. Cheap (a link and a rename).
    static void completeTrial(const QString& installRoot, const QString& runningVersion);
    // What a version that has started completely clears after an update (completeTrial first):
    // when "current" names its own folder (app-<runningVersion>), every other "app-*" folder (the
    // version it replaced, unfinished unpacks) and every file left in "packages/". Anything else:
    // nothing. Returns what it removed.
    static QStringList removeReplaced(const QString& installRoot, const QString& runningVersion);

    static std::optional<Trial> readTrial(const QString& installRoot);
    // The versions taken back, never offered again.
    static QStringList refusedVersions(const QString& installRoot);

private:
    Options m_options;
    QString m_baseUrl;
    QString m_channel;
};

// "1.2.3", "1.2.3-rc1": what may stand in a folder name.
bool isSafeVersionText(const QString& version);

}  // namespace palvenor::updates

/*
 * Connects the updater to the container and carries a new version through its trial.
 * registerUpdatesFeature adds the updater page and installs the start-up check and the bootstrap
 * hook, which work on the providers defined here. ReplacedVersionsCleanup follows the run: a
 * completed start or enough time in use leads to prove, which settles the trial once and then has
 * the replaced versions deleted on a worker thread.
 */
#include "features/updates/updates_feature.h"

#include "core/diagnostics/app_logger.h"
#include "core/diagnostics/boot_marker.h"
#include "core/services/background_services.h"
#include "database/app_database.h"
#include "database/upgrade_copy.h"
#include "features/updates/data/feed_updater.h"
#include "features/updates/data/release_feed_guard.h"
#include "features/updates/data/update_config.h"
#include "core/router/app_router.h"
#include "features/updates/presentation/startup_update_check.h"
#include "features/updates/presentation/updater_status_page.h"

#include <QCoreApplication>
#include <QFile>
#include <QThreadPool>

#include <cstdlib>

namespace palvenor {

namespace updates {

Provider<UpdateFramework> updateFrameworkProvider("updateFrameworkProvider", [](Container& c) {
    const UpdateConfig& config = c.read(updateConfigProvider);
    FeedUpdater::Options options;
    options.installRoot = config.installRoot;
    options.runningVersion = config.runningVersion;
    options.programName = config.programName;
    options.databasePath = AppDatabase::defaultPath();
    options.schemaVersion = AppDatabase::kSchemaVersion;
    options.recordCrashes = true;
    QStringList args = QCoreApplication::arguments();
    // The first argument is the program itself, so [app, --x] leaves [--x]. The list is empty
    // without an application object, and removeFirst needs an element.
    if (!args.isEmpty()) args.removeFirst();
    options.originalArgs = args;
    return std::static_pointer_cast<UpdateFramework>(std::make_shared<FeedUpdater>(options));
});

Provider<ReleaseFeedGuard> releaseFeedGuardProvider("releaseFeedGuardProvider", [](Container& c) {
    const UpdateConfig& config = c.read(updateConfigProvider);
    // The one package folder: the one the updater downloads into.
    return std::make_shared<ReleaseFeedGuard>(c.read(pinnedKeysProvider), config.baseUrl, config.channel,
                                              config.packagesDir());
});

ReplacedVersionsCleanup::ReplacedVersionsCleanup(QString installRoot, QString runningVersion, bool installed,
                                                 std::chrono::milliseconds provingTime, QString databasePath)
    : m_installRoot(std::move(installRoot)),
      m_runningVersion(std::move(runningVersion)),
      m_installed(installed),
      m_provingTime(provingTime),
      m_databasePath(std::move(databasePath)) {
    m_provingTimer.setSingleShot(true);
    // No context object is needed: the timer is a member, so it cannot fire after this object is
    // gone.
    QObject::connect(&m_provingTimer, &QTimer::timeout, [this] { prove(); });
}

namespace {
// Both strings are copied into the job because it may run after the caller has returned or been
// destroyed.
void removeReplacedAway(const QString& root, const QString& version) {
    // A replaced version is a whole folder (some hundred MB): removed off the UI thread.
    QThreadPool::globalInstance()->start([root, version] {
        const QStringList removed = FeedUpdater::removeReplaced(root, version);
        if (!removed.isEmpty()) {
            AppLogger::info(QStringLiteral("updater"), QStringLiteral("con ") + version +
                                                           QStringLiteral(" instalada se borró: ") +
                                                           removed.join(QStringLiteral(", ")));
        }
    });
}
}  // namespace

// m_done keeps one run from being recorded as two completed starts. On trial, noteCompleteStart
// records this start and its result decides whether the trial ends now; if not, the replaced
// version stays until the timer fires or a later start completes.
void ReplacedVersionsCleanup::afterCompleteStart() {
    if (m_done || !m_installed) return;
    m_done = true;
    if (!FeedUpdater::onTrial(m_installRoot, m_runningVersion)) {
        removeReplacedAway(m_installRoot, m_runningVersion);
        return;
    }
    if (FeedUpdater::noteCompleteStart(m_installRoot, m_runningVersion)) prove();
}

// Later calls find the timer active and leave it running, so moving between pages does not begin
// the proving time again. Leaving the page does not stop it either.
void ReplacedVersionsCleanup::pageInUse() {
    if (!m_installed || m_proven || m_provingTimer.isActive()) return;
    if (!FeedUpdater::onTrial(m_installRoot, m_runningVersion)) return;
    AppLogger::info(QStringLiteral("updater"), m_runningVersion + QStringLiteral(" en uso: queda instalada si sigue así ") +
                                                   QString::number(m_provingTime.count() / 1000) + QStringLiteral(" s"));
    m_provingTimer.start(m_provingTime);
}

// Once the version is proven there is no trial left to record an end for. Unlike the two methods
// above, this one does not ask onTrial first.
void ReplacedVersionsCleanup::afterNormalEnd() {
    if (!m_installed || m_proven) return;
    FeedUpdater::noteNormalEnd(m_installRoot, m_runningVersion);
}

// Reached from the timer or from a completed start, whichever comes first; m_proven is set before
// the work and the timer is stopped, so the other route does nothing. The trial is completed
// before the replaced versions are removed, because until then the launcher may still have to go
// back to one of them.
void ReplacedVersionsCleanup::prove() {
    if (m_proven) return;
    m_proven = true;
    m_provingTimer.stop();
    FeedUpdater::endTrialGuards();
    FeedUpdater::completeTrial(m_installRoot, m_runningVersion);
    // The copy of the database taken before this version's upgrade is no longer a way back.
    if (!m_databasePath.isEmpty() && FeedUpdater::currentVersion(m_installRoot) == m_runningVersion) {
        // currentVersion is asked after completeTrial: if the running version did not become the
        // current one, the copy stays. An empty database path also skips this step.
        QFile::remove(db::upgradeCopyPath(m_databasePath));
    }
    removeReplacedAway(m_installRoot, m_runningVersion);
}

Provider<ReplacedVersionsCleanup> replacedVersionsCleanupProvider("replacedVersionsCleanupProvider", [](Container& c) {
    const UpdateConfig& config = c.read(updateConfigProvider);
    return std::make_shared<ReplacedVersionsCleanup>(config.installRoot, config.runningVersion, config.installed,
                                                     ReplacedVersionsCleanup::kProvingTime, AppDatabase::defaultPath());
});

}  // namespace updates

void registerUpdatesFeature(Container& container) {
    using namespace updates;
    // The page is built on navigation, after this function has returned, so the container is kept
    // by pointer and must outlive the routes.
    Container* pageContainer = &container;
    container.read(routerProvider).routes().setPage(QStringLiteral("/dev/updates"), [pageContainer](const RouteMatch&) -> QWidget* {
        return new UpdaterStatusPage(*pageContainer);
    });
    // A test that put its own check or hook in place keeps it.
    if (!container.hasOverride(startupUpdateProvider)) container.overrideWith(startupUpdateProvider, [](Container& c) {
        StartupUpdateCheck::Deps deps;
        deps.framework = c.readShared(updateFrameworkProvider);
        deps.proofs = guardProofs(c.readShared(releaseFeedGuardProvider));
        deps.keysPinned = !c.read(pinnedKeysProvider).empty();
        deps.installed = c.read(updateConfigProvider).installed;
        deps.phase = [](const QString& phase) { BootMarker::phase(phase); };
        return std::static_pointer_cast<StartupUpdateNotifier>(std::make_shared<StartupUpdateCheck>(std::move(deps)));
    });
    if (!container.hasOverride(updaterBootstrapProvider)) container.overrideWith(updaterBootstrapProvider, [](Container& c) {
        Container* container = &c;
        // The configuration and the framework are read when the hook runs, not when it is built.
        return std::make_shared<UpdaterBootstrap>([container](QStringList args) -> QCoro::Task<void> {
            const UpdateConfig& config = container->read(updateConfigProvider);
            return runUpdaterBootstrap(container->readShared(updateFrameworkProvider), config.baseUrl, config.channel,
                                       std::move(args), [](int code) {
                                           // std::exit does not unwind the stack, so the hook run
                                           // is closed and the log flushed before it.
                                           BootMarker::endHookRun();
                                           AppLogger::flush();
                                           std::exit(code);
                                       });
        });
    });
}

}  // namespace palvenor

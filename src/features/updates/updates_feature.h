#pragma once

#include "core/providers/container.h"

#include <QString>
#include <QTimer>

#include <chrono>

namespace palvenor {

namespace updates {
class UpdateFramework;
class ReleaseFeedGuard;
extern Provider<UpdateFramework> updateFrameworkProvider;
extern Provider<ReleaseFeedGuard> releaseFeedGuardProvider;

// A version on trial proves itself, and only then becomes the one the launcher starts while the
// version it replaced goes (FeedUpdater::removeReplaced, on a worker thread): once it has been in
// use for `provingTime` (signed in with the home or the selling page shown) or its second start
// has completed. A normal end is recorded, so the next launch starts it again instead of counting
// a failure. Off trial, a completed start clears what an earlier update left. Nothing for a
// program outside an installed layout.
class ReplacedVersionsCleanup {
public:
    static constexpr std::chrono::minutes kProvingTime{5};

    ReplacedVersionsCleanup(QString installRoot, QString runningVersion, bool installed,
                            std::chrono::milliseconds provingTime = kProvingTime, QString databasePath = {});
    // The start has completed (acts once).
    void afterCompleteStart();
    // A person works on the home or the selling page, signed in: the proving time starts (once).
    void pageInUse();
    // The program ends normally.
    void afterNormalEnd();
    bool proven() const { return m_proven; }

private:
    void prove();

    QString m_installRoot;
    QString m_runningVersion;
    bool m_installed = false;
    std::chrono::milliseconds m_provingTime;
    QString m_databasePath;
    bool m_done = false;
    bool m_proven = false;
    QTimer m_provingTimer;
};
extern Provider<ReplacedVersionsCleanup> replacedVersionsCleanupProvider;
}  // namespace updates

// The start-up update check and hook, the update screen and the updater page.
void registerUpdatesFeature(Container& container);

}  // namespace palvenor

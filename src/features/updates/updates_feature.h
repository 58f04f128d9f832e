#pragma once

#include "core/providers/container.h"

#include <QString>

namespace palvenor {

namespace updates {
class UpdateFramework;
class ReleaseFeedGuard;
extern Provider<UpdateFramework> updateFrameworkProvider;
extern Provider<ReleaseFeedGuard> releaseFeedGuardProvider;

// Once this version has started completely: a version on trial becomes the one the launcher
// starts (at once, before the start is marked complete), and what the update left behind goes
// (FeedUpdater::removeReplaced, on a worker thread): only then is the version it replaced no
// longer needed to fall back on. Acts once; nothing for a program outside an installed layout.
class ReplacedVersionsCleanup {
public:
    ReplacedVersionsCleanup(QString installRoot, QString runningVersion, bool installed);
    void afterCompleteStart();

private:
    QString m_installRoot;
    QString m_runningVersion;
    bool m_installed = false;
    bool m_done = false;
};
extern Provider<ReplacedVersionsCleanup> replacedVersionsCleanupProvider;
}  // namespace updates

// The start-up update check and hook, the update screen and the updater page.
void registerUpdatesFeature(Container& container);

}  // namespace palvenor

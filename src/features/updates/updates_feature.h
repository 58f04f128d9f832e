#pragma once

#include "core/providers/container.h"

namespace palvenor {

namespace updates {
class UpdateFramework;
class ReleaseFeedGuard;
extern Provider<UpdateFramework> updateFrameworkProvider;
extern Provider<ReleaseFeedGuard> releaseFeedGuardProvider;
}  // namespace updates

// The start-up update check and hook, the update screen and the updater page.
void registerUpdatesFeature(Container& container);

}  // namespace palvenor

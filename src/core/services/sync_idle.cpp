/*
 * Provides the default SyncIdle, whose idle() completes without waiting on anything.
 */
#include "core/services/sync_idle.h"

namespace palvenor {

QCoro::Task<void> SyncIdle::idle() { co_return; }

Provider<SyncIdle> syncIdleProvider("syncIdleProvider", [](Container&) { return std::make_shared<SyncIdle>(); });

}  // namespace palvenor

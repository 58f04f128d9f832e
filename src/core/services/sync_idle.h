#pragma once

#include "core/providers/container.h"

#include <qcoro/qcorotask.h>

namespace palvenor {

// Resolves once no entity pull runs, so that work which empties the local tables never races a
// pull writing into them. Without a sync engine nothing runs and the wait ends at once; the sync
// feature puts its own in place through the program's wiring.
class SyncIdle {
public:
    virtual ~SyncIdle() = default;
    virtual QCoro::Task<void> idle();
};

extern Provider<SyncIdle> syncIdleProvider;

}  // namespace palvenor

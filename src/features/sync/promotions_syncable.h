#pragma once

#include "features/sync/sync_contract.h"

namespace palvenor {

// The organisation's promotions with their rules and targets. A promotion holding a rule, target
// or reward the till cannot read is kept inactive and without children, so the till never applies
// half of it.
SyncablePtr makePromotionsSyncable(Container& c);

}  // namespace palvenor

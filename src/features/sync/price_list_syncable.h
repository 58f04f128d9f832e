#pragma once

#include "features/sync/sync_contract.h"

namespace palvenor {

// The price list of this terminal's shop into price_list_items. A shop whose list changed is taken
// whole again; a terminal without a device record or a shop without a list keeps no price rows.
SyncablePtr makePriceListSyncable(Container& c);

}  // namespace palvenor

#pragma once

#include "features/sync/sync_contract.h"

namespace palvenor {

// The organisation's issuer and selling configuration into its sii_emisor_config row.
SyncablePtr makeOrgConfigSyncable(Container& c);

}  // namespace palvenor

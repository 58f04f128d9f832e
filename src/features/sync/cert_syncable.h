#pragma once

#include "features/sync/sync_contract.h"

namespace palvenor {

// The organisation's signing certificate: its metadata into the issuer row, and for a registered
// terminal allowed to sign, the certificate file and password sealed by the signing-material vault.
SyncablePtr makeCertSyncable(Container& c);

}  // namespace palvenor

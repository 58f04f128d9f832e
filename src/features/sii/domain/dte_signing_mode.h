#pragma once

#include "core/providers/container.h"

namespace palvenor {

// Where tax documents are signed. This terminal always signs them itself; readers
// compare with `remote` and treat anything else as local.
enum class DteSigningMode { local, remote };

extern Provider<DteSigningMode> dteSigningModeProvider;

}  // namespace palvenor

#pragma once

#include "core/providers/container.h"

namespace palvenor {

// Puts the reports page at "/sales". Reads the router (creating it), so call it after any
// override of routerProvider.
void registerReportsFeature(Container& container);

}  // namespace palvenor

#pragma once

#include "core/providers/container.h"

namespace palvenor {

// Puts the home page in place at "/home". Reads the router (creating it), so call it after any
// override of routerProvider.
void registerHomeFeature(Container& container);

}  // namespace palvenor

#pragma once

#include "core/providers/container.h"

namespace palvenor {

// Puts the calendar at "/commitments" and the payables at "/commitments/payables". Reads the router
// (creating it), so call it after any override of routerProvider.
void registerCommitmentsFeature(Container& container);

}  // namespace palvenor

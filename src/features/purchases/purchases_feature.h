#pragma once

#include "core/providers/container.h"

namespace palvenor {

// Puts the purchasing pages in place: the order list and wizard ("/purchases", "/purchases/new",
// "/purchases/:id") and the supplier list and form ("/purchases/suppliers", ".../new", ".../:id").
// Reads the router, so call it after any override of routerProvider.
void registerPurchasesFeature(Container& container);

}  // namespace palvenor

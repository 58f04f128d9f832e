#pragma once

#include "core/providers/container.h"

namespace palvenor {

// Puts the stock pages in place ("/catalog/stock", "/catalog/movements", "/catalog/counts",
// "/catalog/counts/:countId") and fills the product detail's "Stock" tab. Reads the router, so
// call it after any override of routerProvider.
void registerStockFeature(Container& container);

}  // namespace palvenor

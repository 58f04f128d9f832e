#pragma once

namespace palvenor {

class Container;

// The price list screens: "/catalog/prices" and the editor's two routes, and the product detail's
// "Precios" tab.
void registerPriceListsFeature(Container& container);

}  // namespace palvenor

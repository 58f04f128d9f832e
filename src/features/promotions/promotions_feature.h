#pragma once

namespace palvenor {

class Container;

// Puts the promotions page at "/sales/promotions".
void registerPromotionsFeature(Container& container);

}  // namespace palvenor

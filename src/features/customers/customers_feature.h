#pragma once

namespace palvenor {

class Container;

// The customer pages on their routes: the list in the sales module, and the form for a new or a
// handed-along customer.
void registerCustomersFeature(Container& container);

}  // namespace palvenor

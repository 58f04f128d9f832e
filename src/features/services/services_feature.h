#pragma once

namespace palvenor {

class Container;

// The services pages on their routes: the list, and the form for a new or a handed-along service.
void registerServicesFeature(Container& container);

}  // namespace palvenor

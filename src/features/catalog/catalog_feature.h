#pragma once

#include "core/providers/container.h"

namespace palvenor {

// Puts the catalogue pages in place: "/catalog", "/catalog/new", "/catalog/:id" and
// "/categories". Reads the router (creating it), so call it after any override of routerProvider.
void registerCatalogFeature(Container& container);

}  // namespace palvenor

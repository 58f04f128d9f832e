#pragma once

#include "core/providers/container.h"

namespace palvenor {

// Puts the accounts feature in place in a container: the real remote sign-out behind
// remoteSignOutProvider and the login page at "/login". Reads the router (creating it), so
// call it after any override of routerProvider.
void registerAuthFeature(Container& container);

// True once registerAuthFeature put the login page in place (the root view then keeps it).
extern Provider<bool> loginPageRegisteredProvider;

}  // namespace palvenor

#pragma once

namespace palvenor {

class Container;

// Puts the accounts feature in place in a container: the real remote sign-out behind
// remoteSignOutProvider and the login page at "/login". Reads the router (creating it), so
// call it after any override of routerProvider.
void registerAuthFeature(Container& container);

}  // namespace palvenor

#include "app/service_wiring.h"

#include "core/providers/container.h"

namespace palvenor {

void wireFeatureServices(Container& container) {
    // The sync engine, notifications, accounts (remote sign-out, session rejections from the
    // call interceptor) and updates register their entries here as they arrive, e.g.
    //   container.overrideWith(syncCoordinatorProvider, [](Container& c) { ... });
    (void)container;
}

}  // namespace palvenor

/*
 * Gives the "/device-setup" route a factory for its page; it captures the container by reference,
 * so the container must outlive the routes.
 */
#include "features/device/device_feature.h"

#include "core/router/app_router.h"
#include "features/device/presentation/device_setup_page.h"

namespace palvenor {

void registerDeviceFeature(Container& container) {
    container.read(routerProvider).routes().setPage(
        QStringLiteral("/device-setup"), [&container](const RouteMatch&) { return new DeviceSetupPage(container); });
}

}  // namespace palvenor

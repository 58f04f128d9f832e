/*
 * Registers the "/home" page factory, which keeps a pointer to the container and builds a new
 * HomePage on each call.
 */
#include "features/home/home_feature.h"

#include "core/router/app_router.h"
#include "features/home/presentation/home_page.h"

namespace palvenor {

void registerHomeFeature(Container& container) {
    Container* c = &container;
    container.read(routerProvider).routes().setPage(QStringLiteral("/home"), [c](const RouteMatch&) -> QWidget* {
        return new HomePage(*c);
    });
}

}  // namespace palvenor

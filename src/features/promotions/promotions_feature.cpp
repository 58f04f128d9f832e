/*
 * Sets a route factory that builds a PromotionsPage per call; it keeps a pointer to the container,
 * which must outlive the routes.
 */
#include "features/promotions/promotions_feature.h"

#include "core/router/app_router.h"
#include "features/promotions/presentation/promotions_page.h"

namespace palvenor {

void registerPromotionsFeature(Container& container) {
    Container* c = &container;
    container.read(routerProvider)
        .routes()
        .setPage(QStringLiteral("/sales/promotions"), [c](const RouteMatch&) -> QWidget* { return new PromotionsPage(*c); });
}

}  // namespace palvenor

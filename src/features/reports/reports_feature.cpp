/*
 * Registers a builder that creates a new SalesPage on each call and keeps a pointer to the
 * container, which must therefore outlive the route.
 */
#include "features/reports/reports_feature.h"

#include "core/router/app_router.h"
#include "features/reports/presentation/sales_page.h"

namespace palvenor {

void registerReportsFeature(Container& container) {
    Container* c = &container;
    container.read(routerProvider).routes().setPage(QStringLiteral("/sales"),
                                                    [c](const RouteMatch&) -> QWidget* { return new SalesPage(*c); });
}

}  // namespace palvenor

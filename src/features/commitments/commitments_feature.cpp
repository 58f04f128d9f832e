/*
 * Binds the two commitment paths to factories that build their page when the router calls them,
 * not at registration.
 */
#include "features/commitments/commitments_feature.h"

#include "core/router/app_router.h"
#include "features/commitments/presentation/commitments_calendar_page.h"
#include "features/commitments/presentation/payables_page.h"

namespace palvenor {

void registerCommitmentsFeature(Container& container) {
    // The factories keep this pointer after the function returns, so the container must outlive
    // the routes.
    Container* c = &container;
    auto& routes = container.read(routerProvider).routes();
    routes.setPage(QStringLiteral("/commitments"),
                   [c](const RouteMatch&) -> QWidget* { return CommitmentsCalendarPage::inScaffold(*c); });
    routes.setPage(QStringLiteral("/commitments/payables"),
                   [c](const RouteMatch&) -> QWidget* { return CommitmentsPayablesPage::inScaffold(*c); });
}

}  // namespace palvenor

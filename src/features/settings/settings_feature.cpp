/*
 * Hands the route table one factory for each settings path, so a page is built from the container
 * when its factory is called, not during registration.
 */
#include "features/settings/settings_feature.h"

#include "core/providers/container.h"
#include "core/router/app_router.h"
#include "features/settings/presentation/my_company_page.h"
#include "features/settings/presentation/payment_kinds_settings_page.h"
#include "features/settings/presentation/peripherals_page.h"
#include "features/settings/presentation/preferences_page.h"
#include "features/settings/presentation/stores_page.h"
#include "features/settings/presentation/terminals_page.h"

namespace palvenor {

void registerSettingsFeature(Container& container) {
    // The factories keep this pointer after the function has returned, so the container must live
    // for as long as any of them can run.
    Container* c = &container;
    RouteTable& routes = container.read(routerProvider).routes();
    // Here and below, the new page has no parent, so the caller of the factory must take ownership
    // of it. The match stays unnamed because these pages take nothing from the route.
    routes.setPage(QStringLiteral("/settings"), [c](const RouteMatch&) -> QWidget* { return new MyCompanyPage(*c); });
    routes.setPage(QStringLiteral("/settings/preferences"), [c](const RouteMatch&) -> QWidget* { return new PreferencesPage(*c); });
    routes.setPage(QStringLiteral("/settings/stores"), [c](const RouteMatch&) -> QWidget* { return new StoresPage(*c); });
    routes.setPage(QStringLiteral("/settings/terminals"), [c](const RouteMatch&) -> QWidget* { return new TerminalsPage(*c); });
    routes.setPage(QStringLiteral("/settings/payment-kinds"),
                   [c](const RouteMatch&) -> QWidget* { return new PaymentKindsSettingsPage(*c); });
    routes.setPage(QStringLiteral("/settings/peripherals"), [c](const RouteMatch&) -> QWidget* { return new PeripheralsPage(*c); });
}

}  // namespace palvenor

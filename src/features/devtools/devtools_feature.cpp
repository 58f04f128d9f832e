/*
 * Registration binds the password dialog provider and maps the "/dev" paths to functions that
 * build their pages. A page is created when its route function runs, not here. The route functions
 * keep a raw pointer to the container, so it must outlive the route table that stores them.
 */
#include "features/devtools/devtools_feature.h"

#include "core/router/app_router.h"
#include "core/services/background_services.h"
#include "features/devtools/presentation/app_logs_page.h"
#include "features/devtools/presentation/db_local_tools_page.h"
#include "features/devtools/presentation/db_table_view_page.h"
#include "features/devtools/presentation/dev_tools_home_page.h"
#include "features/devtools/presentation/dev_tools_password_dialog.h"
#include "features/devtools/presentation/sii_certification_page.h"

namespace palvenor {

void registerDevToolsFeature(Container& container) {
    using namespace devtools;
    // Captured by value in the route functions below; capturing the reference parameter itself
    // would tie them to this call.
    Container* c = &container;
    // The dialog uses the container handed to this factory, not the one captured for the routes.
    container.overrideWith(devToolsPasswordDialogProvider, [](Container& owner) {
        Container* o = &owner;
        return std::make_shared<ShowDevToolsPasswordDialog>(
            [o](QWidget* context) { return showDevToolsPasswordDialog(o, context); });
    });
    RouteTable& routes = container.read(routerProvider).routes();
    routes.setPage(QStringLiteral("/dev"), [c](const RouteMatch&) -> QWidget* { return new DevToolsHomePage(*c); });
    routes.setPage(QStringLiteral("/dev/db"), [c](const RouteMatch&) -> QWidget* { return new DbLocalToolsPage(*c); });
    routes.setPage(QStringLiteral("/dev/db/table"), [c](const RouteMatch& m) -> QWidget* {
        // The table name travels as the extra value and is checked against the schema.
        return new DbTableViewPage(*c, m.extra.toString());
    });
    routes.setPage(QStringLiteral("/dev/logs"), [c](const RouteMatch&) -> QWidget* { return new AppLogsPage(*c); });
    routes.setPage(QStringLiteral("/dev/sii-cert"),
                   [c](const RouteMatch&) -> QWidget* { return new SiiCertificationPage(*c); });
}

}  // namespace palvenor

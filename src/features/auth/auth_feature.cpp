/*
 * Connects the login feature to a container by replacing two providers and giving the router its
 * login page. The flag provider starts as false and reads true once registration has run.
 */
#include "features/auth/auth_feature.h"

#include "core/providers/container.h"
#include "core/router/app_router.h"
#include "core/services/background_services.h"
#include "features/auth/presentation/auth_notifier.h"
#include "features/auth/presentation/login_page.h"

namespace palvenor {

Provider<bool> loginPageRegisteredProvider("loginPageRegisteredProvider",
                                           [](Container&) { return std::make_shared<bool>(false); });

void registerAuthFeature(Container& container) {
    container.overrideWith(loginPageRegisteredProvider, [](Container&) { return std::make_shared<bool>(true); });
    container.overrideWith(remoteSignOutProvider, [](Container& c) {
        return std::make_shared<RemoteSignOut>(makeRemoteSignOut(c));
    });
    // The page builder is kept by the router and runs after this function returns, so the
    // container must outlive it.
    Container* c = &container;
    container.read(routerProvider).routes().setPage(QStringLiteral("/login"), [c](const RouteMatch&) -> QWidget* {
        return new LoginPage(*c);
    });
}

}  // namespace palvenor

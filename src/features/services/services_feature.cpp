/*
 * Maps three routes to freshly built pages: the list, an empty form, and a form filled with a
 * service handed along by the navigation. Both forms leave through the same helper when they ask
 * to be closed. The page builders keep a plain pointer to the container, so it must outlive the
 * route table.
 */
#include "features/services/services_feature.h"

#include "core/router/app_router.h"
#include "features/customers/presentation/list_page_parts.h"
#include "features/services/presentation/service_form_page.h"
#include "features/services/presentation/services_page.h"

namespace palvenor {

namespace {
// Leaves a form opened by a route: back where it came from, else to the services list.
void servicesRouteDone(Container* c) {
    // A form reached directly has nothing to pop, so pop returns false and the list is opened in
    // its place.
    AppRouter& router = c->read(routerProvider);
    if (!router.pop()) router.go(QStringLiteral("/catalog/services"));
}
}  // namespace

void registerServicesFeature(Container& container) {
    Container* c = &container;
    RouteTable& routes = container.read(routerProvider).routes();
    routes.setPage(QStringLiteral("/catalog/services"), [c](const RouteMatch&) -> QWidget* { return new ServicesPage(*c); });
    routes.setPage(QStringLiteral("/catalog/services/new"), [c](const RouteMatch&) -> QWidget* {
        auto* form = new ServiceFormPage(*c, std::nullopt);
        QObject::connect(form, &ServiceFormPage::closeRequested, form, [c] { servicesRouteDone(c); });
        return form;
    });
    routes.setPage(QStringLiteral("/catalog/services/:id"), [c](const RouteMatch& match) -> QWidget* {
        const QString id = match.pathParam(QStringLiteral("id"));
        // The service comes from the navigation's extra data and is not looked up by id. The type
        // is tested first, since value() would otherwise yield a default entity; then the ids must
        // agree, so a path ending in "7" with service "8" attached gets the not-found page.
        if (match.extra.metaType() != QMetaType::fromType<ServiceEntity>() || match.extra.value<ServiceEntity>().id != id) {
            return entityNotFoundPage(QStringLiteral("No se encontró el servicio. Ábrelo desde la lista de servicios."),
                                      [c] { servicesRouteDone(c); });
        }
        auto* form = new ServiceFormPage(*c, match.extra.value<ServiceEntity>());
        QObject::connect(form, &ServiceFormPage::closeRequested, form, [c] { servicesRouteDone(c); });
        return form;
    });
}

}  // namespace palvenor

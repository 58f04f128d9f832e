/*
 * Connects three routes to the customer list and the customer form. One form serves both cases: it
 * starts without an entity for a new customer, and with the entity handed along in the navigation
 * for an existing one, which is not fetched by id here.
 */
#include "features/customers/customers_feature.h"

#include "core/router/app_router.h"
#include "features/customers/presentation/customer_form_page.h"
#include "features/customers/presentation/customers_page.h"
#include "features/customers/presentation/list_page_parts.h"

namespace palvenor {

namespace {
// Leaves a form opened by a route: back where it came from, else to the customer list.
void customersRouteDone(Container* c) {
    AppRouter& router = c->read(routerProvider);
    if (!router.pop()) router.go(QStringLiteral("/sales/customers"));
}
}  // namespace

void registerCustomersFeature(Container& container) {
    // The page builders keep this pointer and run later, on navigation, so the container must live
    // as long as the route table.
    Container* c = &container;
    RouteTable& routes = container.read(routerProvider).routes();
    routes.setPage(QStringLiteral("/sales/customers"), [c](const RouteMatch&) -> QWidget* { return new CustomersPage(*c); });
    routes.setPage(QStringLiteral("/sales/customers/new"), [c](const RouteMatch&) -> QWidget* {
        auto* form = new CustomerFormPage(*c, std::nullopt, true);
        QObject::connect(form, &CustomerFormPage::closeRequested, form, [c] { customersRouteDone(c); });
        return form;
    });
    routes.setPage(QStringLiteral("/sales/customers/:id"), [c](const RouteMatch& match) -> QWidget* {
        const QString id = match.pathParam(QStringLiteral("id"));
        // The type is checked before the value is read, since a route opened without a customer
        // carries none. The id must match too: path id "7" with customer "9" gives the not-found
        // page.
        if (match.extra.metaType() != QMetaType::fromType<CustomerEntity>() ||
            match.extra.value<CustomerEntity>().id != id) {
            return entityNotFoundPage(QStringLiteral("No se encontró el cliente. Ábrelo desde la lista de clientes."),
                                      [c] { customersRouteDone(c); });
        }
        auto* form = new CustomerFormPage(*c, match.extra.value<CustomerEntity>(), true);
        QObject::connect(form, &CustomerFormPage::closeRequested, form, [c] { customersRouteDone(c); });
        return form;
    });
}

}  // namespace palvenor

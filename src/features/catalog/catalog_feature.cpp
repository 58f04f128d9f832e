/*
 * Fills the router's table with builders for four routes, each of which makes a new page when it
 * is called. The builders capture a plain pointer to the container, so the container must outlive
 * the route table. The form and the detail loader can ask to be closed, and both requests end in
 * catalogRouteDone.
 */
#include "features/catalog/catalog_feature.h"

#include "core/router/app_router.h"
#include "features/catalog/presentation/catalog_page.h"
#include "features/catalog/presentation/product_detail_page.h"
#include "features/catalog/presentation/product_form_page.h"
#include "features/categories/presentation/categories_page.h"

namespace palvenor {

namespace {
// Leaves a page opened by a route: back where it came from, else to the catalogue.
void catalogRouteDone(Container* c) {
    AppRouter& router = c->read(routerProvider);
    if (!router.pop()) router.go(QStringLiteral("/catalog"));
}
}  // namespace

void registerCatalogFeature(Container& container) {
    Container* c = &container;
    RouteTable& routes = container.read(routerProvider).routes();
    routes.setPage(QStringLiteral("/catalog"), [c](const RouteMatch&) -> QWidget* { return new CatalogPage(*c); });
    routes.setPage(QStringLiteral("/catalog/new"), [c](const RouteMatch&) -> QWidget* {
        auto* form = new ProductFormPage(*c, std::nullopt, true);
        QObject::connect(form, &ProductFormPage::closeRequested, form, [c] { catalogRouteDone(c); });
        return form;
    });
    routes.setPage(QStringLiteral("/catalog/:id"), [c](const RouteMatch& match) -> QWidget* {
        AppRouter* router = &c->read(routerProvider);
        std::function<void()> back;
        // Decided once, while the page is built. With nothing to pop, back stays an empty function
        // and is handed to the loader as such; a later closeRequested still works, because
        // catalogRouteDone then goes to the catalogue.
        if (router->canPop()) back = [c] { catalogRouteDone(c); };
        auto* loader = new ProductDetailLoader(*c, match.pathParam(QStringLiteral("id")), back);
        QObject::connect(loader, &ProductDetailLoader::closeRequested, loader, [c] { catalogRouteDone(c); });
        return loader;
    });
    routes.setPage(QStringLiteral("/categories"), [c](const RouteMatch&) -> QWidget* {
        return new CategoriesPage(*c, CategoriesPage::Frame::Route);
    });
}

}  // namespace palvenor

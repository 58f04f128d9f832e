/*
 * Connects the price list screens to the app: three routes go into the router's table, and the
 * product detail page receives a factory for its prices tab. The widgets are created only when a
 * route or tab asks for them. The route handlers keep a pointer to the container, which must
 * therefore outlive the route table.
 */
#include "features/price_lists/price_lists_feature.h"

#include "core/router/app_router.h"
#include "features/catalog/presentation/product_detail_page.h"
#include "features/price_lists/presentation/item_prices_tab.h"
#include "features/price_lists/presentation/price_list_editor_page.h"
#include "features/price_lists/presentation/price_lists_page.h"

namespace palvenor {

void registerPriceListsFeature(Container& container) {
    Container* c = &container;
    RouteTable& routes = container.read(routerProvider).routes();
    routes.setPage(QStringLiteral("/catalog/prices"),
                   [c](const RouteMatch&) -> QWidget* { return PriceListsPage::inScaffold(*c); });
    // The empty id opens the editor for a new list.
    routes.setPage(QStringLiteral("/catalog/prices/new"),
                   [c](const RouteMatch&) -> QWidget* { return new PriceListEditorPage(*c, QString()); });
    routes.setPage(QStringLiteral("/catalog/prices/:id"), [c](const RouteMatch& match) -> QWidget* {
        return new PriceListEditorPage(*c, match.pathParam(QStringLiteral("id")));
    });
    // Fills a single slot, so a later assignment would replace this factory. The tab also receives
    // the product's general price and suffix.
    container.read(productDetailTabsProvider).prices = [](Container& cc, const ProductEntity& product) -> QWidget* {
        return new ItemPricesTab(cc, pricing::PriceItemRef{product.id, false}, product.unitPriceCents,
                                 productPriceSuffix(product));
    };
}

}  // namespace palvenor

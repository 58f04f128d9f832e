/*
 * Connects the stock screens to the router and to the product detail page. Each route is given a
 * function that builds its page when called, so registering creates no widgets. The functions read
 * the router or the device's shop from the container at that time, which means the container must
 * outlive the routes.
 */
#include "features/stock/stock_feature.h"

#include "core/router/app_router.h"
#include "features/catalog/presentation/product_detail_page.h"
#include "features/catalog/presentation/products_module_scaffold.h"
#include "features/stock/presentation/locations_section.h"
#include "features/stock/presentation/pack_stock_tab.h"
#include "features/stock/presentation/product_stock_tab.h"
#include "features/stock/presentation/stock_count_page.h"
#include "features/stock/presentation/stock_counts_page.h"
#include "features/stock/presentation/stock_movements_page.h"
#include "features/stock/presentation/stock_page.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace palvenor {

void registerStockFeature(Container& container) {
    Container* c = &container;
    AppRouter& router = container.read(routerProvider);
    RouteTable& routes = router.routes();
    routes.setPage(QStringLiteral("/catalog/stock"), [c](const RouteMatch& match) -> QWidget* {
        auto* page = new StockPage(*c, match.queryParam(QStringLiteral("filter")));
        return new ProductsModuleScaffold(c->read(routerProvider), ProductsTab::stock, page);
    });
    routes.setPage(QStringLiteral("/catalog/movements"),
                   [c](const RouteMatch&) -> QWidget* { return StockMovementsPage::inScaffold(*c); });
    routes.setPage(QStringLiteral("/catalog/counts"),
                   [c](const RouteMatch&) -> QWidget* { return StockCountsPage::inScaffold(*c); });
    routes.setPage(QStringLiteral("/catalog/counts/:countId"), [c](const RouteMatch& match) -> QWidget* {
        auto* page = new StockCountPage(*c, match.pathParam(QStringLiteral("countId")));
        // The page is the connection's context, so the handler goes away with it. When pop()
        // reports that it did not go back, the counts list is opened instead.
        QObject::connect(page, &StockCountPage::closeRequested, page, [c] {
            AppRouter& r = c->read(routerProvider);
            if (!r.pop()) r.go(QStringLiteral("/catalog/counts"));
        });
        return page;
    });
    // Until the stores settings embed the locations editor, their placeholder hosts it for the
    // terminal's shop.
    routes.setPage(QStringLiteral("/settings/stores"), [c](const RouteMatch&) -> QWidget* {
        // Read once as the page is built: a device registered while the notice is showing does not
        // replace it until the route is built again.
        const StoreScope scope = currentStoreScope(*c);
        if (scope.storeId.isEmpty()) {
            return new NoStoreNotice(QStringLiteral("Las ubicaciones se ordenan por sucursal. Registra este dispositivo para editarlas."));
        }
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* host = new QWidget;
        auto* col = new QVBoxLayout(host);
        col->setContentsMargins(24, 16, 24, 24);
        col->addWidget(new LocationsSection(*c, scope.storeId));
        col->addStretch();
        // The host gets its layout before it is handed over, as QScrollArea requires, and the
        // scroll area then owns it. The stretch above keeps the section at the top when the window
        // is taller.
        scroll->setWidget(host);
        return scroll;
    });
    // Sets the stock builder alone and leaves the other tabs as they are. It captures nothing and
    // uses the container it is called with. Packs return first, so the isPack passed to
    // ProductStockTab is false here.
    container.read(productDetailTabsProvider).stock = [](Container& cc, const ProductEntity& product) -> QWidget* {
        if (product.isPack) return new PackStockTab(cc, product.id);
        return new ProductStockTab(cc, product.id, product.stockUnit, product.isPack);
    };
}

}  // namespace palvenor

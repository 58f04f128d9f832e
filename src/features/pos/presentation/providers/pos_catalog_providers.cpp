/*
 * Feeds the catalogue panel from the local catalogue datasource: quick tiles, categories, the
 * products of one category, and the category picked. The quick tiles depend on the device's shop,
 * so their notifier listens to the device record and reads again when it changes. The other two
 * lists run their loader on creation and on reload().
 */
#include "features/pos/presentation/providers/pos_catalog_providers.h"

#include "features/device/domain/device_info_provider.h"

namespace palvenor {

namespace {

QCoro::Task<QList<ProductEntity>> posQuickTilesFor(Container* container) {
    const auto device = container->read(deviceInfoProvider).device();
    // No shop, no tiles: nothing to read.
    if (!device || device->storeId.isEmpty()) co_return QList<ProductEntity>{};
    auto task = container->read(posCatalogLocalDatasourceProvider).quickProducts(device->storeId);
    auto tiles = co_await task;
    co_return tiles;
}

}  // namespace

// The base constructor has already started the first read, so the connection serves later changes
// of the device record.
PosQuickProductsNotifier::PosQuickProductsNotifier(Container& container)
    : PosLoadedListNotifier<ProductEntity>([c = &container] { return posQuickTilesFor(c); }) {
    QObject::connect(&container.read(deviceInfoProvider), &StateHolderBase::changed, this, [this] { reload(); });
}

ProviderFamily<PosQuickProductsNotifier, int> posQuickProductsProvider(
    "posQuickProductsProvider", [](Container& c, const int&) { return std::make_shared<PosQuickProductsNotifier>(c); });

ProviderFamily<PosCategoriesNotifier, int> posCategoriesProvider(
    "posCategoriesProvider", [](Container& c, const int&) {
        return std::make_shared<PosCategoriesNotifier>(
            [c = &c] { return c->read(posCatalogLocalDatasourceProvider).categories(); });
    });

ProviderFamily<PosCategoryProductsNotifier, QString> posCategoryProductsProvider(
    "posCategoryProductsProvider", [](Container& c, const QString& root) {
        // The root is captured by value: reload() runs this loader again after the factory has
        // returned.
        return std::make_shared<PosCategoryProductsNotifier>(
            [c = &c, root] { return c->read(posCatalogLocalDatasourceProvider).byCategory(root); });
    });

ProviderFamily<PosSelectedCategoryNotifier, int> posSelectedCategoryProvider(
    "posSelectedCategoryProvider", [](Container&, const int&) { return std::make_shared<PosSelectedCategoryNotifier>(); });

}  // namespace palvenor

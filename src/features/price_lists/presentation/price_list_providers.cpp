/*
 * Registers the three price-list loads the interface reads. Each factory takes the session and a
 * data source from the container and hands SessionBoundLoad a function that starts one request.
 * That function ignores the organisation id it is given, which here only decides whether a load
 * runs at all.
 */
#include "features/price_lists/presentation/price_list_providers.h"

namespace palvenor {

namespace {
// Plain functions returning the data sources' tasks: no coroutine lambda holds captures.
QCoro::Task<QList<pricing::PriceListEntity>> listsOf(std::shared_ptr<PriceListGrpcDatasource> remote) {
    return remote->listPriceLists();
}
}  // namespace

Provider<PriceListsNotifier> priceListsProvider("priceListsProvider", [](Container& c) {
    auto remote = c.readShared(priceListGrpcDatasourceProvider);
    return std::make_shared<PriceListsNotifier>(c.readShared(sessionProvider),
                                                [remote](QString) { return listsOf(remote); });
});

ProviderFamily<PriceRowsNotifier, QString> priceListCatalogSearchProvider(
    "priceListCatalogSearchProvider", [](Container& c, const QString& text) {
        auto source = c.readShared(priceListCatalogSourceProvider);
        // With false, the search runs even when the session has no organisation. The two other
        // loads keep the default and give an empty list at once in that case.
        return std::make_shared<PriceRowsNotifier>(
            c.readShared(sessionProvider), [source, text](QString) { return source->search(text); },
            /*emptyWithoutOrg=*/false);
    });

ProviderFamily<ItemListPricesNotifier, pricing::PriceItemRef> itemListPricesProvider(
    "itemListPricesProvider", [](Container& c, const pricing::PriceItemRef& ref) {
        auto remote = c.readShared(priceListGrpcDatasourceProvider);
        return std::make_shared<ItemListPricesNotifier>(c.readShared(sessionProvider),
                                                        [remote, ref](QString) { return remote->listItemPrices(ref); });
    });

}  // namespace palvenor

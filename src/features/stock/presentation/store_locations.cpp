/*
 * Keeps one shared locations entry per shop, built on first request with a function that fetches
 * from the repository. Creating the default location drops that shop's entry, so the next get()
 * builds a new one.
 */
#include "features/stock/presentation/store_locations.h"

#include "features/stock/domain/stock_repository.h"

namespace palvenor {

namespace {
QCoro::Task<QList<LocationEntity>> fetchStoreLocations(Container* container, QString storeId) {
    if (storeId.isEmpty()) co_return QList<LocationEntity>();
    auto task = container->read(stockRepositoryProvider).listLocations(storeId, false);
    co_return co_await task;
}
}  // namespace

std::shared_ptr<StoreLocationsValue> StoreLocationsCache::get(const QString& storeId) {
    // Inserts a null pointer for an unknown shop, which the check below fills.
    auto& entry = m_entries[storeId];
    if (!entry) {
        Container* c = &m_container;
        entry = std::make_shared<StoreLocationsValue>([c, storeId] { return fetchStoreLocations(c, storeId); });
    }
    return entry;
}

void StoreLocationsCache::drop(const QString& storeId) {
    // Removed before the signal, so a listener calling get() receives a fresh entry. Readers
    // holding the old one keep it alive.
    m_entries.remove(storeId);
    Q_EMIT dropped(storeId);
}

Provider<StoreLocationsCache> storeLocationsProvider("storeLocationsProvider", [](Container& c) {
    return std::make_shared<StoreLocationsCache>(c);
});

QCoro::Task<LocationEntity> createDefaultLocation(Container* container, QString storeId) {
    LocationFields fields;
    fields.storeId = storeId;
    fields.name = QStringLiteral("Bodega");
    fields.code = QStringLiteral("BOD");
    fields.type = QStringLiteral("warehouse");
    fields.sortOrder = 0;
    auto task = container->read(stockRepositoryProvider).createLocation(fields);
    LocationEntity created = co_await task;
    // Reached only when the creation succeeded; an error leaves the cache as it was.
    container->read(storeLocationsProvider).drop(storeId);
    co_return created;
}

}  // namespace palvenor

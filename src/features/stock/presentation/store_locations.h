#pragma once

#include "core/providers/container.h"
#include "features/catalog/domain/loaded_value.h"
#include "features/stock/domain/stock_entities.h"

#include <QHash>
#include <QObject>

#include <memory>

namespace palvenor {

using StoreLocationsValue = LoadedValue<QList<LocationEntity>>;

// The active locations of each shop, in deduction order, fetched once and kept until dropped
// (after a location is created, changed or reordered), so every reader then fetches again.
class StoreLocationsCache : public QObject {
    Q_OBJECT
public:
    explicit StoreLocationsCache(Container& container) : m_container(container) {}

    // The shop's entry; an empty shop id gives an empty list without a request.
    std::shared_ptr<StoreLocationsValue> get(const QString& storeId);
    void drop(const QString& storeId);

Q_SIGNALS:
    void dropped(const QString& storeId);

private:
    Container& m_container;
    QHash<QString, std::shared_ptr<StoreLocationsValue>> m_entries;
};
extern Provider<StoreLocationsCache> storeLocationsProvider;

// Creates the shop's first location, "Bodega" (code "BOD", a warehouse, first in order), then drops
// the shop's cached locations. It does not look at what the shop already has.
QCoro::Task<LocationEntity> createDefaultLocation(Container* container, QString storeId);

}  // namespace palvenor

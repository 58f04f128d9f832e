#pragma once

#include "core/providers/container.h"
#include "features/catalog/domain/loaded_value.h"
#include "features/customers/domain/customer_entity.h"

#include <QList>

#include <qcoro/qcorotask.h>

namespace palvenor {

// "/city.CityService/ListCities" on the core channel. Failures are not mapped: the gRPC error
// reaches the caller as it is.
class CityGrpcDatasource {
public:
    explicit CityGrpcDatasource(Container& container) : m_container(container) {}
    virtual ~CityGrpcDatasource() = default;
    virtual QCoro::Task<QList<CityEntity>> listCities();

private:
    Container& m_container;
};

// Replaces the local cities with the server's list at start-up. Never fails: a failed or empty
// answer leaves the local list as it was.
class CitiesSyncService {
public:
    explicit CitiesSyncService(Container& container) : m_container(container) {}
    QCoro::Task<void> sync();

private:
    Container& m_container;
};

extern Provider<CityGrpcDatasource> cityGrpcDatasourceProvider;
extern Provider<CitiesSyncService> citiesSyncServiceProvider;
// Every local city by sort order, read once on first use and kept (a later sync shows after a restart).
extern Provider<LoadedValue<QList<CityEntity>>> citiesProvider;

// The name of a city code in the list; the empty text for an empty or unknown code.
QString cityNameOf(const QList<CityEntity>& cities, const std::optional<QString>& code);

}  // namespace palvenor

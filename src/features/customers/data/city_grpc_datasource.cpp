/*
 * Fetches the cities over gRPC, writes them to the local database and serves readers from there.
 * sync() moves data from server to table, while citiesProvider reads only the table, so a reader
 * does not wait for the network. The two meet only in the database.
 */
#include "features/customers/data/city_grpc_datasource.h"

#include "city.pb.h"
#include "core/async/lifetime.h"
#include "core/async/tasks.h"
#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/clients/city_client.h"
#include "core/grpc/grpc_providers.h"
#include "database/daos/cities_dao.h"
#include "database/database_provider.h"

#include <QDebug>

namespace palvenor {

QCoro::Task<QList<CityEntity>> CityGrpcDatasource::listCities() {
    api::CityServiceClient client(m_container.read(api::grpcChannelProvider), api::ApiKeyInterceptor::create(m_container));
    auto call = client.listCities(::city::ListCitiesRequest());
    const ::city::ListCitiesResponse reply = co_await call;
    QList<CityEntity> out;
    out.reserve(reply.cities_size());
    for (const auto& c : reply.cities()) out.append({QString::fromStdString(c.code()), QString::fromStdString(c.name())});
    co_return out;
}

QCoro::Task<void> CitiesSyncService::sync() {
    try {
        // The local variable keeps the datasource in hand while its call is suspended.
        auto datasource = m_container.readShared(cityGrpcDatasourceProvider);
        auto call = datasource->listCities();
        const QList<CityEntity> cities = co_await call;
        if (cities.isEmpty()) co_return;  // an empty answer never empties the list
        QList<CitiesCompanion> rows;
        rows.reserve(cities.size());
        for (const CityEntity& c : cities) rows.append({.code = c.code, .name = c.name});
        auto replace = m_container.read(appDatabaseProvider).dao<CitiesDao>().replaceAll(std::move(rows));
        co_await replace;
    } catch (...) {
        // Has to come first: an exception it rethrows leaves sync() without being logged as a
        // failed synchronisation. It needs the exception still being handled, so it must stay
        // inside this catch block.
        rethrowIfOwnerGone();
        qDebug().noquote() << QStringLiteral("CitiesSync: falló, se mantiene el cache local: ") +
                                  describeException(std::current_exception());
    }
}

// Scans the list in order and returns the first match. A missing, empty or unknown code gives a
// null QString, so callers cannot tell these cases apart.
QString cityNameOf(const QList<CityEntity>& cities, const std::optional<QString>& code) {
    if (!code || code->isEmpty()) return {};
    for (const CityEntity& c : cities) {
        if (c.code == *code) return c.name;
    }
    return {};
}

namespace {
// Takes a pointer so that the coroutine keeps its own copy of it; the container itself must
// outlive the read.
QCoro::Task<QList<CityEntity>> readCities(Container* container) {
    auto call = container->read(appDatabaseProvider).dao<CitiesDao>().getAll();
    const QList<City> rows = co_await call;
    QList<CityEntity> out;
    out.reserve(rows.size());
    for (const City& r : rows) out.append({r.code, r.name});
    co_return out;
}
}  // namespace

Provider<CityGrpcDatasource> cityGrpcDatasourceProvider(
    "cityGrpcDatasourceProvider", [](Container& c) { return std::make_shared<CityGrpcDatasource>(c); });
Provider<CitiesSyncService> citiesSyncServiceProvider(
    "citiesSyncServiceProvider", [](Container& c) { return std::make_shared<CitiesSyncService>(c); });
Provider<LoadedValue<QList<CityEntity>>> citiesProvider("citiesProvider", [](Container& c) {
    Container* container = &c;
    return std::make_shared<LoadedValue<QList<CityEntity>>>([container] { return readCities(container); });
});

}  // namespace palvenor

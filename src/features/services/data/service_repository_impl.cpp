/*
 * Lists services from the local table, while writes go to the gRPC data source first and are
 * copied into that table once the server has accepted them. A server failure therefore leaves
 * before the table is touched, and a failing local copy is logged without failing the call. Create
 * and update share writeThrough, which stores through storeLocally; fromRow and toCompanion
 * convert between table rows and entities. The providers at the end wire the repository to its two
 * sources and hand it to the use cases.
 */
#include "features/services/data/service_repository_impl.h"

#include "core/async/tasks.h"
#include "core/diagnostics/app_logger.h"
#include "database/daos/services_dao.h"
#include "database/database_provider.h"
#include "features/services/data/service_grpc_datasource.h"

#include <QHash>

#include <algorithm>

namespace palvenor {

ServiceEntity ServiceRepositoryImpl::fromRow(const Service& row) {
    ServiceEntity s;
    s.id = row.id;
    s.orgId = row.orgId;
    s.name = row.name;
    s.description = row.description;
    s.unitPriceCents = row.unitPriceCents;
    s.netPriceCents = row.netPriceCents;
    s.taxRatePct = row.taxRatePct;
    s.pricingMode = row.pricingMode;
    s.minDurationHours = row.minDurationHours;
    s.categoryId = row.categoryId;
    s.category = embeddedCategory(row.categoryId, row.categoryName, row.categorySlug, row.categoryPath);
    s.active = row.active;
    // An invalid column value is left as none, so that a later toCompanion falls back to the
    // current time instead of carrying the invalid date on.
    if (row.updatedAt.isValid()) s.updatedAt = row.updatedAt;
    return s;
}

// The creation time is a separate argument because ServiceEntity has no such field; storeLocally
// works it out beforehand.
ServicesCompanion ServiceRepositoryImpl::toCompanion(const ServiceEntity& s, const QDateTime& createdAt) {
    ServicesCompanion c;
    c.id = s.id;
    c.orgId = s.orgId;
    c.name = s.name;
    c.description = s.description;
    c.unitPriceCents = s.unitPriceCents;
    c.netPriceCents = s.netPriceCents;
    c.taxRatePct = s.taxRatePct;
    c.pricingMode = s.pricingMode;
    c.minDurationHours = s.minDurationHours;
    c.categoryId = s.categoryId;
    // The embedded category is flattened into three columns that are filled or none together.
    // categoryId is copied on its own, so a row can hold an id with no name, path or slug.
    c.categoryName = s.category ? std::optional<QString>(s.category->name) : std::nullopt;
    c.categoryPath = s.category ? std::optional<QString>(s.category->path) : std::nullopt;
    c.categorySlug = s.category ? std::optional<QString>(s.category->slug) : std::nullopt;
    c.active = s.active;
    c.createdAt = createdAt;
    c.updatedAt = s.updatedAt.value_or(QDateTime::currentDateTime());
    return c;
}

// Answers from the local search alone, without a server call, so it shows what earlier writes and
// storeLocally put in the table.
QCoro::Task<ServicePage> ServiceRepositoryImpl::listServices(QString orgId, QString search) {
    auto call = m_db.dao<ServicesDao>().search(orgId, search);
    const QList<Service> rows = co_await call;
    ServicePage page;
    page.services.reserve(rows.size());
    for (const Service& r : rows) page.services.append(fromRow(r));
    page.total = int(page.services.size());
    // The total itself is not clamped: 0 rows give page size 1, 25 give 25, and 12000 give 9999
    // with total still 12000.
    page.pageSize = std::clamp(page.total, 1, 9999);
    co_return page;
}

QCoro::Task<void> ServiceRepositoryImpl::storeLocally(QList<ServiceEntity> services) {
    if (services.isEmpty()) co_return;
    ServicesDao& dao = m_db.dao<ServicesDao>();
    QStringList ids;
    for (const ServiceEntity& s : services) ids.append(s.id);
    // This lookup has to come before the upsert: the new rows carry a creation time, and the
    // stored one would no longer be there to read afterwards.
    auto known = dao.findByIds(ids);
    const QList<Service> existing = co_await known;
    QHash<QString, QDateTime> createdAt;
    for (const Service& r : existing) createdAt.insert(r.id, r.createdAt);
    QList<ServicesCompanion> rows;
    rows.reserve(services.size());
    for (const ServiceEntity& s : services) {
        // A known id keeps its stored creation time. A new one takes the entity's update time, or
        // the current time when it has none.
        QDateTime created = createdAt.value(s.id, s.updatedAt.value_or(QDateTime::currentDateTime()));
        // Catches an invalid date from either source, the stored row or the entity.
        if (!created.isValid()) created = QDateTime::currentDateTime();
        rows.append(toCompanion(s, created));
    }
    auto upsert = dao.upsertAll(std::move(rows));
    co_await upsert;
}

// Catches whatever the local copy throws, because the server already holds the service and
// reporting a failure would invite a second save.
QCoro::Task<void> ServiceRepositoryImpl::writeThrough(ServiceEntity service) {
    try {
        auto store = storeLocally(QList<ServiceEntity>{service});
        co_await store;
    } catch (...) {
        // Stands before the log, so anything it rethrows leaves the handler without being recorded
        // as a failed copy.
        rethrowIfOwnerGone();
        AppLogger::error(QStringLiteral("db"), QStringLiteral("servicio %1 guardado en el servidor, copia local fallida: %2")
                                                   .arg(service.id, describeException(std::current_exception())));
    }
}

QCoro::Task<ServiceEntity> ServiceRepositoryImpl::createService(ServiceFields fields, double) {
    // The request carries 19.0 whatever the caller's rate (see the data source).
    auto call = m_datasource->createService(std::move(fields));
    // A throw here skips the local write. The entity stored and returned is the server's answer,
    // not the fields that were sent.
    ServiceEntity saved = co_await call;
    auto write = writeThrough(saved);
    co_await write;
    co_return saved;
}

QCoro::Task<ServiceEntity> ServiceRepositoryImpl::updateService(QString id, bool active, ServiceFields fields, double) {
    // The id is moved away here, so the steps below rely on the one inside the returned entity.
    auto call = m_datasource->updateService(std::move(id), active, std::move(fields));
    ServiceEntity saved = co_await call;
    auto write = writeThrough(saved);
    co_await write;
    co_return saved;
}

QCoro::Task<void> ServiceRepositoryImpl::deleteService(QString id) {
    // The id is passed without a move because the local delete and the log message still need it.
    auto call = m_datasource->deleteService(id);
    co_await call;
    try {
        auto remove = m_db.dao<ServicesDao>().deleteById(id);
        co_await remove;
    } catch (...) {
        rethrowIfOwnerGone();
        AppLogger::error(QStringLiteral("db"), QStringLiteral("servicio %1 borrado en el servidor, copia local fallida: %2")
                                                   .arg(id, describeException(std::current_exception())));
    }
}

// The data source is shared with the repository, but the database is handed over as a plain
// reference.
Provider<ServiceRepository> serviceRepositoryProvider("serviceRepositoryProvider", [](Container& c) {
    return std::make_shared<ServiceRepositoryImpl>(c.readShared(serviceGrpcDatasourceProvider),
                                                   c.read(appDatabaseProvider));
});
Provider<ListServices> listServicesUseCaseProvider("listServicesUseCaseProvider", [](Container& c) {
    return std::make_shared<ListServices>(c.readShared(serviceRepositoryProvider));
});
Provider<CreateService> createServiceUseCaseProvider("createServiceUseCaseProvider", [](Container& c) {
    return std::make_shared<CreateService>(c.readShared(serviceRepositoryProvider));
});
Provider<UpdateService> updateServiceUseCaseProvider("updateServiceUseCaseProvider", [](Container& c) {
    return std::make_shared<UpdateService>(c.readShared(serviceRepositoryProvider));
});
Provider<DeleteService> deleteServiceUseCaseProvider("deleteServiceUseCaseProvider", [](Container& c) {
    return std::make_shared<DeleteService>(c.readShared(serviceRepositoryProvider));
});

}  // namespace palvenor

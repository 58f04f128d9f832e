/*
 * Declares the repository that joins the gRPC data source to the local services table, along with
 * the providers for it and its use cases. Callers work through the ServiceRepository interface, so
 * the choice of source stays in here.
 */
#pragma once

#include "core/providers/container.h"
#include "database/tables/services_table.h"
#include "features/services/domain/service_repository.h"

namespace palvenor {

// Forward declarations are enough, since the class holds only a reference to one and a shared
// pointer to the other.
class AppDatabase;
class ServiceGrpcDatasource;

class ServiceRepositoryImpl : public ServiceRepository {
public:
    // The database is kept by reference and must outlive the repository.
    ServiceRepositoryImpl(std::shared_ptr<ServiceGrpcDatasource> datasource, AppDatabase& db)
        : m_datasource(std::move(datasource)), m_db(db) {}

    QCoro::Task<ServicePage> listServices(QString orgId, QString search) override;
    QCoro::Task<ServiceEntity> createService(ServiceFields fields, double taxRatePct) override;
    QCoro::Task<ServiceEntity> updateService(QString id, bool active, ServiceFields fields,
                                             double taxRatePct) override;
    QCoro::Task<void> deleteService(QString id) override;
    QCoro::Task<void> storeLocally(QList<ServiceEntity> services) override;

    // Row -> entity: the category rebuilt from its columns (path falling back to the name).
    static ServiceEntity fromRow(const Service& row);
    static ServicesCompanion toCompanion(const ServiceEntity& s, const QDateTime& createdAt);

private:
    // Shared tail of create and update: call it only with an entity the server has returned.
    QCoro::Task<void> writeThrough(ServiceEntity service);

    std::shared_ptr<ServiceGrpcDatasource> m_datasource;
    AppDatabase& m_db;
};

extern Provider<ServiceRepository> serviceRepositoryProvider;
extern Provider<ListServices> listServicesUseCaseProvider;
extern Provider<CreateService> createServiceUseCaseProvider;
extern Provider<UpdateService> updateServiceUseCaseProvider;
extern Provider<DeleteService> deleteServiceUseCaseProvider;

}  // namespace palvenor

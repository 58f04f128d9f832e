/*
 * Declares the gRPC access to suppliers and the repository that other code uses in its place.
 * Calls go from SupplierRepositoryImpl to SupplierGrpcDatasource, which reads the channel from the
 * container each time.
 */
#pragma once

#include "features/purchases/domain/supplier_entities.h"

namespace palvenor {

// The supplier service over the shared channel: a new client per call, page 1 only.
class SupplierGrpcDatasource {
public:
    explicit SupplierGrpcDatasource(Container& container) : m_container(container) {}

    // Only this declaration lets the search be left out; the repository's override takes both
    // arguments.
    QCoro::Task<SupplierListPage> listSuppliers(int pageSize, QString search = {});
    QCoro::Task<SupplierEntity> createSupplier(SupplierFields fields);
    QCoro::Task<SupplierEntity> updateSupplier(QString id, bool active, SupplierFields fields);
    QCoro::Task<void> deleteSupplier(QString id);

private:
    // Not owned, and read again on each call, so it must outlive this object.
    Container& m_container;
};

extern Provider<SupplierGrpcDatasource> supplierGrpcDatasourceProvider;

// Adds no caching or error handling of its own; supplier exceptions pass through unchanged.
class SupplierRepositoryImpl : public SupplierRepository {
public:
    explicit SupplierRepositoryImpl(SupplierGrpcDatasource& datasource) : m_ds(datasource) {}
    QCoro::Task<SupplierListPage> listSuppliers(int pageSize, QString search) override;
    QCoro::Task<SupplierEntity> createSupplier(SupplierFields fields) override;
    QCoro::Task<SupplierEntity> updateSupplier(QString id, bool active, SupplierFields fields) override;
    QCoro::Task<void> deleteSupplier(QString id) override;

private:
    SupplierGrpcDatasource& m_ds;
};

}  // namespace palvenor

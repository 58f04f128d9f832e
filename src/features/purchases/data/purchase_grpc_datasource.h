#pragma once

#include "features/purchases/domain/purchase_repository.h"

namespace palvenor {

// The purchase service over the shared channel: a new client (one interceptor, no deadline) per
// call, answers mapped to entities, gRPC failures mapped by throwPurchaseError. A malformed order
// date fails the call with a plain std::runtime_error, not a purchase error.
class PurchaseGrpcDatasource {
public:
    explicit PurchaseGrpcDatasource(Container& container) : m_container(container) {}

    // Page 1 of 50; the total counts every match.
    QCoro::Task<PurchaseListPage> listPurchases(QString search, QString status, QString storeId);
    QCoro::Task<PurchaseDetailEntity> getPurchase(QString id);
    QCoro::Task<PurchaseDetailEntity> createPurchase(NewPurchase order);
    QCoro::Task<PurchaseDetailEntity> updatePurchase(PurchaseUpdate order);
    QCoro::Task<void> deletePurchase(QString id);
    // The supplier invoice of an order paid on that day, or pending again without a day.
    QCoro::Task<PurchaseDetailEntity> markInvoicePaid(QString id, std::optional<QDate> paidAt);

private:
    Container& m_container;
};

extern Provider<PurchaseGrpcDatasource> purchaseGrpcDatasourceProvider;

// Forwards every call to the data source unchanged.
class PurchaseRepositoryImpl : public PurchaseRepository {
public:
    explicit PurchaseRepositoryImpl(PurchaseGrpcDatasource& datasource) : m_ds(datasource) {}

    QCoro::Task<PurchaseListPage> listPurchases(QString search, QString status, QString storeId) override;
    QCoro::Task<PurchaseDetailEntity> getPurchase(QString id) override;
    QCoro::Task<PurchaseDetailEntity> createPurchase(NewPurchase order) override;
    QCoro::Task<PurchaseDetailEntity> updatePurchase(PurchaseUpdate order) override;
    QCoro::Task<void> deletePurchase(QString id) override;

private:
    PurchaseGrpcDatasource& m_ds;
};

}  // namespace palvenor

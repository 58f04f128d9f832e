/*
 * Declares the two layers between the stock domain and the server: a data source that talks gRPC
 * and a repository that implements the domain's StockRepository on top of it. A call enters
 * through the interface, is passed on to the data source method of the same name, and comes back
 * as entities inside a QCoro::Task. Both classes hold only a reference to what they need and keep
 * no stock data between calls. Changing a signature means changing the interface and both classes
 * together.
 */
#pragma once

#include "features/stock/domain/stock_repository.h"

namespace palvenor {

// The stock service over the shared channel: a new client (one interceptor, default options) per
// call, the answer mapped to entities, every gRPC failure mapped by throwStockError.
class StockGrpcDatasource {
public:
    // Keeps a reference, so the container must outlive the data source and its running calls.
    explicit StockGrpcDatasource(Container& container) : m_container(container) {}

    // Parameters are taken by value throughout: a coroutine stores them in its frame, where they
    // stay valid after the caller's own objects are gone.
    QCoro::Task<StockListPage> listStock(QString storeId, QString search, QString stockFilter);
    QCoro::Task<StockStatsEntity> getStockStats(QString storeId);
    // The product comes first and the store second; both are strings, so a swapped call would
    // compile.
    QCoro::Task<StockItemEntity> getStockByProduct(QString productId, QString storeId);
    QCoro::Task<StockItemEntity> transferLocationStock(QString stockId, QString fromLocationCode,
                                                       QString toLocationCode, qint64 quantity);
    QCoro::Task<StockItemEntity> updateThreshold(QString stockId, qint64 lowStockThreshold);
    QCoro::Task<MovementPage> listMovements(MovementQuery query);
    QCoro::Task<QList<MovementTypeEntity>> listMovementTypes();
    QCoro::Task<StockMovementEntity> createAdjustment(AdjustmentRequest request);
    QCoro::Task<QList<LocationEntity>> listLocations(QString storeId, bool includeInactive);
    QCoro::Task<LocationEntity> createLocation(LocationFields fields);
    QCoro::Task<LocationEntity> updateLocation(LocationFields fields);
    QCoro::Task<QList<LocationEntity>> reorderLocations(QString storeId, QStringList locationIds);
    QCoro::Task<StockCountList> listStockCounts(QString storeId, QString status);
    // Takes the id of the count itself; the calls on lines and on the review name the same kind of
    // id countId.
    QCoro::Task<StockCountEntity> getStockCount(QString id);
    // The store id is the last argument here, unlike in the listing calls, where it comes first.
    QCoro::Task<StockCountEntity> createStockCount(QStringList locationIds, QString notes, QString storeId);
    QCoro::Task<StockCountEntity> cancelStockCount(QString id);
    QCoro::Task<QList<StockCountLineEntity>> listStockCountLines(QString countId);
    QCoro::Task<StockCountLineEntity> saveStockCountLine(QString countId, qint64 countedQty, QString locationId,
                                                         QString productId);
    QCoro::Task<void> deleteStockCountLine(QString countId, QString lineId);
    QCoro::Task<StockCountReviewEntity> getStockCountReview(QString countId);
    QCoro::Task<StockCountEntity> applyStockCount(QString countId);

private:
    // Read at the start of each call for the channel and the interceptor, so nothing of them is
    // cached here.
    Container& m_container;
};

// Defined in the data source's source file, next to stockRepositoryProvider, which reads it.
extern Provider<StockGrpcDatasource> stockGrpcDatasourceProvider;

// Forwards every call to the data source unchanged.
class StockRepositoryImpl : public StockRepository {
public:
    // Does not take ownership of the data source.
    explicit StockRepositoryImpl(StockGrpcDatasource& datasource) : m_ds(datasource) {}

    // The override keyword makes the compiler reject a signature that drifts from the interface.
    QCoro::Task<StockListPage> listStock(QString storeId, QString search, QString stockFilter) override;
    QCoro::Task<StockStatsEntity> getStockStats(QString storeId) override;
    QCoro::Task<StockItemEntity> getStockByProduct(QString productId, QString storeId) override;
    QCoro::Task<StockItemEntity> transferLocationStock(QString stockId, QString fromLocationCode,
                                                       QString toLocationCode, qint64 quantity) override;
    QCoro::Task<StockItemEntity> updateThreshold(QString stockId, qint64 lowStockThreshold) override;
    QCoro::Task<MovementPage> listMovements(MovementQuery query) override;
    QCoro::Task<QList<MovementTypeEntity>> listMovementTypes() override;
    QCoro::Task<StockMovementEntity> createAdjustment(AdjustmentRequest request) override;
    QCoro::Task<QList<LocationEntity>> listLocations(QString storeId, bool includeInactive) override;
    QCoro::Task<LocationEntity> createLocation(LocationFields fields) override;
    QCoro::Task<LocationEntity> updateLocation(LocationFields fields) override;
    QCoro::Task<QList<LocationEntity>> reorderLocations(QString storeId, QStringList locationIds) override;
    QCoro::Task<StockCountList> listStockCounts(QString storeId, QString status) override;
    QCoro::Task<StockCountEntity> getStockCount(QString id) override;
    QCoro::Task<StockCountEntity> createStockCount(QStringList locationIds, QString notes, QString storeId) override;
    QCoro::Task<StockCountEntity> cancelStockCount(QString id) override;
    QCoro::Task<QList<StockCountLineEntity>> listStockCountLines(QString countId) override;
    QCoro::Task<StockCountLineEntity> saveStockCountLine(QString countId, qint64 countedQty, QString locationId,
                                                         QString productId) override;
    QCoro::Task<void> deleteStockCountLine(QString countId, QString lineId) override;
    QCoro::Task<StockCountReviewEntity> getStockCountReview(QString countId) override;
    QCoro::Task<StockCountEntity> applyStockCount(QString countId) override;

private:
    // Must stay valid while a forwarded call runs, since the tasks use the container held by this
    // object.
    StockGrpcDatasource& m_ds;
};

}  // namespace palvenor

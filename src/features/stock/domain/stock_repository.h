/*
 * Defines the contract between the stock views and the server: request structs go in, coroutine
 * tasks giving domain entities come out. Most writes return the changed entity, so a caller can
 * show the server's answer without asking again. Callers await a task and catch its failure there.
 * The views reach the single shared instance through the provider at the end.
 */
#pragma once

#include "core/providers/container.h"
#include "features/stock/domain/stock_entities.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace palvenor {

// What a movement list asks for: page 1 of `pageSize`; empty texts filter nothing.
struct MovementQuery {
    QString storeId;
    QString productId;
    int pageSize = 50;
    QString search;
    QString movementType;
    // Date texts in the form movementFilterDate gives, such as "2025-03-07".
    QString dateFrom;
    QString dateTo;
};

struct AdjustmentRequest {
    QString storeId;
    QString productId;
    QString movementType;
    qint64 quantity = 0;
    QString notes;
    QString locationId;  // empty: the server spreads it
};

struct LocationFields {
    QString id;  // empty for a new location
    QString storeId;
    QString name;
    QString code;
    QString type;
    int sortOrder = 0;
    // There is no "unset" mark here, so an update has to carry the row's present value: left at
    // this default, an inactive location would be sent as active.
    bool active = true;
};

// The stock service, online: every call goes to the server; failures are StockException.
class StockRepository {
public:
    virtual ~StockRepository() = default;

    // Texts are taken by value throughout because a coroutine keeps its own copy in its frame,
    // while a reference could dangle after the first suspension.
    virtual QCoro::Task<StockListPage> listStock(QString storeId, QString search, QString stockFilter) = 0;
    virtual QCoro::Task<StockStatsEntity> getStockStats(QString storeId) = 0;
    virtual QCoro::Task<StockItemEntity> getStockByProduct(QString productId, QString storeId) = 0;
    // Locations are named by code here, but by id in the count and reorder calls.
    virtual QCoro::Task<StockItemEntity> transferLocationStock(QString stockId, QString fromLocationCode,
                                                               QString toLocationCode, qint64 quantity) = 0;
    virtual QCoro::Task<StockItemEntity> updateThreshold(QString stockId, qint64 lowStockThreshold) = 0;
    virtual QCoro::Task<MovementPage> listMovements(MovementQuery query) = 0;
    virtual QCoro::Task<QList<MovementTypeEntity>> listMovementTypes() = 0;
    virtual QCoro::Task<StockMovementEntity> createAdjustment(AdjustmentRequest request) = 0;
    virtual QCoro::Task<QList<LocationEntity>> listLocations(QString storeId, bool includeInactive) = 0;
    virtual QCoro::Task<LocationEntity> createLocation(LocationFields fields) = 0;
    virtual QCoro::Task<LocationEntity> updateLocation(LocationFields fields) = 0;
    // The ids go in the wanted order; LocationsNotifier::reorder sends the whole list and shows
    // the returned one.
    virtual QCoro::Task<QList<LocationEntity>> reorderLocations(QString storeId, QStringList locationIds) = 0;
    virtual QCoro::Task<StockCountList> listStockCounts(QString storeId, QString status) = 0;
    virtual QCoro::Task<StockCountEntity> getStockCount(QString id) = 0;
    virtual QCoro::Task<StockCountEntity> createStockCount(QStringList locationIds, QString notes, QString storeId) = 0;
    virtual QCoro::Task<StockCountEntity> cancelStockCount(QString id) = 0;
    virtual QCoro::Task<QList<StockCountLineEntity>> listStockCountLines(QString countId) = 0;
    virtual QCoro::Task<StockCountLineEntity> saveStockCountLine(QString countId, qint64 countedQty, QString locationId,
                                                                 QString productId) = 0;
    virtual QCoro::Task<void> deleteStockCountLine(QString countId, QString lineId) = 0;
    virtual QCoro::Task<StockCountReviewEntity> getStockCountReview(QString countId) = 0;
    virtual QCoro::Task<StockCountEntity> applyStockCount(QString countId) = 0;
};

// The one repository every stock view uses (lives with the container); tests replace it.
extern Provider<StockRepository> stockRepositoryProvider;

}  // namespace palvenor

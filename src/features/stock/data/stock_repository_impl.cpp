/*
 * Implements the repository by delegation: every override moves its arguments into the data source
 * method of the same name, awaits the task and returns the result. No caching, retrying or error
 * handling happens at this level, so the stock exceptions raised in the data source reach the
 * caller as they are. A rule that must hold for a stock call therefore belongs in the data source
 * or in the caller.
 */
#include "features/stock/data/stock_grpc_datasource.h"

#include <utility>

namespace palvenor {

QCoro::Task<StockListPage> StockRepositoryImpl::listStock(QString storeId, QString search, QString stockFilter) {
    // The parameters are this coroutine's own copies and are not read again, so they can be moved
    // on.
    auto task = m_ds.listStock(std::move(storeId), std::move(search), std::move(stockFilter));
    // An exception stored in the task is thrown again here and ends this coroutine the same way.
    co_return co_await task;
}

QCoro::Task<StockStatsEntity> StockRepositoryImpl::getStockStats(QString storeId) {
    auto task = m_ds.getStockStats(std::move(storeId));
    co_return co_await task;
}

QCoro::Task<StockItemEntity> StockRepositoryImpl::getStockByProduct(QString productId, QString storeId) {
    auto task = m_ds.getStockByProduct(std::move(productId), std::move(storeId));
    co_return co_await task;
}

QCoro::Task<StockItemEntity> StockRepositoryImpl::transferLocationStock(QString stockId, QString fromLocationCode, QString toLocationCode, qint64 quantity) {
    // Both location codes are strings, so origin must stay before destination. Moving the quantity
    // just copies it, as for any integer.
    auto task = m_ds.transferLocationStock(std::move(stockId), std::move(fromLocationCode), std::move(toLocationCode), std::move(quantity));
    co_return co_await task;
}

QCoro::Task<StockItemEntity> StockRepositoryImpl::updateThreshold(QString stockId, qint64 lowStockThreshold) {
    auto task = m_ds.updateThreshold(std::move(stockId), std::move(lowStockThreshold));
    co_return co_await task;
}

QCoro::Task<MovementPage> StockRepositoryImpl::listMovements(MovementQuery query) {
    // The whole query is handed over, filters and page size included; nothing is defaulted here.
    auto task = m_ds.listMovements(std::move(query));
    co_return co_await task;
}

QCoro::Task<QList<MovementTypeEntity>> StockRepositoryImpl::listMovementTypes() {
    auto task = m_ds.listMovementTypes();
    co_return co_await task;
}

QCoro::Task<StockMovementEntity> StockRepositoryImpl::createAdjustment(AdjustmentRequest request) {
    auto task = m_ds.createAdjustment(std::move(request));
    co_return co_await task;
}

QCoro::Task<QList<LocationEntity>> StockRepositoryImpl::listLocations(QString storeId, bool includeInactive) {
    // The flag is passed on as given, so whether inactive locations appear is decided by the
    // caller.
    auto task = m_ds.listLocations(std::move(storeId), std::move(includeInactive));
    co_return co_await task;
}

QCoro::Task<LocationEntity> StockRepositoryImpl::createLocation(LocationFields fields) {
    auto task = m_ds.createLocation(std::move(fields));
    co_return co_await task;
}

QCoro::Task<LocationEntity> StockRepositoryImpl::updateLocation(LocationFields fields) {
    auto task = m_ds.updateLocation(std::move(fields));
    co_return co_await task;
}

QCoro::Task<QList<LocationEntity>> StockRepositoryImpl::reorderLocations(QString storeId, QStringList locationIds) {
    // The order of the ids carries the meaning of this call and is left untouched.
    auto task = m_ds.reorderLocations(std::move(storeId), std::move(locationIds));
    co_return co_await task;
}

QCoro::Task<StockCountList> StockRepositoryImpl::listStockCounts(QString storeId, QString status) {
    auto task = m_ds.listStockCounts(std::move(storeId), std::move(status));
    co_return co_await task;
}

QCoro::Task<StockCountEntity> StockRepositoryImpl::getStockCount(QString id) {
    auto task = m_ds.getStockCount(std::move(id));
    co_return co_await task;
}

QCoro::Task<StockCountEntity> StockRepositoryImpl::createStockCount(QStringList locationIds, QString notes, QString storeId) {
    // Three arguments in the order ids, notes, store; the last two share a type, so only their
    // position tells them apart.
    auto task = m_ds.createStockCount(std::move(locationIds), std::move(notes), std::move(storeId));
    co_return co_await task;
}

QCoro::Task<StockCountEntity> StockRepositoryImpl::cancelStockCount(QString id) {
    auto task = m_ds.cancelStockCount(std::move(id));
    co_return co_await task;
}

QCoro::Task<QList<StockCountLineEntity>> StockRepositoryImpl::listStockCountLines(QString countId) {
    auto task = m_ds.listStockCountLines(std::move(countId));
    co_return co_await task;
}

QCoro::Task<StockCountLineEntity> StockRepositoryImpl::saveStockCountLine(QString countId, qint64 countedQty, QString locationId, QString productId) {
    // The counted quantity stands between the two first strings, and the location comes before the
    // product, as in the data source.
    auto task = m_ds.saveStockCountLine(std::move(countId), std::move(countedQty), std::move(locationId), std::move(productId));
    co_return co_await task;
}

QCoro::Task<void> StockRepositoryImpl::deleteStockCountLine(QString countId, QString lineId) {
    auto task = m_ds.deleteStockCountLine(std::move(countId), std::move(lineId));
    // Awaited without a value; dropping the await would finish this task before the deletion is
    // confirmed and lose its error.
    co_await task;
}

QCoro::Task<StockCountReviewEntity> StockRepositoryImpl::getStockCountReview(QString countId) {
    auto task = m_ds.getStockCountReview(std::move(countId));
    co_return co_await task;
}

QCoro::Task<StockCountEntity> StockRepositoryImpl::applyStockCount(QString countId) {
    // Nothing is checked before applying; a refusal by the server comes back as an exception from
    // the await.
    auto task = m_ds.applyStockCount(std::move(countId));
    co_return co_await task;
}

}  // namespace palvenor

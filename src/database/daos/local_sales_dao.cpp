/*
 * Carries a sale through its stored life: inserted with its lines, edited while open, then
 * completed or voided, and uploaded if completed. The updates choose the row by id alone and do
 * not look at its present status, so calling them in a sensible order is up to the caller. The
 * static writes take a connection already held, so that several can share one transaction, while
 * the coroutine versions run on their own. One shared condition decides what is still to be
 * uploaded, both for the list and for the counts.
 */
#include "database/daos/local_sales_dao.h"

namespace palvenor {

using namespace palvenor::db;

namespace {

// The rowid settles ties between lines with the same created_at, so they keep the order they were
// first inserted in.
QList<LocalSaleItem> itemsOf(Db& db, const QString& saleId) {
    return db.select(localSaleItemsTable(),
                     {.where = {eq("sale_id", saleId)}, .orderBy = {asc("created_at"), asc("rowid")}});
}

// Shared by the single read and the live query, so that both pick the same sale.
Query lastCompletedQuery() {
    // DESC puts NULL sold_at last in SQLite.
    return {.where = {eq("status", LocalSalesDao::kCompleted)}, .orderBy = {desc("sold_at"), desc("created_at")}, .limit = 1};
}

}  // namespace

void LocalSalesDao::insertSale(Db& db, const LocalSalesCompanion& sale) {
    db.insert(localSalesTable(), sale);
}

// Writes the line only. The sale's totals stay as they were until updateSaleTotals is called, best
// in the same transaction.
void LocalSalesDao::upsertSaleItem(Db& db, const LocalSaleItemsCompanion& item) {
    db.upsert(localSaleItemsTable(), item);
}

void LocalSalesDao::deleteItem(Db& db, const QString& itemId) {
    db.remove(localSaleItemsTable(), {eq("id", itemId)});
}

void LocalSalesDao::updateSaleTotals(Db& db, const QString& saleId, const LocalSaleTotals& totals) {
    // Only the fields named here are written; status, customer and upload state keep their values.
    const LocalSalesCompanion c{.totalCents = totals.totalCents,
                                .totalNetCents = totals.totalNetCents,
                                .totalExemptCents = totals.totalExemptCents,
                                .taxCents = totals.taxCents,
                                .discountCents = totals.discountCents,
                                .updatedAt = QDateTime::currentDateTime()};
    db.update(localSalesTable(), c, {eq("id", saleId)});
}

// The completed status is required on both branches of the anyOf. A completed sale whose upload
// failed is in, so it is tried again; an open or voided sale marked "pending" is out.
Cond LocalSalesDao::outboxCondition() {
    return allOf({eq("status", kCompleted), anyOf({eq("sync_status", kSyncPending), eq("sync_status", kSyncFailed)})});
}

QCoro::Task<QString> LocalSalesDao::createSale(LocalSalesCompanion sale) {
    return m_db.run([sale = std::move(sale)](Db& db) {
        db.insert(localSalesTable(), sale);
        return sale.id.value();  // present: the insert check refuses a missing id
    });
}

QCoro::Task<void> LocalSalesDao::createSaleWithItem(LocalSalesCompanion sale, LocalSaleItemsCompanion item) {
    return m_db.transaction([sale = std::move(sale), item = std::move(item)](Db& db) {
        db.insert(localSalesTable(), sale);
        db.upsert(localSaleItemsTable(), item);
    });
}

QCoro::Task<void> LocalSalesDao::upsertSaleItem(LocalSaleItemsCompanion item) {
    return m_db.upsert(localSaleItemsTable(), std::move(item));
}

QCoro::Task<void> LocalSalesDao::deleteItem(QString itemId) {
    return m_db.run([itemId = std::move(itemId)](Db& db) { db.remove(localSaleItemsTable(), {eq("id", itemId)}); });
}

QCoro::Task<void> LocalSalesDao::updateSaleTotals(QString saleId, LocalSaleTotals totals) {
    return m_db.run([totals, saleId = std::move(saleId)](Db& db) { updateSaleTotals(db, saleId, totals); });
}

QCoro::Task<void> LocalSalesDao::setDocType(QString saleId, QString docType) {
    LocalSalesCompanion c{.docType = std::move(docType), .updatedAt = QDateTime::currentDateTime()};
    return m_db.run([c = std::move(c), saleId = std::move(saleId)](Db& db) {
        db.update(localSalesTable(), c, {eq("id", saleId)});
    });
}

QCoro::Task<void> LocalSalesDao::setCustomer(QString saleId, std::optional<QString> customerId) {
    // Wrapped in a Value so that an empty optional is written as NULL. A field left out of the
    // companion would keep the old customer instead.
    LocalSalesCompanion c{.customerId = db::Value<QString>(customerId), .updatedAt = QDateTime::currentDateTime()};
    return m_db.run([c = std::move(c), saleId = std::move(saleId)](Db& db) {
        db.update(localSalesTable(), c, {eq("id", saleId)});
    });
}

// The upload state is not written here. The sale enters the outbox through its new status,
// provided its sync_status is "pending" or "failed".
QCoro::Task<void> LocalSalesDao::completeSale(QString saleId, QDateTime soldAt) {
    LocalSalesCompanion c{.status = QString(kCompleted), .soldAt = std::move(soldAt),
                          .updatedAt = QDateTime::currentDateTime()};
    return m_db.run([c = std::move(c), saleId = std::move(saleId)](Db& db) {
        db.update(localSalesTable(), c, {eq("id", saleId)});
    });
}

QCoro::Task<void> LocalSalesDao::voidSale(QString saleId) {
    // One clock reading serves both columns, so they agree. Since a voided sale gets a sold_at as
    // well, that column alone does not show that a sale was charged; check the status too.
    const QDateTime now = QDateTime::currentDateTime();
    LocalSalesCompanion c{.status = QString(kVoided), .soldAt = now, .updatedAt = now};
    return m_db.run([c = std::move(c), saleId = std::move(saleId)](Db& db) {
        db.update(localSalesTable(), c, {eq("id", saleId)});
    });
}

QCoro::Task<std::optional<LocalSaleWithItems>> LocalSalesDao::findActiveSale(QString deviceId) {
    return m_db.read([deviceId = std::move(deviceId)](Db& db) -> std::optional<LocalSaleWithItems> {
        // If the terminal has several active sales, the latest created_at wins, and the higher
        // rowid among those of the same second.
        auto sale = db.selectOptional(localSalesTable(), {.where = {eq("device_id", deviceId), eq("status", kActive)},
                                                          .orderBy = {desc("created_at"), desc("rowid")},
                                                          .limit = 1});
        if (!sale) return std::nullopt;
        // The lines are fetched before the sale is moved from, because the lookup needs its id.
        auto items = itemsOf(db, sale->id);
        return LocalSaleWithItems{std::move(*sale), std::move(items)};
    });
}

QCoro::Task<QList<LocalSaleItem>> LocalSalesDao::getItemsForSale(QString saleId) {
    return m_db.read([saleId = std::move(saleId)](Db& db) { return itemsOf(db, saleId); });
}

QCoro::Task<std::optional<LocalSale>> LocalSalesDao::getById(QString saleId) {
    return m_db.selectOptional(localSalesTable(), {.where = {eq("id", saleId)}});
}

QCoro::Task<std::optional<LocalSale>> LocalSalesDao::lastCompletedSale() {
    return m_db.selectOptional(localSalesTable(), lastCompletedQuery());
}

std::unique_ptr<LiveQuery<std::optional<LocalSale>>> LocalSalesDao::watchLastCompletedSale() {
    return m_db.watch(QStringList{localSalesTable().name()},
                      [](Db& db) { return db.selectOptional(localSalesTable(), lastCompletedQuery()); });
}

QCoro::Task<QList<LocalSaleWithItems>> LocalSalesDao::findPendingSales() {
    return m_db.read([](Db& db) {
        QList<LocalSaleWithItems> out;
        const auto sales =
            db.select(localSalesTable(), {.where = {outboxCondition()}, .orderBy = {asc("created_at")}});
        // One extra query per sale fetches its lines, so the cost grows with the length of the
        // outbox.
        for (const auto& sale : sales) out.append({sale, itemsOf(db, sale.id)});
        return out;
    });
}

QCoro::Task<void> LocalSalesDao::markSynced(QString saleId, std::optional<QString> serverId) {
    // The outbox looks at sync_status and not at server_id, so a sale marked with std::nullopt
    // leaves it as well.
    LocalSalesCompanion c{.serverId = db::Value<QString>(serverId),
                          .shiftId = QString(),
                          .syncStatus = QString(kSyncSynced),
                          .updatedAt = QDateTime::currentDateTime()};
    return m_db.run([c = std::move(c), saleId = std::move(saleId)](Db& db) {
        db.update(localSalesTable(), c, {eq("id", saleId)});
    });
}

// The sale stays in the outbox: "failed" satisfies outboxCondition, so the next findPendingSales
// returns it again and the pending count does not drop.
QCoro::Task<void> LocalSalesDao::markFailed(QString saleId) {
    LocalSalesCompanion c{.syncStatus = QString(kSyncFailed), .updatedAt = QDateTime::currentDateTime()};
    return m_db.run([c = std::move(c), saleId = std::move(saleId)](Db& db) {
        db.update(localSalesTable(), c, {eq("id", saleId)});
    });
}

QCoro::Task<qint64> LocalSalesDao::pendingSyncCount() {
    return m_db.count(localSalesTable(), {outboxCondition()});
}

std::unique_ptr<LiveQuery<qint64>> LocalSalesDao::watchPendingSyncCount() {
    // The watch is on the whole table, so a change to a sale outside the outbox can also run the
    // count again.
    return m_db.watch(QStringList{localSalesTable().name()},
                      [](Db& db) { return db.count(localSalesTable(), {outboxCondition()}); });
}

QCoro::Task<QList<TopLocalProductRow>> LocalSalesDao::topSoldProducts(QString storeId) {
    return m_db.read([storeId = std::move(storeId)](Db& db) {
        // Units are added up across sales: 3 in one and 2 in another rank a product as 5. The test
        // against '' drops NULL product ids too, since that comparison is not true for NULL.
        // Products with equal sums come in no fixed order, which also decides who makes the cut at
        // the limit. The status is spelled out in the text and must stay equal to kCompleted.
        static const QString sql = QStringLiteral(
            "SELECT i.product_id AS product_id, SUM(i.quantity) AS total_sold "
            "FROM local_sale_items i INNER JOIN local_sales s ON i.sale_id = s.id "
            "WHERE s.status = 'completed' AND s.store_id = ? AND i.product_id <> '' "
            "GROUP BY i.product_id ORDER BY total_sold DESC LIMIT ?");
        QList<TopLocalProductRow> out;
        for (const auto& row : db.query(sql, {storeId, qint64(kTopSoldLimit)})) {
            out.append({row.text(u"product_id")});
        }
        return out;
    });
}

}  // namespace palvenor

#pragma once

#include "database/app_database.h"
#include "database/tables/local_sale_items_table.h"
#include "database/tables/local_sales_table.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace palvenor {

// A sale with its lines, oldest line first.
struct LocalSaleWithItems {
    LocalSale sale;
    QList<LocalSaleItem> items;

    bool operator==(const LocalSaleWithItems&) const = default;
};

// One product of the best sellers of a shop.
struct TopLocalProductRow {
    QString productId;

    bool operator==(const TopLocalProductRow&) const = default;
};

// The five totals of a sale, written together.
struct LocalSaleTotals {
    qint64 totalCents;
    qint64 totalNetCents;
    qint64 totalExemptCents;
    qint64 taxCents;
    qint64 discountCents;
};

// Sales recorded on this terminal and their lines: the open cart, the sale outbox and the
// reads of receipts and tax documents. Every write is one statement; "now" is stored in whole
// seconds, so rows written within one second tie when ordered by time.
class LocalSalesDao {
public:
    explicit LocalSalesDao(AppDatabase& db) : m_db(db) {}

    // Status of a sale row.
    static constexpr char kActive[] = "active";        // the open cart
    static constexpr char kCompleted[] = "completed";  // charged
    static constexpr char kVoided[] = "voided";        // cancelled
    // Upload state of a sale row.
    static constexpr char kSyncPending[] = "pending";
    static constexpr char kSyncSynced[] = "synced";
    static constexpr char kSyncFailed[] = "failed";

    // ---- the open sale -------------------------------------------------------------------
    // Plain insert (a duplicate id fails); gives back the row's id.
    QCoro::Task<QString> createSale(LocalSalesCompanion sale);
    // The sale and its first line in one transaction: either both rows exist or neither does,
    // so a failed line never leaves an open sale nobody shows.
    QCoro::Task<void> createSaleWithItem(LocalSalesCompanion sale, LocalSaleItemsCompanion item);
    // Inserts the line, or overwrites the present columns of the line with that id.
    QCoro::Task<void> upsertSaleItem(LocalSaleItemsCompanion item);
    // Promotion lines naming the line are left as they are.
    QCoro::Task<void> deleteItem(QString itemId);
    QCoro::Task<void> updateSaleTotals(QString saleId, LocalSaleTotals totals);
    QCoro::Task<void> setDocType(QString saleId, QString docType);
    // std::nullopt clears the customer.
    QCoro::Task<void> setCustomer(QString saleId, std::optional<QString> customerId);
    QCoro::Task<void> completeSale(QString saleId, QDateTime soldAt);
    // The upload state is left alone: a voided sale is never uploaded.
    QCoro::Task<void> voidSale(QString saleId);

    // ---- reads ---------------------------------------------------------------------------
    // The newest "active" sale of the terminal with its lines, or nothing. Lines written within
    // the same second keep the order of their first insert.
    QCoro::Task<std::optional<LocalSaleWithItems>> findActiveSale(QString deviceId);
    QCoro::Task<QList<LocalSaleItem>> getItemsForSale(QString saleId);
    QCoro::Task<std::optional<LocalSale>> getById(QString saleId);
    // The newest completed sale of any terminal (by sold_at, then created_at; NULL sold_at last).
    QCoro::Task<std::optional<LocalSale>> lastCompletedSale();
    std::unique_ptr<db::LiveQuery<std::optional<LocalSale>>> watchLastCompletedSale();

    // ---- the sale outbox: completed sales whose upload is "pending" or "failed" -----------
    // Oldest first, each with its lines.
    QCoro::Task<QList<LocalSaleWithItems>> findPendingSales();
    // serverId is the server's id, or "conflict-<local id>"; std::nullopt stores NULL.
    QCoro::Task<void> markSynced(QString saleId, std::optional<QString> serverId);
    QCoro::Task<void> markFailed(QString saleId);
    QCoro::Task<qint64> pendingSyncCount();
    std::unique_ptr<db::LiveQuery<qint64>> watchPendingSyncCount();

    // ---- statistics ----------------------------------------------------------------------
    // The 12 products with the most units in completed sales of the shop (service lines
    // left out), most sold first.
    QCoro::Task<QList<TopLocalProductRow>> topSoldProducts(QString storeId);

    static constexpr int kTopSoldLimit = 12;

    // The open sale's writes on a connection the caller holds, for one transaction of its own.
    static void insertSale(Db& db, const LocalSalesCompanion& sale);
    static void upsertSaleItem(Db& db, const LocalSaleItemsCompanion& item);
    static void deleteItem(Db& db, const QString& itemId);
    static void updateSaleTotals(Db& db, const QString& saleId, const LocalSaleTotals& totals);

    // The outbox condition, shared with the counts of unsent records.
    static db::Cond outboxCondition();

private:
    AppDatabase& m_db;
};

}  // namespace palvenor

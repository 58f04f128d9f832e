#pragma once

#include "database/app_database.h"
#include "database/tables/price_list_items_table.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace palvenor {

// The two prices of a price list entry, in cents.
struct ListPrice {
    qint64 netPriceCents = 0;
    qint64 unitPriceCents = 0;

    bool operator==(const ListPrice&) const = default;
};

// Access to the entries of the shop's price list (table "price_list_items").
class PriceListDao {
public:
    explicit PriceListDao(AppDatabase& db) : m_db(db) {}

    // Item id -> prices of the organisation's active entries of that kind ("product" or "service")
    // for the given ids, read from the last committed state (never queued behind a long write).
    // Duplicates count once; no ids makes no query.
    QCoro::Task<QHash<QString, ListPrice>> activePrices(QString orgId, QString kind, QStringList itemIds);
    QCoro::Task<QHash<QString, ListPrice>> activePrices(QString orgId, QString kind, QSet<QString> itemIds);

    // The list id of any one entry of the organisation (active or not); none without entries.
    QCoro::Task<std::optional<QString>> currentListId(QString orgId);

    // Deletes the organisation's entries; other organisations keep theirs.
    QCoro::Task<void> clear(QString orgId);

    // One transaction of upserts on (org_id, kind, item_id), in list order.
    QCoro::Task<void> upsertAll(QList<PriceListItemsCompanion> rows);

    // clear + upsertAll in one transaction: readers see the old entries or the new ones.
    QCoro::Task<void> replaceAll(QString orgId, QList<PriceListItemsCompanion> rows);

private:
    AppDatabase& m_db;
};

}  // namespace palvenor

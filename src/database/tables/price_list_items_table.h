#pragma once

#include "database/table.h"

namespace palvenor {

// Entries of the shop's price list. Table "price_list_items".
struct PriceListItem {
    QString orgId{};
    QString kind{};
    QString itemId{};
    QString priceListId{};
    qint64 unitPriceCents = 0;
    qint64 netPriceCents = 0;
    bool active = false;
    QDateTime updatedAt{};

    bool operator==(const PriceListItem&) const = default;
};

// One entry per column: absent (left alone), a value, or null.
struct PriceListItemsCompanion {
    db::Value<QString> orgId{};
    db::Value<QString> kind{};
    db::Value<QString> itemId{};
    db::Value<QString> priceListId{};
    db::Value<qint64> unitPriceCents{};
    db::Value<qint64> netPriceCents{};
    db::Value<bool> active{};
    db::Value<QDateTime> updatedAt{};
    db::Value<qint64> rowid{};  // never set by the program

    bool operator==(const PriceListItemsCompanion&) const = default;
};

using PriceListItemsTable = db::Table<PriceListItem, PriceListItemsCompanion>;
const PriceListItemsTable& priceListItemsTable();

}  // namespace palvenor

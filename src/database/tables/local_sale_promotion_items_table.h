#pragma once

#include "database/table.h"

namespace palvenor {

// Share of each sale line in an applied promotion. Table "local_sale_promotion_items".
struct LocalSalePromotionItem {
    QString id{};
    QString salePromotionId{};
    QString saleItemId{};
    qint64 discountCents = 0;
    double freeQty = 0.0;

    bool operator==(const LocalSalePromotionItem&) const = default;
};

// One entry per column: absent (left alone), a value, or null.
struct LocalSalePromotionItemsCompanion {
    db::Value<QString> id{};
    db::Value<QString> salePromotionId{};
    db::Value<QString> saleItemId{};
    db::Value<qint64> discountCents{};
    db::Value<double> freeQty{};
    db::Value<qint64> rowid{};  // never set by the program

    bool operator==(const LocalSalePromotionItemsCompanion&) const = default;
};

using LocalSalePromotionItemsTable = db::Table<LocalSalePromotionItem, LocalSalePromotionItemsCompanion>;
const LocalSalePromotionItemsTable& localSalePromotionItemsTable();

}  // namespace palvenor

/*
 * Gives a sale line two shapes: a full row with plain values, and a companion whose entries can
 * each be left out. Both are tied to the columns by the table description that the accessor
 * returns.
 */
#pragma once

#include "database/table.h"

namespace palvenor {

// Lines of the local sales. Table "local_sale_items".
struct LocalSaleItem {
    QString id{};
    QString saleId{};
    QString productId{};
    QString productName{};
    QString productSku{};
    // Optional, unlike the product members above, so a line with no service is distinct from one
    // whose service id is an empty string.
    std::optional<QString> serviceId{};
    std::optional<QString> serviceName{};
    qint64 unitPriceCents = 0;
    qint64 quantity = 1;
    // Kept apart from the whole-number quantity, since a weight needs fractions such as 0.35.
    std::optional<double> weightQty{};
    std::optional<QString> weightUnit{};
    std::optional<QString> saleUnit{};
    qint64 manualDiscountCents = 0;
    std::optional<QString> manualDiscountReason{};
    qint64 promoDiscountCents = 0;
    qint64 lineTotalCents = 0;
    bool isTaxExempt = false;
    QDateTime createdAt{};

    // Compares member by member, with weightQty matched exactly and without a tolerance.
    bool operator==(const LocalSaleItem&) const = default;
};

// One entry per column: absent (left alone), a value, or null.
struct LocalSaleItemsCompanion {
    db::Value<QString> id{};
    db::Value<QString> saleId{};
    db::Value<QString> productId{};
    db::Value<QString> productName{};
    db::Value<QString> productSku{};
    db::Value<QString> serviceId{};
    db::Value<QString> serviceName{};
    db::Value<qint64> unitPriceCents{};
    // Starts absent, not at 1; the 1 then comes from the column default.
    db::Value<qint64> quantity{};
    db::Value<double> weightQty{};
    db::Value<QString> weightUnit{};
    db::Value<QString> saleUnit{};
    db::Value<qint64> manualDiscountCents{};
    db::Value<QString> manualDiscountReason{};
    db::Value<qint64> promoDiscountCents{};
    db::Value<qint64> lineTotalCents{};
    db::Value<bool> isTaxExempt{};
    db::Value<QDateTime> createdAt{};
    db::Value<qint64> rowid{};  // never set by the program

    bool operator==(const LocalSaleItemsCompanion&) const = default;
};

using LocalSaleItemsTable = db::Table<LocalSaleItem, LocalSaleItemsCompanion>;
const LocalSaleItemsTable& localSaleItemsTable();

}  // namespace palvenor

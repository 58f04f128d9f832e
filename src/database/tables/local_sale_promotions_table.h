#pragma once

#include "database/table.h"

namespace palvenor {

// Promotions applied to a sale. Table "local_sale_promotions".
struct LocalSalePromotion {
    QString id{};
    QString saleId{};
    QString promotionId{};
    QString name{};
    QString rewardType{};
    qint64 discountCents = 0;
    QDateTime appliedAt{};

    bool operator==(const LocalSalePromotion&) const = default;
};

// One entry per column: absent (left alone), a value, or null.
struct LocalSalePromotionsCompanion {
    db::Value<QString> id{};
    db::Value<QString> saleId{};
    db::Value<QString> promotionId{};
    db::Value<QString> name{};
    db::Value<QString> rewardType{};
    db::Value<qint64> discountCents{};
    db::Value<QDateTime> appliedAt{};
    db::Value<qint64> rowid{};  // never set by the program

    bool operator==(const LocalSalePromotionsCompanion&) const = default;
};

using LocalSalePromotionsTable = db::Table<LocalSalePromotion, LocalSalePromotionsCompanion>;
const LocalSalePromotionsTable& localSalePromotionsTable();

}  // namespace palvenor

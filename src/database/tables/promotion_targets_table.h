#pragma once

#include "database/table.h"

namespace palvenor {

// Line selections of a promotion. Table "promotion_targets".
struct PromotionTarget {
    QString id{};
    QString promotionId{};
    qint64 groupNo = 0;
    QString mode = QStringLiteral("include");
    QString matchType{};
    std::optional<QString> targetId{};
    double minQty = 0.0;
    QString matchIds{};

    bool operator==(const PromotionTarget&) const = default;
};

// One entry per column: absent (left alone), a value, or null.
struct PromotionTargetsCompanion {
    db::Value<QString> id{};
    db::Value<QString> promotionId{};
    db::Value<qint64> groupNo{};
    db::Value<QString> mode{};
    db::Value<QString> matchType{};
    db::Value<QString> targetId{};
    db::Value<double> minQty{};
    db::Value<QString> matchIds{};
    db::Value<qint64> rowid{};  // never set by the program

    bool operator==(const PromotionTargetsCompanion&) const = default;
};

using PromotionTargetsTable = db::Table<PromotionTarget, PromotionTargetsCompanion>;
const PromotionTargetsTable& promotionTargetsTable();

}  // namespace palvenor

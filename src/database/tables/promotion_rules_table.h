#pragma once

#include "database/table.h"

namespace palvenor {

// Conditions of a promotion (one per rule type). Table "promotion_rules".
struct PromotionRule {
    QString id{};
    QString promotionId{};
    QString ruleType{};
    QString days{};
    QString timeFrom{};
    QString timeTo{};
    qint64 minSubtotalCents = 0;
    double minQuantity = 0.0;
    QString tags{};
    QString ids{};

    bool operator==(const PromotionRule&) const = default;
};

// One entry per column: absent (left alone), a value, or null.
struct PromotionRulesCompanion {
    db::Value<QString> id{};
    db::Value<QString> promotionId{};
    db::Value<QString> ruleType{};
    db::Value<QString> days{};
    db::Value<QString> timeFrom{};
    db::Value<QString> timeTo{};
    db::Value<qint64> minSubtotalCents{};
    db::Value<double> minQuantity{};
    db::Value<QString> tags{};
    db::Value<QString> ids{};
    db::Value<qint64> rowid{};  // never set by the program

    bool operator==(const PromotionRulesCompanion&) const = default;
};

using PromotionRulesTable = db::Table<PromotionRule, PromotionRulesCompanion>;
const PromotionRulesTable& promotionRulesTable();

}  // namespace palvenor

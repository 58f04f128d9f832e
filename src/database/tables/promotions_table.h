/*
 * Defines a promotion in two forms: a complete row with ready values, and a companion in which
 * each column can be left out, set or made null. The table type joins both, and promotionsTable()
 * gives the description that maps them to columns.
 */
#pragma once

#include "database/table.h"

namespace palvenor {

// Promotions pulled from the server. Table "promotions".
struct Promotion {
    QString id{};
    QString orgId{};
    QString name{};
    std::optional<QString> description{};
    QString rewardType{};
    double rewardPct = 0.0;
    qint64 rewardMaxDiscountCents = 0;
    qint64 rewardAmountCents = 0;
    // Has to match the SQL default 'sale' of reward_per; the quotes belong to the SQL text only.
    QString rewardPer = QStringLiteral("sale");
    qint64 rewardBuy = 0;
    qint64 rewardPay = 0;
    qint64 rewardBundlePriceCents = 0;
    qint64 priority = 0;
    bool exclusive = false;
    // Kept as text, where empty means no value, unlike the QDateTime stamps below.
    QString validFrom{};
    QString validTo{};
    bool active = true;
    QDateTime createdAt{};
    QDateTime updatedAt{};

    // Compares every field, updatedAt included, so two copies that differ only in that stamp are
    // unequal.
    bool operator==(const Promotion&) const = default;
};

// One entry per column: absent (left alone), a value, or null.
struct PromotionsCompanion {
    db::Value<QString> id{};
    db::Value<QString> orgId{};
    db::Value<QString> name{};
    db::Value<QString> description{};
    db::Value<QString> rewardType{};
    db::Value<double> rewardPct{};
    db::Value<qint64> rewardMaxDiscountCents{};
    db::Value<qint64> rewardAmountCents{};
    db::Value<QString> rewardPer{};
    db::Value<qint64> rewardBuy{};
    db::Value<qint64> rewardPay{};
    db::Value<qint64> rewardBundlePriceCents{};
    db::Value<qint64> priority{};
    db::Value<bool> exclusive{};
    db::Value<QString> validFrom{};
    db::Value<QString> validTo{};
    db::Value<bool> active{};
    db::Value<QDateTime> createdAt{};
    db::Value<QDateTime> updatedAt{};
    db::Value<qint64> rowid{};  // never set by the program

    bool operator==(const PromotionsCompanion&) const = default;
};

using PromotionsTable = db::Table<Promotion, PromotionsCompanion>;
const PromotionsTable& promotionsTable();

}  // namespace palvenor

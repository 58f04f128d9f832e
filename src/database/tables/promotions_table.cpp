/*
 * Describes the promotions table, the parent of the rule and target tables, whose promotion_id
 * columns refer to the id declared here. The description is built on first use and then shared.
 */
#include "database/tables/promotions_table.h"

namespace palvenor {

using db::column;

// C++ initialises a local static once even when several threads make the first call together, so
// callers need no lock to obtain the description.
const PromotionsTable& promotionsTable() {
    // The reward columns sit side by side in one row, and apart from reward_type each has a
    // default, so a promotion needs values just for those it uses. Only id is the key; org_id is
    // an ordinary column, so equal ids from two organisations would collide. valid_from and
    // valid_to default to an empty text, while created_at and updated_at have no default.
    static const PromotionsTable table(
        QStringLiteral("promotions"), QStringLiteral("Promotion"), QStringLiteral("PromotionsCompanion"),
        {
            column("id", &Promotion::id, &PromotionsCompanion::id),
            column("org_id", &Promotion::orgId, &PromotionsCompanion::orgId),
            column("name", &Promotion::name, &PromotionsCompanion::name),
            column("description", &Promotion::description, &PromotionsCompanion::description),
            column("reward_type", &Promotion::rewardType, &PromotionsCompanion::rewardType),
            column("reward_pct", &Promotion::rewardPct, &PromotionsCompanion::rewardPct).withDefault(QStringLiteral("0.0")),
            column("reward_max_discount_cents", &Promotion::rewardMaxDiscountCents, &PromotionsCompanion::rewardMaxDiscountCents).withDefault(QStringLiteral("0")),
            column("reward_amount_cents", &Promotion::rewardAmountCents, &PromotionsCompanion::rewardAmountCents).withDefault(QStringLiteral("0")),
            column("reward_per", &Promotion::rewardPer, &PromotionsCompanion::rewardPer).withDefault(QStringLiteral("'sale'")),
            column("reward_buy", &Promotion::rewardBuy, &PromotionsCompanion::rewardBuy).withDefault(QStringLiteral("0")),
            column("reward_pay", &Promotion::rewardPay, &PromotionsCompanion::rewardPay).withDefault(QStringLiteral("0")),
            column("reward_bundle_price_cents", &Promotion::rewardBundlePriceCents, &PromotionsCompanion::rewardBundlePriceCents).withDefault(QStringLiteral("0")),
            column("priority", &Promotion::priority, &PromotionsCompanion::priority).withDefault(QStringLiteral("0")),
            column("exclusive", &Promotion::exclusive, &PromotionsCompanion::exclusive).withDefault(QStringLiteral("0")),
            column("valid_from", &Promotion::validFrom, &PromotionsCompanion::validFrom).withDefault(QStringLiteral("''")),
            column("valid_to", &Promotion::validTo, &PromotionsCompanion::validTo).withDefault(QStringLiteral("''")),
            column("active", &Promotion::active, &PromotionsCompanion::active).withDefault(QStringLiteral("1")),
            column("created_at", &Promotion::createdAt, &PromotionsCompanion::createdAt),
            column("updated_at", &Promotion::updatedAt, &PromotionsCompanion::updatedAt),
        },
        {QStringLiteral("id")});
    return table;
}

}  // namespace palvenor

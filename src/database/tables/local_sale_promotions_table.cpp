/*
 * Ties the columns of local_sale_promotions to their row and companion members and shares the
 * result through one accessor.
 */
#include "database/tables/local_sale_promotions_table.h"

namespace palvenor {

using db::column;

const LocalSalePromotionsTable& localSalePromotionsTable() {
    // sale_id declares a reference to local_sales, while promotion_id is stored as a plain value
    // with no such clause. Name and reward_type are kept in the row itself, so they can be read
    // without looking up the promotion. No column has an SQL default.
    static const LocalSalePromotionsTable table(
        QStringLiteral("local_sale_promotions"), QStringLiteral("LocalSalePromotion"), QStringLiteral("LocalSalePromotionsCompanion"),
        {
            column("id", &LocalSalePromotion::id, &LocalSalePromotionsCompanion::id),
            column("sale_id", &LocalSalePromotion::saleId, &LocalSalePromotionsCompanion::saleId).withConstraint(QStringLiteral("REFERENCES local_sales (id)")),
            column("promotion_id", &LocalSalePromotion::promotionId, &LocalSalePromotionsCompanion::promotionId),
            column("name", &LocalSalePromotion::name, &LocalSalePromotionsCompanion::name),
            column("reward_type", &LocalSalePromotion::rewardType, &LocalSalePromotionsCompanion::rewardType),
            column("discount_cents", &LocalSalePromotion::discountCents, &LocalSalePromotionsCompanion::discountCents),
            column("applied_at", &LocalSalePromotion::appliedAt, &LocalSalePromotionsCompanion::appliedAt),
        },
        {QStringLiteral("id")});
    return table;
}

}  // namespace palvenor

/*
 * Describes the rows that split an applied promotion over sale lines, with one shared table object
 * built on first use.
 */
#include "database/tables/local_sale_promotion_items_table.h"

namespace palvenor {

using db::column;

const LocalSalePromotionItemsTable& localSalePromotionItemsTable() {
    // Each row refers to two parents, a local_sale_promotions row and a local_sale_items row, so
    // both must exist for the references to resolve. The key is id alone and does not make that
    // pair unique. The default for free_qty is written 0.0 because the member is a double.
    static const LocalSalePromotionItemsTable table(
        QStringLiteral("local_sale_promotion_items"), QStringLiteral("LocalSalePromotionItem"), QStringLiteral("LocalSalePromotionItemsCompanion"),
        {
            column("id", &LocalSalePromotionItem::id, &LocalSalePromotionItemsCompanion::id),
            column("sale_promotion_id", &LocalSalePromotionItem::salePromotionId, &LocalSalePromotionItemsCompanion::salePromotionId).withConstraint(QStringLiteral("REFERENCES local_sale_promotions (id)")),
            column("sale_item_id", &LocalSalePromotionItem::saleItemId, &LocalSalePromotionItemsCompanion::saleItemId).withConstraint(QStringLiteral("REFERENCES local_sale_items (id)")),
            column("discount_cents", &LocalSalePromotionItem::discountCents, &LocalSalePromotionItemsCompanion::discountCents),
            column("free_qty", &LocalSalePromotionItem::freeQty, &LocalSalePromotionItemsCompanion::freeQty).withDefault(QStringLiteral("0.0")),
        },
        {QStringLiteral("id")});
    return table;
}

}  // namespace palvenor

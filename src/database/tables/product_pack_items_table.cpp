/*
 * Describes the product_pack_items table, which links a pack product to its component products, as
 * one shared object.
 */
#include "database/tables/product_pack_items_table.h"

namespace palvenor {

using db::column;

const ProductPackItemsTable& productPackItemsTable() {
    // Both product ids form the key, so a component has one row per pack. Two pieces of it are
    // quantity 2.0 in that row, not two rows.
    static const ProductPackItemsTable table(
        QStringLiteral("product_pack_items"), QStringLiteral("ProductPackItem"), QStringLiteral("ProductPackItemsCompanion"),
        {
            column("pack_product_id", &ProductPackItem::packProductId, &ProductPackItemsCompanion::packProductId),
            column("component_product_id", &ProductPackItem::componentProductId, &ProductPackItemsCompanion::componentProductId),
            column("quantity", &ProductPackItem::quantity, &ProductPackItemsCompanion::quantity),
        },
        {QStringLiteral("pack_product_id"), QStringLiteral("component_product_id")});
    return table;
}

}  // namespace palvenor

/*
 * Describes the price_list_items table once and hands the same description to every caller,
 * pairing each column with a row field and a companion field.
 */
#include "database/tables/price_list_items_table.h"

namespace palvenor {

using db::column;

const PriceListItemsTable& priceListItemsTable() {
    // The key is org, kind and item, without price_list_id: two entries for one item that differ
    // only in their price list share a key. No column has a default, so the table supplies
    // nothing, not even for active, when a companion leaves it absent.
    static const PriceListItemsTable table(
        QStringLiteral("price_list_items"), QStringLiteral("PriceListItem"), QStringLiteral("PriceListItemsCompanion"),
        {
            column("org_id", &PriceListItem::orgId, &PriceListItemsCompanion::orgId),
            column("kind", &PriceListItem::kind, &PriceListItemsCompanion::kind),
            column("item_id", &PriceListItem::itemId, &PriceListItemsCompanion::itemId),
            column("price_list_id", &PriceListItem::priceListId, &PriceListItemsCompanion::priceListId),
            column("unit_price_cents", &PriceListItem::unitPriceCents, &PriceListItemsCompanion::unitPriceCents),
            column("net_price_cents", &PriceListItem::netPriceCents, &PriceListItemsCompanion::netPriceCents),
            column("active", &PriceListItem::active, &PriceListItemsCompanion::active),
            column("updated_at", &PriceListItem::updatedAt, &PriceListItemsCompanion::updatedAt),
        },
        {QStringLiteral("org_id"), QStringLiteral("kind"), QStringLiteral("item_id")});
    return table;
}

}  // namespace palvenor

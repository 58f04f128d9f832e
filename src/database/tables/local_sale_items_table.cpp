/*
 * Defines how a sale line is stored, by binding each column of local_sale_items to a row member
 * and to the companion member of the same name. One accessor builds this description on its first
 * call and returns the same object afterwards. Lines hang from local_sales through sale_id.
 */
#include "database/tables/local_sale_items_table.h"

namespace palvenor {

using db::column;

// Member pointers are checked by the compiler, so renaming a struct member breaks the build here.
// The column names are plain strings: a misspelt one still compiles and shows up only when SQL
// runs.
const LocalSaleItemsTable& localSaleItemsTable() {
    // The defaults repeat the initial values in LocalSaleItem: quantity 1, both discounts 0 and
    // is_tax_exempt 0 for false. Change them in both places, or a row inserted with absent entries
    // will differ from a default-built struct. unit_price_cents and line_total_cents have no
    // default, so the writer supplies them.
    static const LocalSaleItemsTable table(
        QStringLiteral("local_sale_items"), QStringLiteral("LocalSaleItem"), QStringLiteral("LocalSaleItemsCompanion"),
        {
            column("id", &LocalSaleItem::id, &LocalSaleItemsCompanion::id),
            column("sale_id", &LocalSaleItem::saleId, &LocalSaleItemsCompanion::saleId).withConstraint(QStringLiteral("REFERENCES local_sales (id)")),
            column("product_id", &LocalSaleItem::productId, &LocalSaleItemsCompanion::productId),
            column("product_name", &LocalSaleItem::productName, &LocalSaleItemsCompanion::productName),
            column("product_sku", &LocalSaleItem::productSku, &LocalSaleItemsCompanion::productSku),
            column("service_id", &LocalSaleItem::serviceId, &LocalSaleItemsCompanion::serviceId),
            column("service_name", &LocalSaleItem::serviceName, &LocalSaleItemsCompanion::serviceName),
            column("unit_price_cents", &LocalSaleItem::unitPriceCents, &LocalSaleItemsCompanion::unitPriceCents),
            column("quantity", &LocalSaleItem::quantity, &LocalSaleItemsCompanion::quantity).withDefault(QStringLiteral("1")),
            column("weight_qty", &LocalSaleItem::weightQty, &LocalSaleItemsCompanion::weightQty),
            column("weight_unit", &LocalSaleItem::weightUnit, &LocalSaleItemsCompanion::weightUnit),
            column("sale_unit", &LocalSaleItem::saleUnit, &LocalSaleItemsCompanion::saleUnit),
            column("manual_discount_cents", &LocalSaleItem::manualDiscountCents, &LocalSaleItemsCompanion::manualDiscountCents).withDefault(QStringLiteral("0")),
            column("manual_discount_reason", &LocalSaleItem::manualDiscountReason, &LocalSaleItemsCompanion::manualDiscountReason),
            column("promo_discount_cents", &LocalSaleItem::promoDiscountCents, &LocalSaleItemsCompanion::promoDiscountCents).withDefault(QStringLiteral("0")),
            column("line_total_cents", &LocalSaleItem::lineTotalCents, &LocalSaleItemsCompanion::lineTotalCents),
            column("is_tax_exempt", &LocalSaleItem::isTaxExempt, &LocalSaleItemsCompanion::isTaxExempt).withDefault(QStringLiteral("0")),
            column("created_at", &LocalSaleItem::createdAt, &LocalSaleItemsCompanion::createdAt),
        },
        {QStringLiteral("id")});
    return table;
}

}  // namespace palvenor

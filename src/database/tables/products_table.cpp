/*
 * Describes the products table for the database layer: each column is bound to a Product field,
 * used for whole rows, and to a ProductsCompanion field, used for partial changes. The description
 * is built on the first call and shared from then on. Besides the key on id, it passes two column
 * groups that pair org_id with sku and with barcode.
 */
#include "database/tables/products_table.h"

namespace palvenor {

using db::column;

// The companion's rowid has no column here. A new product field needs three edits to take part:
// the row struct, the companion and an entry in this list.
const ProductsTable& productsTable() {
    // Defaults are SQL literals, so text carries its own single quotes: 'unit' is the word unit,
    // and '' is an empty text. Each one repeats the initialiser in Product, for example 19.0 for
    // tax_rate_pct and 1 for active, and has to change with it. The optional fields, such as
    // barcode and min_sale_qty, get no default, so a missing value stays distinct from an empty
    // text or a zero.
    static const ProductsTable table(
        QStringLiteral("products"), QStringLiteral("Product"), QStringLiteral("ProductsCompanion"),
        {
            column("id", &Product::id, &ProductsCompanion::id),
            column("org_id", &Product::orgId, &ProductsCompanion::orgId),
            column("sku", &Product::sku, &ProductsCompanion::sku),
            column("name", &Product::name, &ProductsCompanion::name),
            column("barcode", &Product::barcode, &ProductsCompanion::barcode),
            column("brand_id", &Product::brandId, &ProductsCompanion::brandId),
            column("unit_price_cents", &Product::unitPriceCents, &ProductsCompanion::unitPriceCents),
            column("net_price_cents", &Product::netPriceCents, &ProductsCompanion::netPriceCents).withDefault(QStringLiteral("0")),
            column("cost_cents", &Product::costCents, &ProductsCompanion::costCents).withDefault(QStringLiteral("0")),
            column("tax_rate_pct", &Product::taxRatePct, &ProductsCompanion::taxRatePct).withDefault(QStringLiteral("19.0")),
            column("is_tax_exempt", &Product::isTaxExempt, &ProductsCompanion::isTaxExempt).withDefault(QStringLiteral("0")),
            column("is_pack", &Product::isPack, &ProductsCompanion::isPack).withDefault(QStringLiteral("0")),
            column("sale_type", &Product::saleType, &ProductsCompanion::saleType).withDefault(QStringLiteral("'unit'")),
            column("price_unit", &Product::priceUnit, &ProductsCompanion::priceUnit).withDefault(QStringLiteral("'unit'")),
            column("stock_unit", &Product::stockUnit, &ProductsCompanion::stockUnit).withDefault(QStringLiteral("'unit'")),
            column("sale_unit", &Product::saleUnit, &ProductsCompanion::saleUnit).withDefault(QStringLiteral("'unit'")),
            column("scale_plu", &Product::scalePlu, &ProductsCompanion::scalePlu),
            column("is_pinned", &Product::isPinned, &ProductsCompanion::isPinned).withDefault(QStringLiteral("0")),
            column("min_sale_qty", &Product::minSaleQty, &ProductsCompanion::minSaleQty),
            column("category_id", &Product::categoryId, &ProductsCompanion::categoryId),
            column("category_name", &Product::categoryName, &ProductsCompanion::categoryName),
            column("category_path", &Product::categoryPath, &ProductsCompanion::categoryPath),
            column("category_slug", &Product::categorySlug, &ProductsCompanion::categorySlug),
            column("image_path", &Product::imagePath, &ProductsCompanion::imagePath),
            column("search_name", &Product::searchName, &ProductsCompanion::searchName).withDefault(QStringLiteral("''")),
            column("search_text", &Product::searchText, &ProductsCompanion::searchText).withDefault(QStringLiteral("''")),
            column("active", &Product::active, &ProductsCompanion::active).withDefault(QStringLiteral("1")),
            column("created_at", &Product::createdAt, &ProductsCompanion::createdAt),
            column("updated_at", &Product::updatedAt, &ProductsCompanion::updatedAt),
        },
        {QStringLiteral("id")},
        {{QStringLiteral("org_id"), QStringLiteral("sku")}, {QStringLiteral("org_id"), QStringLiteral("barcode")}});
    // The object is static, so the reference stays valid after the call and callers can keep it.
    return table;
}

}  // namespace palvenor

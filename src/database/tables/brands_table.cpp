/*
 * Maps the brands table to its row and companion types in one static description, built on first
 * use and keyed by id.
 */
#include "database/tables/brands_table.h"

namespace palvenor {

using db::column;

const BrandsTable& brandsTable() {
    // Defaults are SQL text, so the inner quotes in '' belong to the statement and give an empty
    // string, while 1 stands for true and matches Brand::active.
    static const BrandsTable table(
        QStringLiteral("brands"), QStringLiteral("Brand"), QStringLiteral("BrandsCompanion"),
        {
            column("id", &Brand::id, &BrandsCompanion::id),
            column("org_id", &Brand::orgId, &BrandsCompanion::orgId),
            column("name", &Brand::name, &BrandsCompanion::name),
            column("image_path", &Brand::imagePath, &BrandsCompanion::imagePath),
            column("search_name", &Brand::searchName, &BrandsCompanion::searchName).withDefault(QStringLiteral("''")),
            column("active", &Brand::active, &BrandsCompanion::active).withDefault(QStringLiteral("1")),
            column("updated_at", &Brand::updatedAt, &BrandsCompanion::updatedAt),
        },
        {QStringLiteral("id")});
    return table;
}

}  // namespace palvenor

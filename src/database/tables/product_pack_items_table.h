#pragma once

#include "database/table.h"

namespace palvenor {

// Components of pack products. Table "product_pack_items".
struct ProductPackItem {
    QString packProductId{};
    QString componentProductId{};
    double quantity = 0.0;

    bool operator==(const ProductPackItem&) const = default;
};

// One entry per column: absent (left alone), a value, or null.
struct ProductPackItemsCompanion {
    db::Value<QString> packProductId{};
    db::Value<QString> componentProductId{};
    db::Value<double> quantity{};
    db::Value<qint64> rowid{};  // never set by the program

    bool operator==(const ProductPackItemsCompanion&) const = default;
};

using ProductPackItemsTable = db::Table<ProductPackItem, ProductPackItemsCompanion>;
const ProductPackItemsTable& productPackItemsTable();

}  // namespace palvenor

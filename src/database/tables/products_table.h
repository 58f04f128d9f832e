#pragma once

#include "database/table.h"

namespace palvenor {

// The organisation's product catalogue copy. Table "products".
struct Product {
    QString id{};
    QString orgId{};
    QString sku{};
    QString name{};
    std::optional<QString> barcode{};
    std::optional<QString> brandId{};
    qint64 unitPriceCents = 0;
    qint64 netPriceCents = 0;
    qint64 costCents = 0;
    double taxRatePct = 19.0;
    bool isTaxExempt = false;
    bool isPack = false;
    QString saleType = QStringLiteral("unit");
    QString priceUnit = QStringLiteral("unit");
    QString stockUnit = QStringLiteral("unit");
    QString saleUnit = QStringLiteral("unit");
    std::optional<QString> scalePlu{};
    bool isPinned = false;
    std::optional<double> minSaleQty{};
    std::optional<QString> categoryId{};
    std::optional<QString> categoryName{};
    std::optional<QString> categoryPath{};
    std::optional<QString> categorySlug{};
    std::optional<QString> imagePath{};
    QString searchName{};
    QString searchText{};
    bool active = true;
    QDateTime createdAt{};
    QDateTime updatedAt{};

    bool operator==(const Product&) const = default;
};

// One entry per column: absent (left alone), a value, or null.
struct ProductsCompanion {
    db::Value<QString> id{};
    db::Value<QString> orgId{};
    db::Value<QString> sku{};
    db::Value<QString> name{};
    db::Value<QString> barcode{};
    db::Value<QString> brandId{};
    db::Value<qint64> unitPriceCents{};
    db::Value<qint64> netPriceCents{};
    db::Value<qint64> costCents{};
    db::Value<double> taxRatePct{};
    db::Value<bool> isTaxExempt{};
    db::Value<bool> isPack{};
    db::Value<QString> saleType{};
    db::Value<QString> priceUnit{};
    db::Value<QString> stockUnit{};
    db::Value<QString> saleUnit{};
    db::Value<QString> scalePlu{};
    db::Value<bool> isPinned{};
    db::Value<double> minSaleQty{};
    db::Value<QString> categoryId{};
    db::Value<QString> categoryName{};
    db::Value<QString> categoryPath{};
    db::Value<QString> categorySlug{};
    db::Value<QString> imagePath{};
    db::Value<QString> searchName{};
    db::Value<QString> searchText{};
    db::Value<bool> active{};
    db::Value<QDateTime> createdAt{};
    db::Value<QDateTime> updatedAt{};
    db::Value<qint64> rowid{};  // never set by the program

    bool operator==(const ProductsCompanion&) const = default;
};

using ProductsTable = db::Table<Product, ProductsCompanion>;
const ProductsTable& productsTable();

}  // namespace palvenor

// Each field moves as its bytes do (texts, optional texts, numbers, date-times): a long list of rows
// grows by moving its memory instead of every row in turn.
Q_DECLARE_TYPEINFO(palvenor::Product, Q_RELOCATABLE_TYPE);

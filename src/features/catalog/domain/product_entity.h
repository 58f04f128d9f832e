#pragma once

#include "features/categories/domain/category_entity.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

namespace palvenor {

// One component of a pack: a count for a unit product, an amount in the component's price unit
// (kg or l) for a weighed one.
struct PackComponentEntity {
    QString productId;
    double quantity = 0.0;

    bool operator==(const PackComponentEntity&) const = default;
};

inline size_t qHash(const PackComponentEntity& c, size_t seed = 0) {
    return qHashMulti(seed, c.productId, c.quantity);
}

// A sellable product. Money in cents; prices, costs and minimum quantities refer to one price
// unit ("unit", "kg" or "l"); stock is counted in the stock unit ("unit", "g" or "ml").
struct ProductEntity {
    QString id;
    QString orgId;
    QString sku;
    QString name;
    std::optional<QString> barcode;
    std::optional<QString> brand;  // the brand's name, for display
    std::optional<QString> brandId;
    qint64 unitPriceCents = 0;  // gross, tax included
    double taxRatePct = 0.0;
    std::optional<QString> categoryId;
    std::optional<CategoryEntity> category;
    bool active = true;
    QString saleType = QStringLiteral("unit");   // "unit", "weight", "volume"
    QString priceUnit = QStringLiteral("unit");  // "unit", "kg", "l"
    QString stockUnit = QStringLiteral("unit");  // "unit", "g", "ml"
    QString saleUnit = QStringLiteral("unit");   // "unit", "g", "kg", "ml", "l"
    std::optional<QString> scalePlu;
    bool isPinned = false;
    std::optional<double> minSaleQty;  // in the price unit; none when not above 0
    qint64 netPriceCents = 0;
    qint64 costCents = 0;  // 0: no cost declared
    bool isTaxExempt = false;
    bool isPack = false;
    QList<PackComponentEntity> packItems;  // empty until hydrated from the local tables
    std::optional<QString> imagePath;
    std::optional<QDateTime> updatedAt;

    // Sold by weight or by volume: quantities are entered with decimals.
    bool isWeighable() const { return saleType == QLatin1String("weight") || saleType == QLatin1String("volume"); }
    // The gross price as the till shows it ("$1.234"), without unit.
    QString formattedPrice() const;

    bool operator==(const ProductEntity&) const = default;
};

// The values of a product that a create or an update sends (everything but id and active).
struct ProductFields {
    QString sku;
    QString name;
    std::optional<QString> barcode;
    std::optional<QString> brandId;
    std::optional<QString> categoryId;
    qint64 unitPriceCents = 0;
    qint64 netPriceCents = 0;
    qint64 costCents = 0;
    QString saleType = QStringLiteral("unit");
    QString priceUnit = QStringLiteral("unit");
    QString stockUnit = QStringLiteral("unit");
    QString saleUnit = QStringLiteral("unit");
    std::optional<double> minSaleQty;
    std::optional<QString> scalePlu;
    std::optional<QString> imagePath;
    bool isTaxExempt = false;
    bool isPack = false;
    bool isPinned = false;
    QList<PackComponentEntity> packItems;
};

// One page of a product list: the size asked or answered, the products in order, the total.
struct ProductPage {
    int pageSize = 0;
    QList<ProductEntity> products;
    int total = 0;
};

}  // namespace palvenor

#pragma once

#include "core/providers/container.h"
#include "database/daos/products_dao.h"
#include "database/tables/products_table.h"
#include "database/tables/services_table.h"
#include "features/catalog/domain/product_entity.h"
#include "features/services/domain/service_entity.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace palvenor {

// A root category of the sellable products and how many products sit under it.
struct PosCategorySummary {
    qint64 count = 0;
    QString name;

    bool operator==(const PosCategorySummary&) const = default;
};

// What the till sells, found in the local catalogue of the signed-in organisation (none without a
// session): active rows only, every product already at the shop's price list price.
class PosCatalogLocalDatasource {
public:
    explicit PosCatalogLocalDatasource(Container& container) : m_container(container) {}
    virtual ~PosCatalogLocalDatasource() = default;

    QCoro::Task<std::optional<ProductEntity>> findByBarcode(QString code);
    QCoro::Task<std::optional<ProductEntity>> findBySku(QString code);
    QCoro::Task<std::optional<ProductEntity>> findByScalePlu(QString plu);
    // Every product holding all the words, those whose name holds them first; no limit. The reads
    // take the ReadCancel in force when it is called, their later steps included.
    QCoro::Task<QList<ProductEntity>> search(QString query);
    // The first `limit` products of search(query) in the order of the till's search list (by
    // folded name): a first screenful.
    QCoro::Task<QList<ProductEntity>> searchFirst(QString query, int limit);
    // The quick-sale tiles: every pinned product, then the shop's best sellers up to twelve tiles.
    QCoro::Task<QList<ProductEntity>> quickProducts(QString storeId);
    QCoro::Task<QList<PosCategorySummary>> categories();
    QCoro::Task<QList<ProductEntity>> byCategory(QString rootName);

    // A catalogue row as the till's product (prices as given; no brand name, net and cost 0).
    static ProductEntity toEntity(const Product& row);

    static constexpr int kQuickTiles = 12;
    // Longer lists are priced and mapped on a worker thread.
    static constexpr int kMappedOnUiThread = 500;

private:
    QString orgId() const;
    QCoro::Task<QList<ProductEntity>> priced(QList<Product> rows);
    QCoro::Task<std::optional<ProductEntity>> pricedOne(std::optional<Product> row);
    // A sellable product by one of its codes, at its list price.
    QCoro::Task<std::optional<ProductEntity>> findPriced(ProductsDao::Code code, QString text);

    Container& m_container;
};

// Services the till sells, from the local table, at the price list's price.
class PosServicesLocalDatasource {
public:
    explicit PosServicesLocalDatasource(Container& container) : m_container(container) {}
    virtual ~PosServicesLocalDatasource() = default;

    QCoro::Task<QList<ServiceEntity>> search(QString query);

    static ServiceEntity toEntity(const Service& row);

private:
    Container& m_container;
};

extern Provider<PosCatalogLocalDatasource> posCatalogLocalDatasourceProvider;
extern Provider<PosServicesLocalDatasource> posServicesLocalDatasourceProvider;

// The session's organisation at the moment of the call; empty without a session.
QString posSessionOrgId(Container& container);

}  // namespace palvenor

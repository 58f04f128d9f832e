#pragma once

#include "database/daos/products_dao.h"
#include "features/catalog/domain/product_entity.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace palvenor {

// Products: reads from the local catalogue copy (packs with their components), writes to the
// server first and then through to the local tables.
class ProductRepository {
public:
    virtual ~ProductRepository() = default;

    // pageSize above 0: that page (1-based) and the count of every match; 0 or below: every
    // match, its size (kept within 1..9999) as page size. Active products only.
    virtual QCoro::Task<ProductPage> listProducts(QString orgId, int page, int pageSize, QString search) = 0;
    // One page (1-based, pageSize above 0) of the same search and order, without counting the
    // matches; and that count on its own. The catalogue shows a page before its count is known.
    // These defaults go through listProducts; the local repository reads each in one pass.
    virtual QCoro::Task<QList<ProductEntity>> listProductsPage(QString orgId, int page, int pageSize, QString search);
    virtual QCoro::Task<int> countProducts(QString orgId, QString search);
    // The local rows with these ids (active or not) as products, in no defined order; ids without
    // a row are left out. This default goes through getProduct, one id at a time.
    virtual QCoro::Task<QList<ProductEntity>> productsByIds(QStringList ids);
    // The local row (any organisation, active or not), else the server's product (not stored).
    virtual QCoro::Task<ProductEntity> getProduct(QString id) = 0;
    // The server's product once the server accepted the write; the local copy follows (a failing
    // local write is logged under "db" and repaired by the next products pull).
    virtual QCoro::Task<ProductEntity> createProduct(ProductFields fields) = 0;
    virtual QCoro::Task<ProductEntity> updateProduct(QString id, bool active, ProductFields fields) = 0;
    virtual QCoro::Task<void> deleteProduct(QString id) = 0;

    // Lookups of the till, local only, active products of the organisation, packs hydrated.
    virtual QCoro::Task<std::optional<ProductEntity>> findByBarcode(QString orgId, QString barcode) = 0;
    virtual QCoro::Task<std::optional<ProductEntity>> findBySku(QString orgId, QString sku) = 0;
    // A scanned or typed code: the barcode first, then the SKU (exactly as given).
    virtual QCoro::Task<std::optional<ProductEntity>> findByCode(QString orgId, QString code) = 0;
    virtual QCoro::Task<std::optional<ProductEntity>> findByScalePlu(QString orgId, QString plu) = 0;
    virtual QCoro::Task<QList<ProductEntity>> pinnedProducts(QString orgId) = 0;
    // The roots of the category paths with their product counts, and the products under one.
    virtual QCoro::Task<QList<RootCategory>> rootCategories(QString orgId) = 0;
    virtual QCoro::Task<QList<ProductEntity>> productsInRootCategory(QString orgId, QString root) = 0;

    // Writes server products into the local tables: rows (created_at kept for known ids) and,
    // for each, its pack rows replaced. Failures pass to the caller.
    virtual QCoro::Task<void> storeLocally(QList<ProductEntity> products) = 0;
};

class ListProducts {
public:
    explicit ListProducts(std::shared_ptr<ProductRepository> r) : m_repository(std::move(r)) {}
    // The catalogue asks for pages of 50; the pickers for page size 0 (every match).
    QCoro::Task<ProductPage> operator()(QString orgId, QString search, int page = 1, int pageSize = 0) const {
        return m_repository->listProducts(std::move(orgId), page, pageSize, std::move(search));
    }
    // A page without its count, and the count alone.
    QCoro::Task<QList<ProductEntity>> page(QString orgId, QString search, int page, int pageSize) const {
        return m_repository->listProductsPage(std::move(orgId), page, pageSize, std::move(search));
    }
    QCoro::Task<int> count(QString orgId, QString search) const {
        return m_repository->countProducts(std::move(orgId), std::move(search));
    }
    // Rows of a list read again by id (the catalogue drops the products far from its view).
    QCoro::Task<QList<ProductEntity>> byIds(QStringList ids) const {
        return m_repository->productsByIds(std::move(ids));
    }

private:
    std::shared_ptr<ProductRepository> m_repository;
};

class CreateProduct {
public:
    explicit CreateProduct(std::shared_ptr<ProductRepository> r) : m_repository(std::move(r)) {}
    QCoro::Task<ProductEntity> operator()(ProductFields fields) const {
        return m_repository->createProduct(std::move(fields));
    }

private:
    std::shared_ptr<ProductRepository> m_repository;
};

class UpdateProduct {
public:
    explicit UpdateProduct(std::shared_ptr<ProductRepository> r) : m_repository(std::move(r)) {}
    QCoro::Task<ProductEntity> operator()(QString id, bool active, ProductFields fields) const {
        return m_repository->updateProduct(std::move(id), active, std::move(fields));
    }

private:
    std::shared_ptr<ProductRepository> m_repository;
};

class DeleteProduct {
public:
    explicit DeleteProduct(std::shared_ptr<ProductRepository> r) : m_repository(std::move(r)) {}
    QCoro::Task<void> operator()(QString id) const { return m_repository->deleteProduct(std::move(id)); }

private:
    std::shared_ptr<ProductRepository> m_repository;
};

}  // namespace palvenor

#pragma once

#include "core/providers/container.h"
#include "features/catalog/domain/loaded_value.h"
#include "features/catalog/domain/product_repository.h"

#include <utility>

namespace palvenor {

class AppDatabase;
class ProductGrpcDatasource;

class ProductRepositoryImpl : public ProductRepository {
public:
    ProductRepositoryImpl(std::shared_ptr<ProductGrpcDatasource> datasource, AppDatabase& db)
        : m_datasource(std::move(datasource)), m_db(db) {}

    QCoro::Task<ProductPage> listProducts(QString orgId, int page, int pageSize, QString search) override;
    QCoro::Task<QList<ProductEntity>> listProductsPage(QString orgId, int page, int pageSize, QString search) override;
    QCoro::Task<int> countProducts(QString orgId, QString search) override;
    QCoro::Task<QList<ProductEntity>> productsByIds(QStringList ids) override;
    QCoro::Task<ProductEntity> getProduct(QString id) override;
    QCoro::Task<ProductEntity> createProduct(ProductFields fields) override;
    QCoro::Task<ProductEntity> updateProduct(QString id, bool active, ProductFields fields) override;
    QCoro::Task<void> deleteProduct(QString id) override;
    QCoro::Task<std::optional<ProductEntity>> findByBarcode(QString orgId, QString barcode) override;
    QCoro::Task<std::optional<ProductEntity>> findBySku(QString orgId, QString sku) override;
    QCoro::Task<std::optional<ProductEntity>> findByCode(QString orgId, QString code) override;
    QCoro::Task<std::optional<ProductEntity>> findByScalePlu(QString orgId, QString plu) override;
    QCoro::Task<QList<ProductEntity>> pinnedProducts(QString orgId) override;
    QCoro::Task<QList<RootCategory>> rootCategories(QString orgId) override;
    QCoro::Task<QList<ProductEntity>> productsInRootCategory(QString orgId, QString root) override;
    QCoro::Task<void> storeLocally(QList<ProductEntity> products) override;

    // Local row -> entity: the brand's name from the map, the category rebuilt from the row's
    // columns (path falling back to the name), no components.
    static ProductEntity fromRow(const Product& row, const QHash<QString, QString>& brandNames);
    // Entity -> local row: every column, created_at as given, updated_at the entity's (or now).
    static ProductsCompanion toCompanion(const ProductEntity& p, const QDateTime& createdAt);

private:
    // Rows with their brand names and the components of the packs among them.
    static QList<ProductEntity> entitiesFrom(const QList<Product>& rows, const QHash<QString, QString>& brandNames,
                                             const QList<ProductPackItem>& packItems);
    QCoro::Task<QList<ProductEntity>> toEntities(QList<Product> rows);
    QCoro::Task<std::optional<ProductEntity>> one(std::optional<Product> row);
    QCoro::Task<void> writeThrough(ProductEntity product);

    std::shared_ptr<ProductGrpcDatasource> m_datasource;
    AppDatabase& m_db;
};

extern Provider<ProductRepository> productRepositoryProvider;
extern Provider<ListProducts> listProductsProvider;
extern Provider<CreateProduct> createProductUseCaseProvider;
extern Provider<UpdateProduct> updateProductUseCaseProvider;
extern Provider<DeleteProduct> deleteProductUseCaseProvider;

// The product of an id, or none (no session, no organisation, or not found anywhere); other
// failures are the entry's error. Dropped when nobody holds it.
extern ProviderFamily<LoadedValue<std::optional<ProductEntity>>, QString> productByIdProvider;
// (organisation id, search text): every active local match, packs hydrated, for the pickers.
extern ProviderFamily<LoadedValue<QList<ProductEntity>>, std::pair<QString, QString>> productsForPickerProvider;

}  // namespace palvenor

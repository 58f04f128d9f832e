#pragma once

#include "core/providers/container.h"
#include "features/catalog/domain/product_entity.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace palvenor {

// "/product.ProductService/*": a fresh client per call on the core channel, with the program's
// call interceptor and the channel's deadline. gRPC failures become the ProductException family;
// anything else passes unchanged. Keeps nothing and writes nothing locally.
class ProductGrpcDatasource {
public:
    explicit ProductGrpcDatasource(Container& container) : m_container(container) {}
    virtual ~ProductGrpcDatasource() = default;

    // The first page (page 1) for the text as typed; a page size below 1 in the answer reads 50.
    virtual QCoro::Task<ProductPage> listProducts(int pageSize, QString search);
    // Everything changed after the watermark (the empty text asks for everything).
    virtual QCoro::Task<ProductPage> listProductsSync(QString lastUpdatedAt);
    virtual QCoro::Task<ProductEntity> getProduct(QString id);
    // Both send every field; the tax rate always 0.0 (the organisation's rate reaches the server
    // only through the net price).
    virtual QCoro::Task<ProductEntity> createProduct(ProductFields fields);
    virtual QCoro::Task<ProductEntity> updateProduct(QString id, bool active, ProductFields fields);
    virtual QCoro::Task<void> deleteProduct(QString id);

private:
    Container& m_container;
};

extern Provider<ProductGrpcDatasource> productGrpcDatasourceProvider;

}  // namespace palvenor

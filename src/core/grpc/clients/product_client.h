#pragma once

#include "core/grpc/service_client.h"

#include "product.pb.h"

#include <qcoro/qcorotask.h>

namespace palvenor::api {

// Typed client of "product.ProductService": products and their incremental pull.
class ProductServiceClient : public ServiceClient {
public:
    using ServiceClient::ServiceClient;

    QCoro::Task<::product::ListProductsResponse> listProducts(::product::ListProductsRequest request);
    QCoro::Task<::product::ListProductsResponse> getProductsSync(::product::GetProductsSyncRequest request);
    QCoro::Task<::product::ProductResponse> getProduct(::product::GetProductRequest request);
    QCoro::Task<::product::ProductResponse> createProduct(::product::CreateProductRequest request);
    QCoro::Task<::product::ProductResponse> updateProduct(::product::UpdateProductRequest request);
    QCoro::Task<::product::DeleteProductResponse> deleteProduct(::product::DeleteProductRequest request);
};

}  // namespace palvenor::api

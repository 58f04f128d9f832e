#include "core/grpc/clients/product_client.h"

#include <utility>

namespace palvenor::api {

QCoro::Task<::product::ListProductsResponse> ProductServiceClient::listProducts(::product::ListProductsRequest request) {
    return unary<::product::ListProductsResponse>("/product.ProductService/ListProducts", std::move(request));
}

QCoro::Task<::product::ListProductsResponse> ProductServiceClient::getProductsSync(::product::GetProductsSyncRequest request) {
    return unary<::product::ListProductsResponse>("/product.ProductService/GetProductsSync", std::move(request));
}

QCoro::Task<::product::ProductResponse> ProductServiceClient::getProduct(::product::GetProductRequest request) {
    return unary<::product::ProductResponse>("/product.ProductService/GetProduct", std::move(request));
}

QCoro::Task<::product::ProductResponse> ProductServiceClient::createProduct(::product::CreateProductRequest request) {
    return unary<::product::ProductResponse>("/product.ProductService/CreateProduct", std::move(request));
}

QCoro::Task<::product::ProductResponse> ProductServiceClient::updateProduct(::product::UpdateProductRequest request) {
    return unary<::product::ProductResponse>("/product.ProductService/UpdateProduct", std::move(request));
}

QCoro::Task<::product::DeleteProductResponse> ProductServiceClient::deleteProduct(::product::DeleteProductRequest request) {
    return unary<::product::DeleteProductResponse>("/product.ProductService/DeleteProduct", std::move(request));
}

}  // namespace palvenor::api

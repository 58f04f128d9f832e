/*
 * Maps category requests onto unary calls. The path is a plain string, so the compiler does not
 * check that it belongs to the request and reply types beside it; the three have to be changed
 * together.
 */
#include "core/grpc/clients/category_client.h"

#include <utility>

namespace palvenor::api {

QCoro::Task<::category::ListCategoriesResponse> CategoryServiceClient::listCategories(::category::ListCategoriesRequest request) {
    return unary<::category::ListCategoriesResponse>("/category.CategoryService/ListCategories", std::move(request));
}

QCoro::Task<::category::CategoryResponse> CategoryServiceClient::createCategory(::category::CreateCategoryRequest request) {
    return unary<::category::CategoryResponse>("/category.CategoryService/CreateCategory", std::move(request));
}

// Shares CategoryResponse with createCategory, so only the request type and the path tell the two
// calls apart.
QCoro::Task<::category::CategoryResponse> CategoryServiceClient::updateCategory(::category::UpdateCategoryRequest request) {
    return unary<::category::CategoryResponse>("/category.CategoryService/UpdateCategory", std::move(request));
}

QCoro::Task<::category::DeleteCategoryResponse> CategoryServiceClient::deleteCategory(::category::DeleteCategoryRequest request) {
    return unary<::category::DeleteCategoryResponse>("/category.CategoryService/DeleteCategory", std::move(request));
}

}  // namespace palvenor::api

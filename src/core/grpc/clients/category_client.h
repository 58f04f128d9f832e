/*
 * Declares the typed calls to list, create, update and delete categories. Creating and updating
 * answer with the same CategoryResponse, so one piece of caller code can handle both results,
 * while listing and deleting have replies of their own.
 */
#pragma once

#include "core/grpc/service_client.h"

#include "category.pb.h"

#include <qcoro/qcorotask.h>

namespace palvenor::api {

// Typed client of "category.CategoryService": product categories.
class CategoryServiceClient : public ServiceClient {
public:
    using ServiceClient::ServiceClient;

    QCoro::Task<::category::ListCategoriesResponse> listCategories(::category::ListCategoriesRequest request);
    QCoro::Task<::category::CategoryResponse> createCategory(::category::CreateCategoryRequest request);
    QCoro::Task<::category::CategoryResponse> updateCategory(::category::UpdateCategoryRequest request);
    QCoro::Task<::category::DeleteCategoryResponse> deleteCategory(::category::DeleteCategoryRequest request);
};

}  // namespace palvenor::api

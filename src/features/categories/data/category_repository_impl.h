/*
 * Declares the server-backed implementation of the category repository and the providers that hand
 * out the repository and its use cases. Code that needs categories reads a use case provider and
 * does not have to know the datasource, which is only forward declared here.
 */
#pragma once

#include "core/providers/container.h"
#include "features/categories/domain/category_repository.h"

namespace palvenor {

class CategoryGrpcDatasource;

// Forwards every operation to the server data source: categories are not kept on the terminal.
class CategoryRepositoryImpl : public CategoryRepository {
public:
    // The pointer must not be null, since the methods call through it without a test.
    explicit CategoryRepositoryImpl(std::shared_ptr<CategoryGrpcDatasource> datasource)
        : m_datasource(std::move(datasource)) {}

    QCoro::Task<QList<CategoryEntity>> listCategories() override;
    QCoro::Task<CategoryEntity> createCategory(std::optional<QString> parentId, QString name, QString slug,
                                               std::optional<QString> description, qint64 sortOrder) override;
    QCoro::Task<CategoryEntity> updateCategory(QString id, std::optional<QString> parentId, QString name, QString slug,
                                               std::optional<QString> description, qint64 sortOrder,
                                               bool active) override;
    QCoro::Task<void> deleteCategory(QString id) override;

private:
    // Shared ownership keeps the datasource alive for as long as the repository that forwards to
    // it.
    std::shared_ptr<CategoryGrpcDatasource> m_datasource;
};

extern Provider<CategoryRepository> categoryRepositoryProvider;
extern Provider<ListCategories> listCategoriesProvider;
extern Provider<CreateCategory> createCategoryUseCaseProvider;
extern Provider<UpdateCategory> updateCategoryUseCaseProvider;
extern Provider<DeleteCategory> deleteCategoryUseCaseProvider;

}  // namespace palvenor

/*
 * Connects the category use cases to the server through a chain of providers. Each use case
 * provider reads the shared repository, whose provider reads the shared gRPC datasource, so a use
 * case holds the whole chain alive through shared pointers. The repository methods add no caching,
 * error mapping or checks: arguments go down and the datasource's task comes back up.
 */
#include "features/categories/data/category_repository_impl.h"

#include "features/categories/data/category_grpc_datasource.h"

namespace palvenor {

// Not a coroutine: it returns the datasource's own task, so failures surface where the caller
// awaits it. The running task uses the datasource but does not hold it, so somebody must keep the
// repository or the datasource alive until it ends.
QCoro::Task<QList<CategoryEntity>> CategoryRepositoryImpl::listCategories() {
    return m_datasource->listCategories();
}

QCoro::Task<CategoryEntity> CategoryRepositoryImpl::createCategory(std::optional<QString> parentId, QString name,
                                                                   QString slug, std::optional<QString> description,
                                                                   qint64 sortOrder) {
    return m_datasource->createCategory(std::move(parentId), std::move(name), std::move(slug), std::move(description),
                                        sortOrder);
}

QCoro::Task<CategoryEntity> CategoryRepositoryImpl::updateCategory(QString id, std::optional<QString> parentId,
                                                                   QString name, QString slug,
                                                                   std::optional<QString> description,
                                                                   qint64 sortOrder, bool active) {
    return m_datasource->updateCategory(std::move(id), std::move(parentId), std::move(name), std::move(slug),
                                        std::move(description), sortOrder, active);
}

QCoro::Task<void> CategoryRepositoryImpl::deleteCategory(QString id) {
    return m_datasource->deleteCategory(std::move(id));
}

// Registered under the interface type; replacing the implementation here changes it for the four
// use cases below.
Provider<CategoryRepository> categoryRepositoryProvider("categoryRepositoryProvider", [](Container& c) {
    return std::make_shared<CategoryRepositoryImpl>(c.readShared(categoryGrpcDatasourceProvider));
});
Provider<ListCategories> listCategoriesProvider("listCategoriesProvider", [](Container& c) {
    return std::make_shared<ListCategories>(c.readShared(categoryRepositoryProvider));
});
Provider<CreateCategory> createCategoryUseCaseProvider("createCategoryUseCaseProvider", [](Container& c) {
    return std::make_shared<CreateCategory>(c.readShared(categoryRepositoryProvider));
});
Provider<UpdateCategory> updateCategoryUseCaseProvider("updateCategoryUseCaseProvider", [](Container& c) {
    return std::make_shared<UpdateCategory>(c.readShared(categoryRepositoryProvider));
});
Provider<DeleteCategory> deleteCategoryUseCaseProvider("deleteCategoryUseCaseProvider", [](Container& c) {
    return std::make_shared<DeleteCategory>(c.readShared(categoryRepositoryProvider));
});

}  // namespace palvenor

#pragma once

#include "core/providers/container.h"
#include "features/categories/domain/category_entity.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace palvenor {

// "/category.CategoryService/*": a fresh client per call on the core channel. gRPC failures
// become the CategoryException family; anything else passes unchanged.
class CategoryGrpcDatasource {
public:
    explicit CategoryGrpcDatasource(Container& container) : m_container(container) {}
    virtual ~CategoryGrpcDatasource() = default;

    // Every level ("*"), inactive ones included, in the server's order.
    virtual QCoro::Task<QList<CategoryEntity>> listCategories();
    // A sort order outside 32 bits fails with std::invalid_argument before anything is sent.
    virtual QCoro::Task<CategoryEntity> createCategory(std::optional<QString> parentId, QString name, QString slug,
                                                       std::optional<QString> description, qint64 sortOrder);
    virtual QCoro::Task<CategoryEntity> updateCategory(QString id, std::optional<QString> parentId, QString name,
                                                       QString slug, std::optional<QString> description,
                                                       qint64 sortOrder, bool active);
    // The answer's success flag is not read.
    virtual QCoro::Task<void> deleteCategory(QString id);

    // What a form shows for a stored category id: its path; the id itself when the list cannot be
    // read; none when the list has no such category.
    QCoro::Task<std::optional<QString>> categoryLabel(QString id);

private:
    Container& m_container;
};

extern Provider<CategoryGrpcDatasource> categoryGrpcDatasourceProvider;

}  // namespace palvenor

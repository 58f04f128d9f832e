/*
 * Defines the contract for reading and changing categories, and four small callable objects that
 * each expose one of its operations. A caller invokes the object like a function and awaits the
 * task it returns; the object only forwards to the repository it shares. The operations are
 * asynchronous, and failures arrive when the task is awaited.
 */
#pragma once

#include "features/categories/domain/category_entity.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace palvenor {

// Parameters are taken by value so that a coroutine implementing a method owns its copies while it
// is suspended.
class CategoryRepository {
public:
    virtual ~CategoryRepository() = default;
    virtual QCoro::Task<QList<CategoryEntity>> listCategories() = 0;
    virtual QCoro::Task<CategoryEntity> createCategory(std::optional<QString> parentId, QString name, QString slug,
                                                       std::optional<QString> description, qint64 sortOrder) = 0;
    virtual QCoro::Task<CategoryEntity> updateCategory(QString id, std::optional<QString> parentId, QString name,
                                                       QString slug, std::optional<QString> description,
                                                       qint64 sortOrder, bool active) = 0;
    virtual QCoro::Task<void> deleteCategory(QString id) = 0;
};

class ListCategories {
public:
    explicit ListCategories(std::shared_ptr<CategoryRepository> r) : m_repository(std::move(r)) {}
    QCoro::Task<QList<CategoryEntity>> operator()() const { return m_repository->listCategories(); }

private:
    std::shared_ptr<CategoryRepository> m_repository;
};

class CreateCategory {
public:
    explicit CreateCategory(std::shared_ptr<CategoryRepository> r) : m_repository(std::move(r)) {}
    // The parameters are in alphabetical order, unlike the repository's. Several are strings, and
    // a QString converts to an optional one, so swapped arguments compile without a warning: check
    // the order at each call.
    QCoro::Task<CategoryEntity> operator()(std::optional<QString> description, QString name,
                                           std::optional<QString> parentId, QString slug, qint64 sortOrder) const {
        return m_repository->createCategory(std::move(parentId), std::move(name), std::move(slug),
                                            std::move(description), sortOrder);
    }

private:
    std::shared_ptr<CategoryRepository> m_repository;
};

class UpdateCategory {
public:
    explicit UpdateCategory(std::shared_ptr<CategoryRepository> r) : m_repository(std::move(r)) {}
    // Here too the order is alphabetical, with active first and id third; the call below puts them
    // back into the repository's order.
    QCoro::Task<CategoryEntity> operator()(bool active, std::optional<QString> description, QString id, QString name,
                                           std::optional<QString> parentId, QString slug, qint64 sortOrder) const {
        return m_repository->updateCategory(std::move(id), std::move(parentId), std::move(name), std::move(slug),
                                            std::move(description), sortOrder, active);
    }

private:
    std::shared_ptr<CategoryRepository> m_repository;
};

class DeleteCategory {
public:
    explicit DeleteCategory(std::shared_ptr<CategoryRepository> r) : m_repository(std::move(r)) {}
    QCoro::Task<void> operator()(QString id) const { return m_repository->deleteCategory(std::move(id)); }

private:
    std::shared_ptr<CategoryRepository> m_repository;
};

}  // namespace palvenor

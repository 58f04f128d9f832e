/*
 * Models one category form as a single state: idle, loading, saved, deleted or failed with a text.
 * save and remove are the entry points, and each has a static coroutine beside it that receives
 * the use cases, the input and a guarded pointer to the notifier. Since the state is a variant,
 * the form cannot be loading and failed at once.
 */
#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <variant>

namespace palvenor {

class CreateCategory;
class UpdateCategory;
class DeleteCategory;

struct CategoryFormIdle {};
struct CategoryFormLoading {};
struct CategoryFormSuccess {};
struct CategoryFormDeleted {};
struct CategoryFormFailure {
    QString message;
};
using CategoryFormState =
    std::variant<CategoryFormIdle, CategoryFormLoading, CategoryFormSuccess, CategoryFormDeleted, CategoryFormFailure>;

// What the category form sends.
struct CategoryFormValues {
    std::optional<QString> id;  // none: a new category
    std::optional<QString> parentId;
    QString name;
    QString slug;
    std::optional<QString> description;
    qint64 sortOrder = 0;
    bool active = true;
};

// Saves or deletes one category on the server; one per form dialog.
class CategoryFormNotifier : public StateHolder<CategoryFormState> {
public:
    CategoryFormNotifier(std::shared_ptr<CreateCategory> create, std::shared_ptr<UpdateCategory> update,
                         std::shared_ptr<DeleteCategory> remove, QObject* parent = nullptr);

    QCoro::Task<void> save(CategoryFormValues values);
    QCoro::Task<void> remove(QString id);
    // Drops a failure text or a success left by an earlier run, so the form starts from idle
    // again.
    void reset() { setState(CategoryFormIdle{}); }
    bool isLoading() const { return std::holds_alternative<CategoryFormLoading>(state()); }

private:
    // Static and passed everything by value: the coroutine frame owns its copies of the use cases
    // and values, and self turns null if the notifier is deleted while the run is suspended.
    static QCoro::Task<void> runSave(QPointer<CategoryFormNotifier> self, std::shared_ptr<CreateCategory> create,
                                     std::shared_ptr<UpdateCategory> update, CategoryFormValues values);
    static QCoro::Task<void> runRemove(QPointer<CategoryFormNotifier> self, std::shared_ptr<DeleteCategory> remove,
                                       QString id);

    std::shared_ptr<CreateCategory> m_create;
    std::shared_ptr<UpdateCategory> m_update;
    std::shared_ptr<DeleteCategory> m_remove;
};

// A fresh state holder for each form dialog.
std::shared_ptr<CategoryFormNotifier> makeCategoryFormNotifier(Container& container);

}  // namespace palvenor

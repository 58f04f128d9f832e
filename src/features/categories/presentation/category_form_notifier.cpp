/*
 * Runs the writes behind the category form and publishes their progress as one state: idle,
 * loading, then success, deleted or failure. A save or remove sets loading, then hands the use
 * cases to a coroutine that awaits the write and sets the final state. Exceptions from the use
 * cases end up as failure states, so a caller that awaits learns the outcome from the state.
 */
#include "features/categories/presentation/category_form_notifier.h"

#include "features/categories/data/category_repository_impl.h"
#include "features/categories/domain/category_exceptions.h"

namespace palvenor {

CategoryFormNotifier::CategoryFormNotifier(std::shared_ptr<CreateCategory> create,
                                           std::shared_ptr<UpdateCategory> update,
                                           std::shared_ptr<DeleteCategory> remove, QObject* parent)
    : StateHolder<CategoryFormState>(CategoryFormIdle{}, parent),
      m_create(std::move(create)),
      m_update(std::move(update)),
      m_remove(std::move(remove)) {}

QCoro::Task<void> CategoryFormNotifier::save(CategoryFormValues values) {
    setState(CategoryFormLoading{});
    // The coroutine gets a QPointer and its own shares of the use cases, so it can finish even if
    // this notifier is destroyed while the write is pending.
    auto task = runSave(QPointer<CategoryFormNotifier>(this), m_create, m_update, std::move(values));
    co_await task;
}

QCoro::Task<void> CategoryFormNotifier::remove(QString id) {
    setState(CategoryFormLoading{});
    auto task = runRemove(QPointer<CategoryFormNotifier>(this), m_remove, std::move(id));
    co_await task;
}

QCoro::Task<void> CategoryFormNotifier::runSave(QPointer<CategoryFormNotifier> self,
                                                std::shared_ptr<CreateCategory> create,
                                                std::shared_ptr<UpdateCategory> update, CategoryFormValues v) {
    CategoryFormState next;
    try {
        // The id decides: with one the category is updated, without one it is created, and
        // v.active is then not passed on.
        if (v.id) {
            auto call = (*update)(v.active, v.description, *v.id, v.name, v.parentId, v.slug, v.sortOrder);
            co_await call;
        } else {
            auto call = (*create)(v.description, v.name, v.parentId, v.slug, v.sortOrder);
            co_await call;
        }
        next = CategoryFormSuccess{};
    } catch (const CategoryException& e) {
        // Must stay ahead of the catch-all, which would replace the specific message with the
        // generic text.
        next = CategoryFormFailure{e.message()};
    } catch (...) {
        next = CategoryFormFailure{QStringLiteral("Error inesperado. Intenta de nuevo.")};
    }
    // Null once the notifier is gone; the result is then dropped, though the write has already
    // run.
    if (self) self->setState(std::move(next));
}

QCoro::Task<void> CategoryFormNotifier::runRemove(QPointer<CategoryFormNotifier> self,
                                                  std::shared_ptr<DeleteCategory> remove, QString id) {
    CategoryFormState next;
    try {
        auto call = (*remove)(id);
        co_await call;
        // Separate from the success of a save, so listeners can tell the two apart.
        next = CategoryFormDeleted{};
    } catch (const CategoryException& e) {
        next = CategoryFormFailure{e.message()};
    } catch (...) {
        next = CategoryFormFailure{QStringLiteral("Error al eliminar la categoría.")};
    }
    if (self) self->setState(std::move(next));
}

std::shared_ptr<CategoryFormNotifier> makeCategoryFormNotifier(Container& c) {
    // No parent is given: the shared_ptr owns the notifier, and a QObject parent would delete it a
    // second time.
    return std::make_shared<CategoryFormNotifier>(c.readShared(createCategoryUseCaseProvider),
                                                  c.readShared(updateCategoryUseCaseProvider),
                                                  c.readShared(deleteCategoryUseCaseProvider));
}

}  // namespace palvenor

/*
 * Holds the state the categories page draws: loading, loaded or failed. Both load and refresh go
 * through fetch, which awaits the list, builds the forest and publishes one final state. Selection
 * is part of the loaded state, so choosing a row publishes a new state as well.
 */
#include "features/categories/presentation/categories_notifier.h"

#include "features/categories/data/category_repository_impl.h"
#include "features/categories/domain/category_exceptions.h"

#include <QPointer>

namespace palvenor {

CategoriesNotifier::CategoriesNotifier(std::shared_ptr<ListCategories> list, QObject* parent)
    : StateHolder<CategoriesState>(CategoriesLoading{}, parent), m_list(std::move(list)) {}

QCoro::Task<void> CategoriesNotifier::load(QString) {
    setState(CategoriesLoading{});
    auto task = fetch(QPointer<CategoriesNotifier>(this), m_list, std::nullopt, false);
    co_await task;
}

QCoro::Task<void> CategoriesNotifier::refresh(QString) {
    std::optional<QString> selected;
    // This copy is the fallback for when the state is no longer loaded as the answer arrives.
    if (const auto* l = loaded()) selected = l->selectedId;
    auto task = fetch(QPointer<CategoriesNotifier>(this), m_list, selected, true);
    co_await task;
}

// Static, with everything it needs passed by value: the notifier may be destroyed during the
// await, while the shared pointer keeps the use case alive.
QCoro::Task<void> CategoriesNotifier::fetch(QPointer<CategoriesNotifier> self, std::shared_ptr<ListCategories> list,
                                            std::optional<QString> selectedId, bool refreshing) {
    CategoriesState next;
    try {
        auto call = (*list)();
        QList<CategoryEntity> categories = co_await call;
        QList<CategoryNode> tree = buildCategoryTree(categories);
        next = CategoriesLoaded{std::move(tree), std::move(categories), std::move(selectedId)};
    } catch (const CategoryException& e) {
        next = CategoriesFailure{e.message()};
    } catch (...) {
        next = CategoriesFailure{QStringLiteral("Error inesperado al cargar las categorías.")};
    }
    // From here on the notifier itself is used, so it has to be checked after the await.
    if (!self) co_return;
    // A refresh keeps the selection the page has when the answer comes, not the one it had when
    // it asked: a row tapped meanwhile stays the parent of the next category.
    if (const auto* now = self->loaded(); now && refreshing) {
        if (auto* fresh = std::get_if<CategoriesLoaded>(&next)) fresh->selectedId = now->selectedId;
    }
    self->setState(std::move(next));
}

void CategoriesNotifier::select(const QString& id) {
    const auto* current = loaded();
    if (!current) return;
    CategoriesLoaded next = *current;
    // Selecting A and then A again gives none; A and then B gives B.
    next.selectedId = current->selectedId == id ? std::nullopt : std::optional<QString>(id);
    setState(std::move(next));
}

Provider<CategoriesNotifier> categoriesNotifierProvider("categoriesNotifierProvider", [](Container& c) {
    return std::make_shared<CategoriesNotifier>(c.readShared(listCategoriesProvider));
});

}  // namespace palvenor

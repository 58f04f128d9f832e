#include "features/categories/presentation/categories_notifier.h"

#include "features/categories/data/category_repository_impl.h"
#include "features/categories/domain/category_exceptions.h"

#include <QPointer>

namespace palvenor {

CategoriesNotifier::CategoriesNotifier(std::shared_ptr<ListCategories> list, QObject* parent)
    : StateHolder<CategoriesState>(CategoriesLoading{}, parent), m_list(std::move(list)) {}

QCoro::Task<void> CategoriesNotifier::load(QString) {
    setState(CategoriesLoading{});
    auto task = fetch(QPointer<CategoriesNotifier>(this), m_list, std::nullopt);
    co_await task;
}

QCoro::Task<void> CategoriesNotifier::refresh(QString) {
    std::optional<QString> selected;
    if (const auto* l = loaded()) selected = l->selectedId;
    auto task = fetch(QPointer<CategoriesNotifier>(this), m_list, selected);
    co_await task;
}

QCoro::Task<void> CategoriesNotifier::fetch(QPointer<CategoriesNotifier> self, std::shared_ptr<ListCategories> list,
                                            std::optional<QString> selectedId) {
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
    if (self) self->setState(std::move(next));
}

void CategoriesNotifier::select(const QString& id) {
    const auto* current = loaded();
    if (!current) return;
    CategoriesLoaded next = *current;
    next.selectedId = current->selectedId == id ? std::nullopt : std::optional<QString>(id);
    setState(std::move(next));
}

Provider<CategoriesNotifier> categoriesNotifierProvider("categoriesNotifierProvider", [](Container& c) {
    return std::make_shared<CategoriesNotifier>(c.readShared(listCategoriesProvider));
});

}  // namespace palvenor

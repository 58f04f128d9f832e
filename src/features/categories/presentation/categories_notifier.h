#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/categories/domain/category_entity.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <variant>

namespace palvenor {

class ListCategories;

struct CategoriesLoading {
    bool operator==(const CategoriesLoading&) const = default;
};
struct CategoriesLoaded {
    QList<CategoryNode> tree;
    QList<CategoryEntity> categories;  // as the server listed them
    std::optional<QString> selectedId;  // the parent chosen for a new subcategory
};
struct CategoriesFailure {
    QString message;
};
using CategoriesState = std::variant<CategoriesLoading, CategoriesLoaded, CategoriesFailure>;

// The organisation's categories as one sorted forest. Overlapping loads are not serialised:
// whichever finishes last sets the state.
class CategoriesNotifier : public StateHolder<CategoriesState> {
public:
    explicit CategoriesNotifier(std::shared_ptr<ListCategories> list, QObject* parent = nullptr);

    // Through the loading state; clears the selection. The organisation id is not sent (the
    // server takes it from the session).
    QCoro::Task<void> load(QString orgId);
    // Without the loading state; keeps the selection, even one the list no longer holds.
    QCoro::Task<void> refresh(QString orgId);
    // Toggles the selected category; only while loaded.
    void select(const QString& id);

    const CategoriesLoaded* loaded() const { return std::get_if<CategoriesLoaded>(&state()); }

private:
    static QCoro::Task<void> fetch(QPointer<CategoriesNotifier> self, std::shared_ptr<ListCategories> list,
                                   std::optional<QString> selectedId, bool refreshing);

    std::shared_ptr<ListCategories> m_list;
};

extern Provider<CategoriesNotifier> categoriesNotifierProvider;

}  // namespace palvenor

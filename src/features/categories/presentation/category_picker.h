#pragma once

#include "features/categories/domain/category_entity.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

namespace palvenor {

class Container;

// A chosen category: its id and its path label.
struct CategoryPickerResult {
    QString id;
    QString path;
    bool operator==(const CategoryPickerResult&) const = default;
};

// What the picker ended with: a category, or none for "Sin categoría". The call itself answers
// none when the sheet was dismissed, so a dismissal leaves the caller's category alone.
struct CategoryPickerChoice {
    std::optional<CategoryPickerResult> category;
};

// The categories a picker offers: those no other category names as parent, in the list's order.
QList<CategoryEntity> pickableCategories(const QList<CategoryEntity>& all);
// The offered categories whose name, path or slug (lower-cased) holds the query (lower-cased,
// trimmed) as plain text; all of them for an empty query.
QList<CategoryEntity> filterPickableCategories(const QList<CategoryEntity>& offered, const QString& query);

// The category sheet of the product and service forms (leaves only, searched on the terminal,
// read from the server each time it opens; "Nueva" opens the category page in a dialog).
QCoro::Task<std::optional<CategoryPickerChoice>> showCategoryPicker(QWidget* context, Container& container);

}  // namespace palvenor

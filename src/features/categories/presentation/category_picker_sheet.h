/*
 * Declares the sheet's state: the full offer and the filtered rows are kept apart, so a search
 * never loses categories, and the choice stays empty until the user makes one.
 */
#pragma once

#include "core/widgets/shared/picker_sheet.h"
#include "features/categories/presentation/category_picker.h"

#include <QList>
#include <QPointer>

#include <optional>


namespace palvenor {

class Container;

// The sheet behind showCategoryPicker.
class CategoryPickerSheet : public PickerSheet {
    Q_OBJECT
public:
    CategoryPickerSheet(Container& container, QWidget* parent);

    bool isLoading() const { return m_loadingFlag; }
    const QList<CategoryEntity>& shown() const { return m_shown; }
    std::optional<CategoryPickerChoice> choice() const { return m_choice; }

    QCoro::Task<void> load();
    void choose(int row);
    QCoro::Task<void> openNewCategoryForm();

Q_SIGNALS:
    void loaded();

private:
    static QCoro::Task<void> runLoad(QPointer<CategoryPickerSheet> sheet, Container* container);
    void applySearch(const QString& text);
    void render();

    // Held by reference, so the container must outlive the sheet.
    Container& m_container;
    // True from construction, so the sheet counts as loading even before the first load has
    // started.
    bool m_loadingFlag = true;
    std::optional<QString> m_error;
    QList<CategoryEntity> m_offered;
    // The part of m_offered on show; the row numbers given to choose index this list.
    QList<CategoryEntity> m_shown;
    std::optional<CategoryPickerChoice> m_choice;
};

}  // namespace palvenor

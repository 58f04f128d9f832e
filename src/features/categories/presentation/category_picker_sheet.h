#pragma once

#include "core/widgets/shared/bottom_sheet.h"
#include "features/categories/presentation/category_picker.h"

#include <QList>
#include <QPointer>

#include <optional>

class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;

namespace palvenor {

class Container;
class PickerListModel;
class SearchTextField;

// The sheet behind showCategoryPicker.
class CategoryPickerSheet : public BottomSheet {
    Q_OBJECT
public:
    CategoryPickerSheet(Container& container, QWidget* parent);

    SearchTextField* searchField() const { return m_search; }
    QListView* list() const { return m_list; }
    PickerListModel* model() const { return m_model; }
    QPushButton* newButton() const { return m_new; }
    QPushButton* noneButton() const { return m_none; }
    QPushButton* retryButton() const { return m_retry; }
    QString messageText() const;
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

    Container& m_container;
    QPushButton* m_new;
    QPushButton* m_none;
    SearchTextField* m_search;
    QStackedWidget* m_stack;
    QWidget* m_loading;
    QWidget* m_messageView;
    QLabel* m_message;
    QPushButton* m_retry;
    QListView* m_list;
    PickerListModel* m_model;
    bool m_loadingFlag = true;
    std::optional<QString> m_error;
    QList<CategoryEntity> m_offered;
    QList<CategoryEntity> m_shown;
    std::optional<CategoryPickerChoice> m_choice;
};

}  // namespace palvenor

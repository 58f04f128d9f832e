#pragma once

#include "features/categories/domain/category_entity.h"
#include "features/categories/presentation/categories_notifier.h"
#include "features/categories/presentation/category_form_notifier.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace palvenor {

class CategoryFormNotifier;
class Container;
class SnackBar;

// The slug form of a name: lower case, the Spanish accents and ñ folded, anything but a-z, digits,
// blanks and hyphens dropped, blank runs and hyphen runs made one hyphen, one hyphen trimmed at
// each end ("Lácteos y Huevos" -> "lacteos-y-huevos").
QString toSlug(const QString& name);

// One visible row of the category tree.
struct CategoryTreeRow {
    const CategoryNode* node = nullptr;
    int depth = 0;
};
// The rows of the forest with the expanded nodes opened, depth first, in the forest's order.
QList<CategoryTreeRow> visibleCategoryRows(const QList<CategoryNode>& tree, const QSet<QString>& expanded);

class CategoryTreeModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setRows(QList<CategoryTreeRow> rows, QSet<QString> expanded, std::optional<QString> selected);
    const CategoryTreeRow* rowAt(int row) const;
    bool isExpanded(const QString& id) const { return m_expanded.contains(id); }
    bool isSelected(const QString& id) const { return m_selected == id; }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<CategoryTreeRow> m_rows;
    QSet<QString> m_expanded;
    std::optional<QString> m_selected;
};

// Paints a tree row; the expander and the edit button are areas of the row.
class CategoryTreeDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CategoryTreeDelegate(CategoryTreeModel* model, QObject* parent = nullptr)
        : QStyledItemDelegate(parent), m_model(model) {}
    static QRect expanderRect(const QRect& row, int depth);
    static QRect editRect(const QRect& row);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    CategoryTreeModel* m_model;
};

// The organisation's categories as an indented tree: a tapped row is the parent of the next new
// category; each row's edit button opens the form in a dialog. The page of "/categories", and
// the content of the category picker's "Nueva" dialog.
class CategoriesPage : public QWidget {
    Q_OBJECT
public:
    enum class Frame { Route, Dialog };

    CategoriesPage(Container& container, Frame frame, QWidget* parent = nullptr);

    QListView* treeView() const { return m_view; }
    CategoryTreeModel* model() const { return m_model; }
    QPushButton* newButton() const { return m_new; }
    QLabel* countLine() const { return m_count; }
    QWidget* selectionBar() const { return m_selectionBar; }
    QLabel* selectionText() const { return m_selectionText; }
    QToolButton* clearSelectionButton() const { return m_clearSelection; }
    QString shownMessage() const;
    const QSet<QString>& expanded() const { return m_expanded; }

    void toggleExpanded(const QString& id);
    void tapRow(const QString& id);
    // Opens the form for the category (none: a new one under the selection); refreshes after.
    void openForm(std::optional<CategoryEntity> category);

Q_SIGNALS:
    void formClosed();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString orgId() const;
    void render();
    void placeNewButton();
    static QCoro::Task<void> runForm(QPointer<CategoriesPage> page, Container* container,
                                     std::optional<CategoryEntity> category, std::optional<QString> parentId);

    Container& m_container;
    std::shared_ptr<CategoriesNotifier> m_notifier;
    QSet<QString> m_expanded;
    QPushButton* m_new;
    QLabel* m_count;
    QWidget* m_selectionBar;
    QLabel* m_selectionText;
    QToolButton* m_clearSelection;
    QStackedWidget* m_stack;
    QWidget* m_loading;
    QWidget* m_message;
    QLabel* m_messageText;
    QPushButton* m_retry;
    QListView* m_view;
    CategoryTreeModel* m_model;
    bool m_loadedOnce = false;
    bool m_formOpen = false;
};

// Creates or edits one category; asks to be closed after a save or delete.
class CategoryFormPage : public QWidget {
    Q_OBJECT
public:
    CategoryFormPage(Container& container, std::optional<CategoryEntity> category, std::optional<QString> parentId,
                     QWidget* parent = nullptr);

    QLineEdit* nameField() const { return m_name; }
    QLineEdit* slugField() const { return m_slug; }
    QLineEdit* descriptionField() const { return m_description; }
    QLineEdit* orderField() const { return m_order; }
    QCheckBox* activeSwitch() const { return m_active; }
    QPushButton* submitButton() const { return m_submit; }
    QToolButton* deleteButton() const { return m_delete; }
    SnackBar* snackBar() const { return m_snack; }
    std::shared_ptr<CategoryFormNotifier> notifier() const { return m_notifier; }
    QString nameError() const;
    QString slugError() const;
    bool slugEdited() const { return m_slugEdited; }

    // Validates and saves; the values sent, none when a check failed.
    std::optional<CategoryFormValues> submit();
    QCoro::Task<void> confirmDelete();

Q_SIGNALS:
    void closeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onState();
    void setBusy(bool busy);

    Container& m_container;
    std::optional<CategoryEntity> m_category;
    std::optional<QString> m_parentId;
    std::shared_ptr<CategoryFormNotifier> m_notifier;
    QLineEdit* m_name;
    QLabel* m_nameError;
    QLineEdit* m_slug;
    QLabel* m_slugError;
    QLineEdit* m_description;
    QLineEdit* m_order;
    QCheckBox* m_active = nullptr;
    QPushButton* m_submit;
    QToolButton* m_delete = nullptr;
    SnackBar* m_snack;
    bool m_slugEdited = false;
};

// The category form in a dialog (at most 600 x 700, closed by a click outside).
QCoro::Task<void> openCategoryFormDialog(QWidget* context, Container& container, std::optional<CategoryEntity> category,
                                         std::optional<QString> parentId);

}  // namespace palvenor

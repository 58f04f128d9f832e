/*
 * Declares the page and the row editor it opens. The page draws its table's state and keeps the
 * rows it last drew; the editor gets a copy of one of them, holds its inputs by column name and
 * leaves a text behind that the page shows after the sheet has closed. The coroutines are static
 * and take a QPointer, so that they can outlive the object.
 */
#pragma once

#include "core/providers/container.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "features/devtools/data/local_table_access.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;
class QTableWidget;
class QToolButton;

namespace palvenor {
class SnackBar;
}

namespace palvenor::devtools {

// "/dev/db/table": the first rows of one table; a row opens its editor.
class DbTableViewPage : public QWidget {
    Q_OBJECT
public:
    DbTableViewPage(Container& container, QString table, QWidget* parent = nullptr);

    QTableWidget* grid() const { return m_grid; }
    QString caption() const;
    // Text of the message view; empty while the spinner or the grid is in front.
    QString bodyText() const;
    QToolButton* reloadButton() const { return m_reload; }
    SnackBar* snackBar() const { return m_snack; }
    void openRow(int row);

private:
    void follow(const QString& table);
    static QCoro::Task<void> editRow(QPointer<DbTableViewPage> self, DbValues row);

    Container& m_container;
    QString m_table;
    DbTablePage m_page;
    QToolButton* m_reload;
    QStackedLayout* m_stack;
    QLabel* m_message;
    QLabel* m_caption;
    QTableWidget* m_grid;
    SnackBar* m_snack;
};

// The row editor: one field per declared column; writes only what changed, by bound values.
class RowEditSheet : public BottomSheet {
    Q_OBJECT
public:
    RowEditSheet(Container& container, QString table, DbValues row, QWidget* parent);

    // Null for a column drawn as another kind of input, as with the two lookups below.
    QLineEdit* field(const QString& column) const { return m_fields.value(column); }
    QCheckBox* toggle(const QString& column) const { return m_toggles.value(column); }
    QComboBox* triState(const QString& column) const { return m_triStates.value(column); }
    QLabel* fieldError(const QString& column) const { return m_errors.value(column); }
    QPushButton* saveButton() const { return m_save; }
    // The result for the page's snack bar once closed: empty when nothing was reported.
    QString outcome() const { return m_outcome; }
    QString failure() const { return m_failure; }

    void save();

private:
    static QCoro::Task<void> write(QPointer<RowEditSheet> self, DbValues identifier, DbValues changes);

    Container& m_container;
    QString m_table;
    // The row as read, untouched by the inputs: the base for finding changes and for identifying
    // the record.
    DbValues m_row;
    std::vector<DbColumnMeta> m_meta;
    // An editable column is in exactly one of the first three maps; m_errors has the same keys as
    // m_fields.
    QMap<QString, QLineEdit*> m_fields;
    QMap<QString, QCheckBox*> m_toggles;
    QMap<QString, QComboBox*> m_triStates;
    QMap<QString, QLabel*> m_errors;
    QPushButton* m_save;
    QString m_outcome;
    QString m_failure;
    bool m_busy = false;
};

}  // namespace palvenor::devtools

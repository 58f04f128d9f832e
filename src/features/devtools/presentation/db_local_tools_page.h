#pragma once

#include "core/providers/container.h"
#include "features/devtools/data/local_table_access.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace palvenor {
class SnackBar;
}

namespace palvenor::devtools {

class DevToolCard;

// Emptying is refused while unsent records would go with it, unless the person confirms a
// second question that names them. Returns the pending count it found (0 when none).
QCoro::Task<bool> confirmLosingPending(Container* container, QPointer<QWidget> parent);

// "/dev/db": one card per table with its column and row counts; opens a table, empties one or
// all tables, or resets the terminal to its first start.
class DbLocalToolsPage : public QWidget {
    Q_OBJECT
public:
    explicit DbLocalToolsPage(Container& container, QWidget* parent = nullptr);

    QToolButton* resetButton() const { return m_reset; }
    QToolButton* clearAllButton() const { return m_clearAll; }
    QToolButton* reloadButton() const { return m_reload; }
    QList<DevToolCard*> cards() const { return m_cards; }
    SnackBar* snackBar() const { return m_snack; }
    QString bodyText() const;

    void clearTable(const DbTableSummary& table);
    void clearAllTables();
    void resetTerminal();

private:
    void follow();
    static QCoro::Task<void> runClearTable(QPointer<DbLocalToolsPage> self, DbTableSummary table);
    static QCoro::Task<void> runClearAll(QPointer<DbLocalToolsPage> self);
    static QCoro::Task<void> runReset(QPointer<DbLocalToolsPage> self);

    Container& m_container;
    QToolButton* m_reset;
    QToolButton* m_clearAll;
    QToolButton* m_reload;
    QStackedLayout* m_stack;
    QLabel* m_message;
    QWidget* m_listHost;
    QVBoxLayout* m_list;
    QList<DevToolCard*> m_cards;
    SnackBar* m_snack;
};

}  // namespace palvenor::devtools

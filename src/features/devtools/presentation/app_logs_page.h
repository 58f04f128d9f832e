#pragma once

#include "core/providers/container.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QStackedLayout;
class QToolButton;

namespace palvenor {
class SnackBar;
}

namespace palvenor::devtools {

// The last lines of a log text: split at every line break, at most `max` pieces kept from the end.
QString lastLogLines(const QString& full, int max = 400);

// "/dev/logs": the log folder, the newest part of the log, and a copy of all of it.
class AppLogsPage : public QWidget {
    Q_OBJECT
public:
    explicit AppLogsPage(Container& container, QWidget* parent = nullptr);

    QToolButton* reloadButton() const { return m_reload; }
    QToolButton* copyButton() const { return m_copy; }
    QString folderText() const;
    QString logText() const;
    bool loaded() const { return m_loaded; }
    SnackBar* snackBar() const { return m_snack; }

    void reload();
    void copyAll();

private:
    static QCoro::Task<void> load(QPointer<AppLogsPage> self, int generation);

    QToolButton* m_reload;
    QToolButton* m_copy;
    QStackedLayout* m_stack;
    QLabel* m_folder;
    QPlainTextEdit* m_log;
    SnackBar* m_snack;
    QString m_full;
    bool m_loaded = false;
    int m_generation = 0;
};

}  // namespace palvenor::devtools

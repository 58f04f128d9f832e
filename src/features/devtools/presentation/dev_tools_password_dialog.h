#pragma once

#include "core/providers/container.h"
#include "core/widgets/shared/confirm_dialog.h"

#include <QPointer>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;

namespace palvenor {
class BusySpinner;
}

namespace palvenor::devtools {

// Asks for the developer-tools password and has the server check it; a valid one unlocks the
// tools for the rest of the session. Every failure stays in the dialog as its error line.
class DevToolsPasswordDialog : public CappedDialog {
    Q_OBJECT
public:
    DevToolsPasswordDialog(Container& container, QWidget* parent);

    QLineEdit* passwordField() const { return m_field; }
    QPushButton* submitButton() const { return m_submit; }
    QPushButton* cancelButton() const { return m_cancel; }
    QAction* revealAction() const { return m_reveal; }
    QString errorText() const;
    bool busy() const { return m_busy; }
    // Set when the dialog closes after a valid password, for the caller's snack bar.
    bool unlocked() const { return m_unlocked; }

    void submit();

private:
    static QCoro::Task<void> check(QPointer<DevToolsPasswordDialog> self, QString password);
    void setBusy(bool busy);
    void setError(const QString& text);
    void updateRevealIcon();

    Container& m_container;
    QLineEdit* m_field;
    QAction* m_reveal;
    QLabel* m_error;
    QPushButton* m_cancel;
    QPushButton* m_submit;
    BusySpinner* m_spinner;
    bool m_busy = false;
    bool m_unlocked = false;
};

// Opens the dialog over the view; ends when it closes (with the snack bar after an unlock).
QCoro::Task<void> showDevToolsPasswordDialog(Container* container, QWidget* context);

}  // namespace palvenor::devtools

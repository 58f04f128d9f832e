#pragma once

#include "core/providers/container.h"
#include "core/widgets/shared/scrim_dialog.h"

#include <QDialog>
#include <QString>

#include <qcoro/qcorotask.h>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace palvenor {

class BusyButton;
class LabeledField;
class PasswordResetNotifier;

// Sets a new password without a session: an e-mailed 6-digit code, then the code and the new
// password. Its texts never say whether an address has an account. Drawn inside the program's
// window; a tap outside does not close it.
class ForgotPasswordDialog : public ScrimDialog {
    Q_OBJECT
public:
    ForgotPasswordDialog(Container& container, const QString& initialEmail, QWidget* parent = nullptr);

    // Opens the dialog as a modal over context; true when the password was reset, false when
    // the user cancelled.
    static QCoro::Task<bool> show(QWidget* context, Container& container, QString initialEmail);
    using QDialog::show;

    PasswordResetNotifier& notifier() const { return *m_notifier; }
    LabeledField* emailField() const { return m_email; }
    LabeledField* codeField() const { return m_code; }
    LabeledField* newPasswordField() const { return m_newPassword; }
    LabeledField* repeatField() const { return m_repeat; }
    QLabel* codeInfo() const { return m_codeInfo; }
    QPushButton* resendButton() const { return m_resend; }
    QPushButton* cancelButton() const { return m_cancel; }
    BusyButton* primaryButton() const { return m_primary; }
    QString errorText() const;
    bool codeStep() const;

    void done(int result) override;

private:
    void render();
    void submit();
    void sendCode(bool validate);
    void changePassword();
    void setShowPassword(bool shown);

    void fitContent();

    PasswordResetNotifier* m_notifier;
    QScrollArea* m_scroll;
    QWidget* m_content;
    QStackedWidget* m_steps;
    LabeledField* m_email;
    LabeledField* m_code;
    LabeledField* m_newPassword;
    LabeledField* m_repeat;
    QLabel* m_codeInfo;
    QLabel* m_error;
    QPushButton* m_resend;
    QPushButton* m_cancel;
    BusyButton* m_primary;
    QAction* m_eye;
    bool m_showPassword = false;
    int m_codesSeen = 0;
    bool m_focusCode = false;
};

}  // namespace palvenor

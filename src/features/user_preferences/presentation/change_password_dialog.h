#pragma once

#include "core/providers/container.h"
#include "core/widgets/shared/scrim_dialog.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QAction;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace palvenor {

class BusyButton;
class CountdownTicker;
class LabeledField;

// Changes the signed-in user's password after proving access to the account's e-mail: first an
// e-mailed 6-digit code, then the code and the new password twice. Not dismissed by a tap
// outside; Cancelar (or Escape) closes it unchanged, after asking when something was typed.
class ChangePasswordDialog : public ScrimDialog {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 420;

    ChangePasswordDialog(Container& container, QWidget* parent = nullptr);

    // True when the password was changed, false when cancelled.
    static QCoro::Task<bool> show(QWidget* context, Container& container);
    using QDialog::show;

    bool codeSent() const { return m_maskedEmail.has_value(); }
    bool busy() const { return m_busy; }
    int secondsLeft() const { return m_secondsLeft; }
    bool countdownRunning() const;
    QString errorText() const;
    QLabel* intro() const { return m_intro; }
    QLabel* codeInfo() const { return m_codeInfo; }
    LabeledField* codeField() const { return m_code; }
    LabeledField* newPasswordField() const { return m_newPassword; }
    LabeledField* repeatField() const { return m_repeat; }
    QPushButton* resendButton() const { return m_resend; }
    QPushButton* cancelButton() const { return m_cancel; }
    BusyButton* primaryButton() const { return m_primary; }
    QAction* visibilityToggle() const { return m_eye; }

    void done(int result) override;

private:
    static QCoro::Task<void> sendCode(QPointer<ChangePasswordDialog> dialog, Container* container);
    static QCoro::Task<void> submit(QPointer<ChangePasswordDialog> dialog, Container* container);
    bool validate();
    void startCountdown(std::chrono::seconds wait);
    void onTick();
    void setBusy(bool busy);
    void setError(const QString& message);
    void render();
    void setShowPassword(bool shown);

    Container& m_container;
    QStackedWidget* m_steps;
    QLabel* m_intro;
    QLabel* m_codeInfo;
    LabeledField* m_code;
    LabeledField* m_newPassword;
    LabeledField* m_repeat;
    QLabel* m_error;
    QPushButton* m_resend;
    QPushButton* m_cancel;
    BusyButton* m_primary;
    QAction* m_eye;
    CountdownTicker* m_ticker = nullptr;

    std::optional<QString> m_maskedEmail;
    std::chrono::seconds m_expiresIn{0};
    int m_secondsLeft = 0;
    bool m_busy = false;
    bool m_hidePasswords = true;
    bool m_closed = false;
};

// The text shown when a call fails with something that is not a user-service failure.
inline constexpr const char* kPasswordChangeUnexpected = "No se pudo completar la operación. Inténtalo de nuevo.";

}  // namespace palvenor

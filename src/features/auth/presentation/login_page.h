#pragma once

#include "core/providers/container.h"

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QAction;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace palvenor {

class AuthNotifier;
class BusyButton;
class ErrorLine;
class KoviraLogo;
class LabeledField;
class SnackBar;

// One square of the brand panel's pattern.
struct PatternSquare {
    QRectF rect;
    qreal opacity = 0;
};
// The squares of the brand panel at a size: denser and brighter toward the bottom.
QList<PatternSquare> brandPatternSquares(const QSizeF& size);

// The page at "/login". It signs in through AuthNotifier, switches to the forced-change form
// when the server wants a new password, and opens the password reset dialog. It never
// navigates: the router leaves "/login" once a session is stored.
class LoginPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideLayoutMin = 900;

    explicit LoginPage(Container& container, QWidget* parent = nullptr);

    // The visible form's parts, for the tests.
    LabeledField* usernameField() const { return m_username; }
    LabeledField* passwordField() const { return m_password; }
    LabeledField* newPasswordField() const { return m_newPassword; }
    LabeledField* repeatField() const { return m_repeat; }
    BusyButton* signInButton() const { return m_signIn; }
    BusyButton* saveButton() const { return m_save; }
    QPushButton* backButton() const { return m_back; }
    QPushButton* forgotButton() const { return m_forgot; }
    QAction* passwordEye() const { return m_passwordEye; }
    QWidget* brandPanel() const { return m_brand; }
    bool forcing() const { return m_forcing; }
    // The error line of the visible form (empty: none).
    QString errorText() const;
    QString snackText() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void onAuthChanged();
    void submit();
    void submitForced();
    void leaveForced(bool clearPassword);
    void setError(const QString& message);
    void setForcing(bool forcing);
    void setShowPassword(bool shown);
    void applyBusy(bool busy);
    void updateLayout();
    static QCoro::Task<void> forcedChange(QPointer<LoginPage> page, QString username, QString password,
                                          QString newPassword);
    static QCoro::Task<void> forgotPassword(QPointer<LoginPage> page, QString initialEmail);

    Container& m_container;
    AuthNotifier& m_auth;
    QWidget* m_brand;
    QStackedWidget* m_forms;
    LabeledField* m_username;
    LabeledField* m_password;
    LabeledField* m_newPassword;
    LabeledField* m_repeat;
    QAction* m_passwordEye;
    QAction* m_newPasswordEye;
    QPushButton* m_forgot;
    ErrorLine* m_signInError;
    ErrorLine* m_forcedError;
    BusyButton* m_signIn;
    BusyButton* m_save;
    QPushButton* m_back;
    QList<KoviraLogo*> m_narrowLogos;
    SnackBar* m_snack;
    QString m_error;
    bool m_forcing = false;
    bool m_showPassword = false;
};

}  // namespace palvenor

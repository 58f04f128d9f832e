/*
 * Runs the two-step password change: it requests an e-mailed code, then submits that code with the
 * new password. The view follows a few members, chiefly whether m_maskedEmail is set, m_busy and
 * m_secondsLeft, and render() redraws the widgets from them after a change. sendCode and submit
 * are coroutines that mark the dialog busy, await the user service through userCrudProvider, and
 * touch the dialog afterwards only if it still exists and was not closed. A countdown driven by
 * the ticker holds back another request for a code.
 */
#include "features/user_preferences/presentation/change_password_dialog.h"

#include "core/async/signal_wait.h"
#include "core/theme/app_theme.h"
#include "core/widgets/shared/fitted_scroll_area.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/auth/presentation/auth_form_widgets.h"
#include "features/user_preferences/domain/user_exceptions.h"
#include "features/user_preferences/presentation/countdown_ticker.h"
#include "features/user_preferences/presentation/user_crud_notifier.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace palvenor {

namespace {

const QString kShow = QStringLiteral("Mostrar");
const QString kHide = QStringLiteral("Ocultar");

// Rethrows the stored exception to sort it by type: a UserException, subclasses included, gives
// its own text, and anything else the general one. The pointer must hold an exception, because
// rethrowing a null one is undefined; both callers test it first.
QString failureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const UserException& e) {
        return e.message();
    } catch (...) {
        return QString::fromUtf8(kPasswordChangeUnexpected);
    }
}

QLabel* paragraph(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// Builds the widgets of both steps up front and leaves it to render() to pick the one shown. The
// width handed to the base is 420 + 48 = 468, where 48 matches the outer layout's two side margins
// of 24.
ChangePasswordDialog::ChangePasswordDialog(Container& container, QWidget* parent)
    : ScrimDialog(parent, Placement::Centered, kMaxWidth + 48, false), m_container(container) {
    setObjectName(QStringLiteral("changePasswordDialog"));
    setWindowTitle(QStringLiteral("Cambiar contraseña"));
    // A typed code or password is not dropped by Escape or "Cancelar" without a question.
    setAsksBeforeDiscarding(true);

    auto* outer = new QVBoxLayout(panel());
    outer->setContentsMargins(24, 20, 24, 16);
    outer->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("Cambiar contraseña"), panel());
    title->setProperty("pvRole", QStringLiteral("pageTitle"));
    outer->addWidget(title);

    // As tall as the step shown, up to the window's room: the form's last field is in view
    // whenever the window has the height for it.
    auto* scroll = new FittedScrollArea(panel());
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("changePasswordContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 4, 0);
    column->setSpacing(12);
    m_steps = new QStackedWidget(content);

    auto* before = new QWidget(m_steps);
    auto* beforeLayout = new QVBoxLayout(before);
    beforeLayout->setContentsMargins(0, 0, 0, 0);
    m_intro = paragraph(QStringLiteral("Para confirmar que eres tú, te enviaremos un código de 6 dígitos al correo "
                                       "registrado en tu cuenta."),
                        before);
    beforeLayout->addWidget(m_intro);
    beforeLayout->addStretch();
    m_steps->addWidget(before);

    auto* after = new QWidget(m_steps);
    auto* afterLayout = new QVBoxLayout(after);
    afterLayout->setContentsMargins(0, 0, 0, 0);
    afterLayout->setSpacing(12);
    m_codeInfo = paragraph(QString(), after);
    afterLayout->addWidget(m_codeInfo);
    m_code = new LabeledField(QStringLiteral("Código"), QString(), after);
    m_code->edit()->setMaxLength(6);
    // Zero to six digits are accepted so that an empty or half-typed code is still valid input
    // while typing; the full length is checked in validate().
    m_code->edit()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), m_code->edit()));
    m_code->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
    afterLayout->addWidget(m_code);
    // Under the code it belongs to, on a line of its own: beside "Cancelar" and "Cambiar
    // contraseña" its countdown text did not fit the dialog's width.
    m_resend = new QPushButton(QStringLiteral("Reenviar código"), after);
    m_resend->setObjectName(QStringLiteral("changePasswordResend"));
    m_resend->setProperty("variant", QStringLiteral("text"));
    // Push buttons in a QDialog are auto-default, so Return in a field could press one. Turning
    // that off here and on the two action buttons leaves Return to the handler on the repeat
    // field.
    m_resend->setAutoDefault(false);
    afterLayout->addWidget(m_resend, 0, Qt::AlignRight);
    m_newPassword = new LabeledField(QStringLiteral("Contraseña nueva"), QString(), after);
    m_newPassword->setHelper(QStringLiteral("Mínimo 8 caracteres"));
    m_newPassword->edit()->setEchoMode(QLineEdit::Password);
    m_eye = addVisibilityToggle(m_newPassword->edit(), kShow, kHide);
    // m_hidePasswords holds the present state, so passing it as the wanted visibility flips it:
    // true while hidden means show them now.
    connect(m_eye, &QAction::triggered, this, [this] { setShowPassword(m_hidePasswords); });
    afterLayout->addWidget(m_newPassword);
    m_repeat = new LabeledField(QStringLiteral("Repite la contraseña"), QString(), after);
    m_repeat->edit()->setEchoMode(QLineEdit::Password);
    afterLayout->addWidget(m_repeat);
    m_steps->addWidget(after);
    column->addWidget(m_steps);

    column->addStretch();
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    // Outside the scrolling part, right above the buttons: the server's answer is always in view.
    m_error = new QLabel(panel());
    m_error->setObjectName(QStringLiteral("changePasswordError"));
    m_error->setWordWrap(true);
    m_error->setProperty("pvRole", QStringLiteral("error"));
    m_error->hide();
    outer->addWidget(m_error);

    auto* actions = new QHBoxLayout();
    actions->addStretch();
    m_cancel = new QPushButton(QStringLiteral("Cancelar"), panel());
    m_cancel->setProperty("variant", QStringLiteral("text"));
    m_cancel->setAutoDefault(false);
    m_primary = new BusyButton(QStringLiteral("Enviar código"), panel());
    m_primary->setAutoDefault(false);
    actions->addWidget(m_cancel);
    actions->addWidget(m_primary);
    outer->addLayout(actions);

    // The provider holds a factory, and calling it makes a ticker for this dialog alone, with the
    // dialog as its parent.
    m_ticker = container.read(countdownTickerProvider)(this);
    connect(m_ticker, &CountdownTicker::tick, this, &ChangePasswordDialog::onTick);

    Container* c = &container;
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_primary, &QPushButton::clicked, this, [this, c] {
        if (m_busy) return;
        // One button serves both steps, so the handler decides at the click, not when it is
        // connected, which request to start.
        if (codeSent()) {
            submit(QPointer<ChangePasswordDialog>(this), c);
        } else {
            sendCode(QPointer<ChangePasswordDialog>(this), c);
        }
    });
    connect(m_resend, &QPushButton::clicked, this, [this, c] {
        // A repeat goes the same way as the first request. If it fails, m_maskedEmail stays set,
        // so the form and what was typed in it remain.
        if (!m_busy && m_secondsLeft <= 0) sendCode(QPointer<ChangePasswordDialog>(this), c);
    });
    connect(m_repeat->edit(), &QLineEdit::returnPressed, this, [this, c] {
        if (!m_busy && codeSent()) submit(QPointer<ChangePasswordDialog>(this), c);
    });
    // A message under a field goes once its value is fixed.
    connect(m_code->edit(), &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!m_code->error().isEmpty() && text.trimmed().size() == 6) m_code->setError(QString());
    });
    connect(m_newPassword->edit(), &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!m_newPassword->error().isEmpty() && text.size() >= 8) m_newPassword->setError(QString());
        // The new password also decides whether the repeated one matches, so editing it can settle
        // the message under the other field. Typing only removes messages; validate() is what sets
        // them.
        if (!m_repeat->error().isEmpty() && m_repeat->edit()->text() == text) m_repeat->setError(QString());
    });
    connect(m_repeat->edit(), &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!m_repeat->error().isEmpty() && text == m_newPassword->edit()->text()) m_repeat->setError(QString());
    });
    render();
    // The first step has no input field, so the focus starts on the button that requests the code.
    m_primary->setFocus();
}

// Waits for the end of the dialog without a nested event loop. The QPointer covers a parent that
// deletes the dialog during the wait, and an empty result counts as Rejected, so the caller gets
// false.
QCoro::Task<bool> ChangePasswordDialog::show(QWidget* context, Container& container) {
    QPointer<ChangePasswordDialog> dialog = new ChangePasswordDialog(container, context);
    dialog->open();
    // Not WA_DeleteOnClose: its deletion would be posted before the queued resumption.
    const std::optional<int> result = co_await awaitSignal(dialog.data(), &QDialog::finished);
    if (dialog) dialog->deleteLater();
    co_return result.value_or(QDialog::Rejected) == QDialog::Accepted;
}

bool ChangePasswordDialog::countdownRunning() const { return m_ticker && m_ticker->isActive(); }

// Asks isHidden() rather than isVisible(), which would also be false while the dialog itself is
// not on screen.
QString ChangePasswordDialog::errorText() const { return m_error->isHidden() ? QString() : m_error->text(); }

// accept() and reject() both come through here. m_closed is set before QDialog::done emits
// finished, so a request still running finds it set when it resumes, although the dialog object is
// deleted only later.
void ChangePasswordDialog::done(int result) {
    m_closed = true;
    if (m_ticker) m_ticker->stop();
    QDialog::done(result);
}

// Serves the first code and the resends. It is static and holds a QPointer because the dialog may
// be destroyed during the await, which a plain this could not reveal. A failure is kept in a local
// so that one check after the await covers both outcomes.
QCoro::Task<void> ChangePasswordDialog::sendCode(QPointer<ChangePasswordDialog> dialog, Container* container) {
    dialog->setBusy(true);
    dialog->setError(QString());
    std::exception_ptr failure;
    PasswordOtpEntity otp;
    try {
        auto task = container->read(userCrudProvider).requestPasswordOtp();
        otp = co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!dialog || dialog->m_closed) co_return;
    if (failure) {
        dialog->setError(failureText(failure));
    } else {
        // Has to be asked before m_maskedEmail is assigned, since that assignment is what makes
        // codeSent() true.
        const bool first = !dialog->codeSent();
        dialog->m_maskedEmail = otp.maskedEmail;
        dialog->m_expiresIn = otp.expiresIn;
        // Digits typed for an earlier code are dropped when a new one is sent, while the password
        // fields keep their text.
        dialog->m_code->edit()->clear();
        dialog->startCountdown(otp.resendIn);
        // The fields are disabled while busy and a disabled widget does not take the focus, so
        // this must come before setFocus().
        dialog->setBusy(false);
        if (first) dialog->m_code->edit()->setFocus();
        co_return;
    }
    dialog->setBusy(false);
}

QCoro::Task<void> ChangePasswordDialog::submit(QPointer<ChangePasswordDialog> dialog, Container* container) {
    if (!dialog->validate()) co_return;
    dialog->setBusy(true);
    dialog->setError(QString());
    // Both values are copied out before the await, so the request does not depend on the dialog's
    // widgets staying alive.
    const QString code = dialog->m_code->edit()->text().trimmed();
    const QString password = dialog->m_newPassword->edit()->text();
    std::exception_ptr failure;
    try {
        auto task = container->read(userCrudProvider).changePasswordWithOtp(code, password);
        co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!dialog || dialog->m_closed) co_return;
    if (!failure) {
        // Ends in done(), which stops the ticker and lets show() return true. The busy state is
        // left on, so the form does not become editable again while it closes.
        dialog->accept();
        co_return;
    }
    dialog->setBusy(false);
    dialog->setError(failureText(failure));
}

// Checks the three fields together, so several messages can show at once, and a field that passes
// loses its old message. With the code 12345, a password of 9 characters and a matching repeat,
// only the code gets a message and the focus, and the result is false.
bool ChangePasswordDialog::validate() {
    const QString password = m_newPassword->edit()->text();
    m_code->setError(m_code->edit()->text().trimmed().size() == 6 ? QString()
                                                                  : QStringLiteral("Escribe los 6 dígitos del código"));
    m_newPassword->setError(password.size() >= 8 ? QString() : QStringLiteral("Usa al menos 8 caracteres"));
    m_repeat->setError(m_repeat->edit()->text() == password ? QString()
                                                           : QStringLiteral("Las contraseñas no coinciden"));
    // The first field to fix takes the focus.
    for (LabeledField* f : {m_code, m_newPassword, m_repeat}) {
        if (!f->error().isEmpty()) {
            f->edit()->setFocus();
            return false;
        }
    }
    return true;
}

// A negative wait becomes 0: for -5 seconds the ticker stays stopped and resending is open at
// once. Stopping first matters for that case, as no start() follows it.
void ChangePasswordDialog::startCountdown(std::chrono::seconds wait) {
    m_ticker->stop();
    m_secondsLeft = int(qMax<qint64>(wait.count(), 0));
    if (m_secondsLeft > 0) m_ticker->start();
    render();
}

// The last second is handled by the first branch: from 2 a tick leaves 1, and the next one sets 0
// and stops the ticker, so a wait of 30 seconds takes 30 ticks. After closing, the count is left
// alone.
void ChangePasswordDialog::onTick() {
    if (m_closed || m_secondsLeft <= 1) {
        m_ticker->stop();
        if (!m_closed) m_secondsLeft = 0;
    } else {
        --m_secondsLeft;
    }
    render();
}

void ChangePasswordDialog::setBusy(bool busy) {
    m_busy = busy;
    render();
}

void ChangePasswordDialog::setError(const QString& message) {
    m_error->setText(message);
    m_error->setVisible(!message.isEmpty());
}

// Works from the members alone, so it can be repeated after a change without knowing what changed.
// The error label is not part of it and changes through setError().
void ChangePasswordDialog::render() {
    const bool sent = codeSent();
    m_steps->setCurrentIndex(sent ? 1 : 0);
    // The stack asks for the height of the step shown, not of its tallest one.
    for (int i = 0; i < m_steps->count(); ++i) {
        const auto policy = i == m_steps->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        m_steps->widget(i)->setSizePolicy(QSizePolicy::Preferred, policy);
    }
    if (sent) {
        // Whole minutes, rounded down: 300 seconds read as 5 and 90 seconds as 1.
        m_codeInfo->setText(QStringLiteral("Enviamos un código a %1. Vence en %2 minutos.")
                                .arg(*m_maskedEmail)
                                .arg(m_expiresIn.count() / 60));
    }
    m_resend->setVisible(sent);
    m_resend->setText(m_secondsLeft > 0 ? QStringLiteral("Reenviar código en %1s").arg(m_secondsLeft)
                                        : QStringLiteral("Reenviar código"));
    // Both conditions are needed: the end of a request must not open the button during a
    // countdown, nor the end of a countdown during a request.
    m_resend->setEnabled(!m_busy && m_secondsLeft <= 0);
    m_primary->setLabel(sent ? QStringLiteral("Cambiar contraseña") : QStringLiteral("Enviar código"));
    m_primary->setBusy(m_busy);
    m_primary->setEnabled(!m_busy);
    m_cancel->setEnabled(!m_busy);
    for (LabeledField* f : {m_code, m_newPassword, m_repeat}) f->edit()->setEnabled(!m_busy);
}

// One toggle governs both password fields, so they are shown or masked together.
void ChangePasswordDialog::setShowPassword(bool shown) {
    m_hidePasswords = !shown;
    const auto mode = shown ? QLineEdit::Normal : QLineEdit::Password;
    m_newPassword->edit()->setEchoMode(mode);
    m_repeat->edit()->setEchoMode(mode);
    setVisibilityToggle(m_eye, shown, kShow, kHide);
}

}  // namespace palvenor

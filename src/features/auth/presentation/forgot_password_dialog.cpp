/*
 * Takes the user through a password reset in two stacked pages: the address first, then the code
 * with the new password. State such as the current step, busy flag, countdown and error lives in
 * the notifier; user actions call it through small coroutines, and each change it signals makes
 * render() rewrite the widgets from that state. Field checks happen here before the notifier is
 * called, and their messages go to the fields, while the notifier's error goes to one shared
 * label. A successful change accepts the dialog, which show() hands to its caller as true.
 */
#include "features/auth/presentation/forgot_password_dialog.h"

#include "core/async/signal_wait.h"
#include "core/theme/app_theme.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/auth/presentation/auth_form_widgets.h"
#include "features/auth/presentation/auth_notifier.h"
#include "features/auth/presentation/password_reset_notifier.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace palvenor {

namespace {

const QString kShow = QStringLiteral("Mostrar");
const QString kHide = QStringLiteral("Ocultar");

QLabel* paragraph(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// Callers drop the returned task: a QCoro task starts at once and runs on without it. The address
// is taken by value so that it lives in the coroutine frame.
QCoro::Task<void> runSendCode(QPointer<PasswordResetNotifier> notifier, QString email) {
    if (!notifier) co_return;
    auto task = notifier->sendCode(std::move(email));
    co_await task;
}

// The dialog must be alive on entry, but it can be destroyed during the await, so the guarded
// pointer is tested again before accept(). A false result leaves the dialog open for another try.
QCoro::Task<void> runChange(QPointer<ForgotPasswordDialog> dialog, QString email, QString code, QString password) {
    auto task = dialog->notifier().changePassword(std::move(email), std::move(code), std::move(password));
    const bool done = co_await task;
    if (done && dialog) dialog->accept();
}

}  // namespace

ForgotPasswordDialog::ForgotPasswordDialog(Container& container, const QString& initialEmail, QWidget* parent)
    : ScrimDialog(parent, Placement::Centered, 420 + 48, false) {
    setObjectName(QStringLiteral("forgotPasswordDialog"));
    setWindowTitle(QStringLiteral("Recuperar contraseña"));
    // Parented to the dialog, so it is deleted with it and each dialog starts from a fresh state.
    // It must exist before the connections and the first render().
    m_notifier = new PasswordResetNotifier(container.readShared(passwordResetRepositoryProvider), this);

    auto* outer = new QVBoxLayout(panel());
    outer->setContentsMargins(24, 20, 24, 16);
    outer->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("Recuperar contraseña"), this);
    title->setProperty("pvRole", QStringLiteral("pageTitle"));
    outer->addWidget(title);

    auto* scroll = m_scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // As tall as the step needs (messages and the countdown included); it scrolls only when the
    // window itself is too short.
    auto* content = m_content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    // The order of the two addWidget() calls fixes the page numbers render() relies on: 0 for the
    // address, 1 for the code.
    m_steps = new QStackedWidget(content);

    // E-mail step.
    auto* emailStep = new QWidget(m_steps);
    auto* emailLayout = new QVBoxLayout(emailStep);
    emailLayout->setContentsMargins(0, 0, 0, 0);
    emailLayout->addWidget(paragraph(
        QStringLiteral("Escribe el correo de tu cuenta. Si existe, te enviaremos un código de 6 dígitos."), emailStep));
    m_email = new LabeledField(QStringLiteral("Correo"), QStringLiteral("mail"), emailStep);
    m_email->edit()->setText(initialEmail);
    m_email->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    emailLayout->addWidget(m_email);
    emailLayout->addStretch();
    m_steps->addWidget(emailStep);

    // Code step.
    auto* codeStep = new QWidget(m_steps);
    auto* codeLayout = new QVBoxLayout(codeStep);
    codeLayout->setContentsMargins(0, 0, 0, 0);
    m_codeInfo = paragraph(QString(), codeStep);
    codeLayout->addWidget(m_codeInfo);
    m_code = new LabeledField(QStringLiteral("Código"), QString(), codeStep);
    m_code->edit()->setMaxLength(6);
    // Zero to six digits are accepted so that a partly typed code can stay in the field;
    // changePassword() insists on the full six.
    m_code->edit()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), m_code->edit()));
    m_code->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
    codeLayout->addWidget(m_code);
    m_newPassword = new LabeledField(QStringLiteral("Contraseña nueva"), QString(), codeStep);
    m_newPassword->setHelper(QStringLiteral("Mínimo 8 caracteres"));
    m_newPassword->edit()->setEchoMode(QLineEdit::Password);
    m_eye = addVisibilityToggle(m_newPassword->edit(), kShow, kHide);
    connect(m_eye, &QAction::triggered, this, [this] { setShowPassword(!m_showPassword); });
    codeLayout->addWidget(m_newPassword);
    m_repeat = new LabeledField(QStringLiteral("Repite la contraseña"), QString(), codeStep);
    m_repeat->edit()->setEchoMode(QLineEdit::Password);
    codeLayout->addWidget(m_repeat);
    m_resend = new QPushButton(QStringLiteral("Reenviar código"), codeStep);
    m_resend->setProperty("variant", QStringLiteral("text"));
    codeLayout->addWidget(m_resend, 0, Qt::AlignLeft);
    codeLayout->addStretch();
    m_steps->addWidget(codeStep);

    column->addWidget(m_steps);
    // Lies below the stack and not in a page, so both steps share it.
    m_error = new QLabel(content);
    m_error->setWordWrap(true);
    m_error->setProperty("pvRole", QStringLiteral("error"));
    m_error->hide();
    column->addWidget(m_error);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    auto* actions = new QHBoxLayout();
    actions->addStretch();
    m_cancel = new QPushButton(QStringLiteral("Cancelar"), this);
    m_cancel->setProperty("variant", QStringLiteral("text"));
    // Push buttons in a QDialog are auto-default, so Enter in a field could press Cancel. Enter is
    // handled by the returnPressed connections below.
    m_cancel->setAutoDefault(false);
    m_primary = new BusyButton(QStringLiteral("Enviar código"), this);
    m_primary->setAutoDefault(false);
    actions->addWidget(m_cancel);
    actions->addWidget(m_primary);
    outer->addLayout(actions);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_primary, &QPushButton::clicked, this, &ForgotPasswordDialog::submit);
    connect(m_resend, &QPushButton::clicked, this, [this] { sendCode(false); });
    connect(m_email->edit(), &QLineEdit::returnPressed, this, [this] { sendCode(true); });
    connect(m_repeat->edit(), &QLineEdit::returnPressed, this, &ForgotPasswordDialog::changePassword);
    connect(m_notifier, &StateHolderBase::changed, this, &ForgotPasswordDialog::render);

    // The changed signal only reports later changes, so the first texts, page and height have to
    // be set here.
    render();
    m_email->edit()->setFocus();
}

QCoro::Task<bool> ForgotPasswordDialog::show(QWidget* context, Container& container, QString initialEmail) {
    QPointer<ForgotPasswordDialog> dialog = new ForgotPasswordDialog(container, initialEmail, context);
    dialog->open();
    // Not WA_DeleteOnClose: its deletion would be posted before the queued resumption, which
    // would then never come.
    const std::optional<int> result = co_await awaitSignal(dialog.data(), &QDialog::finished);
    // The pointer is null if the parent window was destroyed meanwhile and took the dialog with
    // it. A wait that ends without a result counts as cancelled.
    if (dialog) dialog->deleteLater();
    co_return result.value_or(QDialog::Rejected) == QDialog::Accepted;
}

// isHidden() tells whether the label itself was hidden; isVisible() would also be false whenever
// the dialog is not on screen.
QString ForgotPasswordDialog::errorText() const { return m_error->isHidden() ? QString() : m_error->text(); }

// accept() and reject() both end here, so the countdown stops however the dialog closes, before
// finished is emitted.
void ForgotPasswordDialog::done(int result) {
    m_notifier->stopCountdown();
    QDialog::done(result);
}

bool ForgotPasswordDialog::codeStep() const { return m_notifier->state().codeStep; }

void ForgotPasswordDialog::render() {
    const PasswordResetState& s = m_notifier->state();
    // A newly sent code makes the typed one obsolete. When the count goes from 1 to 2 the field is
    // cleared once; later renders with 2, such as countdown updates, keep what the user types.
    if (s.codesSent != m_codesSeen) {
        m_codesSeen = s.codesSent;
        m_code->edit()->clear();
    }
    // Must be read before the page is switched, or the move into the code step could not be
    // noticed.
    const bool wasCodeStep = m_steps->currentIndex() == 1;
    m_steps->setCurrentIndex(s.codeStep ? 1 : 0);
    // The code field takes the focus once the code step shows and its fields are enabled.
    if (s.codeStep && !wasCodeStep) m_focusCode = true;
    m_codeInfo->setText(QStringLiteral("Si %1 tiene una cuenta, enviamos un código. Vence en %2 minutos.")
                            .arg(m_email->edit()->text().trimmed())
                            .arg(s.expiresIn.count() / 60));
    m_resend->setText(s.secondsLeft > 0 ? QStringLiteral("Reenviar código en %1s").arg(s.secondsLeft)
                                        : QStringLiteral("Reenviar código"));
    m_resend->setEnabled(!s.busy && s.secondsLeft <= 0);
    m_primary->setLabel(s.codeStep ? QStringLiteral("Cambiar contraseña") : QStringLiteral("Enviar código"));
    m_primary->setBusy(s.busy);
    m_primary->setEnabled(!s.busy);
    m_cancel->setEnabled(!s.busy);
    for (LabeledField* f : {m_email, m_code, m_newPassword, m_repeat}) f->edit()->setEnabled(!s.busy);
    // A disabled field cannot take the focus, so the request waits in the flag until a render that
    // is not busy. Clearing it keeps later renders from pulling the focus back.
    if (m_focusCode && !s.busy) {
        m_focusCode = false;
        m_code->edit()->setFocus(Qt::OtherFocusReason);
    }
    // Set before fitContent(), because a visible message adds to the height measured there.
    m_error->setText(s.error);
    m_error->setVisible(!s.error.isEmpty());
    fitContent();
}

void ForgotPasswordDialog::fitContent() {
    // The scroll area keeps the size it first measured; ask for what the step shows now.
    m_steps->setMinimumHeight(m_steps->currentWidget()->sizeHint().height());
    // Within a short window the content scrolls rather than being cut (title and actions stay).
    const int room = parentWidget() ? parentWidget()->height() - 2 * kWindowMargin - 140 : m_content->sizeHint().height();
    // The content's height is capped by the room but never goes below 80: content of 300 gets 200
    // in a room of 200, and 80 in a room of 50. Without a parent the room equals the content, so
    // nothing is capped.
    m_scroll->setMinimumHeight(qMax(80, qMin(m_content->sizeHint().height(), room)));
    placeOverWindow();
}

void ForgotPasswordDialog::submit() {
    if (m_notifier->state().codeStep) {
        changePassword();
    } else {
        sendCode(true);
    }
}

void ForgotPasswordDialog::sendCode(bool validate) {
    if (m_notifier->state().busy) return;
    // In the code step the address typed before is used again, unvalidated.
    if (validate && !m_notifier->state().codeStep) {
        const QString email = m_email->edit()->text().trimmed();
        // Only a rough check: "a@b" has 3 characters and fails, "a@bc" passes. A valid address
        // also clears an earlier field error.
        const bool valid = email.contains(QLatin1Char('@')) && email.size() > 3;
        m_email->setError(valid ? QString() : QStringLiteral("Escribe un correo válido"));
        if (!valid) return;
    }
    runSendCode(m_notifier, m_email->edit()->text());
}

// All three checks run before the return, so the user sees every problem at once. The password is
// not trimmed: spaces count toward its 8 characters.
void ForgotPasswordDialog::changePassword() {
    if (m_notifier->state().busy || !m_notifier->state().codeStep) return;
    const QString code = m_code->edit()->text().trimmed();
    const QString password = m_newPassword->edit()->text();
    m_code->setError(code.size() == 6 ? QString() : QStringLiteral("Escribe los 6 dígitos del código"));
    m_newPassword->setError(password.size() >= 8 ? QString() : QStringLiteral("Usa al menos 8 caracteres"));
    m_repeat->setError(m_repeat->edit()->text() == password ? QString()
                                                           : QStringLiteral("Las contraseñas no coinciden"));
    if (!m_code->error().isEmpty() || !m_newPassword->error().isEmpty() || !m_repeat->error().isEmpty()) return;
    runChange(QPointer<ForgotPasswordDialog>(this), m_email->edit()->text(), code, password);
}

// One flag governs both password fields, so they are shown or masked together.
void ForgotPasswordDialog::setShowPassword(bool shown) {
    m_showPassword = shown;
    const auto mode = shown ? QLineEdit::Normal : QLineEdit::Password;
    m_newPassword->edit()->setEchoMode(mode);
    m_repeat->edit()->setEchoMode(mode);
    setVisibilityToggle(m_eye, shown, kShow, kHide);
}

}  // namespace palvenor

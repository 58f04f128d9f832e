/*
 * Signs the user in and, when the account needs it, makes them replace a provisional password. Two
 * stacked forms share the page; submitting either one checks its fields and then calls the auth
 * notifier. Progress and failures come back through onAuthChanged(), which disables the inputs,
 * switches form or shows the message, while a successful forced change is reported by the awaited
 * result. The shared m_forcing flag decides which form is visible and which error line gets the
 * text, so it has to be set before an error is routed. Below a set width the brand panel gives way
 * to a logo in each form.
 */
#include "features/auth/presentation/login_page.h"

#include "core/async/tasks.h"
#include "core/widgets/app_footer.h"
#include "core/widgets/shared/kovira_logo.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/auth/presentation/auth_form_widgets.h"
#include "features/auth/presentation/auth_notifier.h"
#include "features/auth/presentation/forgot_password_dialog.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace palvenor {

namespace {

const QString kShowPassword = QStringLiteral("Mostrar contraseña");
const QString kHidePassword = QStringLiteral("Ocultar contraseña");

// The brand panel: the seed colour, the white logo at its top left and the square pattern,
// drawn once per size.
class BrandPanel : public QWidget {
public:
    explicit BrandPanel(QWidget* parent) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(40, 40, 40, 40);
        layout->addWidget(new KoviraLogo(52, true, true, this), 0, Qt::AlignLeft | Qt::AlignTop);
        layout->addStretch();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Compared in device pixels: 400 by 600 at a ratio of 1.5 needs a picture of 600 by 900. A
        // resize or a screen with another ratio therefore triggers a redraw, and so does the empty
        // pixmap of the first paint.
        if (m_picture.size() != size() * devicePixelRatioF()) {
            m_picture = QPixmap(size() * devicePixelRatioF());
            // Lets the painter work in the widget's logical coordinates, which the squares use.
            // Without it they would fill only part of the picture on a scaled screen.
            m_picture.setDevicePixelRatio(devicePixelRatioF());
            // The application's blue in both themes: the dark theme's lighter primary would
            // leave the white logo without contrast.
            m_picture.fill(QColor::fromRgba(brand::kSeed));
            QPainter p(&m_picture);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            for (const PatternSquare& square : brandPatternSquares(QSizeF(size()))) {
                QColor light(Qt::white);
                light.setAlphaF(square.opacity);
                p.setBrush(light);
                p.drawRect(square.rect);
            }
        }
        QPainter(this).drawPixmap(0, 0, m_picture);
    }
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::PaletteChange) m_picture = QPixmap();  // drawn again in the new theme
    }

private:
    QPixmap m_picture;
};

QLabel* titleLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setProperty("pvRole", QStringLiteral("pageTitle"));
    label->setWordWrap(true);
    return label;
}

QLabel* subtitleLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setProperty("pvRole", QStringLiteral("muted"));
    return label;
}

}  // namespace

// Lays a grid of 30-unit cells over the area and derives each square from its row and column, with
// no random source, so the same size gives the same picture. An empty size gives an empty list.
QList<PatternSquare> brandPatternSquares(const QSizeF& size) {
    constexpr qreal cell = 30;
    // Rounded up so that the last row and column reach the edge: a height of 100 gives 4 rows,
    // covering 120.
    const int rows = int(std::ceil(size.height() / cell));
    const int cols = int(std::ceil(size.width() / cell));
    QList<PatternSquare> out;
    for (int i = 0; i < rows; ++i) {
        // Rises from 0 in the top row to 1 in the bottom one; with 11 rows, row 5 gets 0.5 to the
        // power 1.6, about 0.33. qMax avoids dividing by zero when there is a single row, which
        // then has fade 0 and stays empty.
        const qreal fade = std::pow(qreal(i) / qreal(qMax(rows - 1, 1)), 1.6);
        for (int j = 0; j < cols; ++j) {
            // The products need 64 bits: from column 30 on, the second one no longer fits a 32-bit
            // int.
            const qint64 c = (qint64(i) * 19349663) ^ (qint64(j) * 73856093);
            // The mask drops the sign, so the remainder lies between 0 and 10006. The two
            // constants yield two different values from one cell, one for strength and one for
            // size.
            const qint64 h1 = ((c ^ 0x4F9FFB7) & 0x7FFFFFFF) % 10007;
            const qint64 h2 = ((c ^ 0x9F3FF6E) & 0x7FFFFFFF) % 10007;
            // Between 0.35 and just under 1 times the fade. Faint cells are skipped, which empties
            // the top of the panel: with 11 rows, row 1 has a fade of about 0.025 and cannot reach
            // 0.06.
            const qreal e = (qreal(h1) / 10007.0 * 0.65 + 0.35) * fade;
            if (e < 0.06) continue;
            // The second value scales the strength by 0.5 to 1.5, and the result is capped at 1. A
            // strength of 0.4 with factor 1 gives a side of 7.92; the largest is 19.8, so squares
            // in neighbouring 30-unit cells never touch.
            const qreal side = qMin((qreal(h2) / 10007.0 + 0.5) * e, 1.0) * 19.8;
            const QPointF centre(j * cell + cell / 2, i * cell + cell / 2);
            out.append({QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side), e * 0.2 + 0.04});
        }
    }
    return out;
}

LoginPage::LoginPage(Container& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_auth(container.read(authNotifierProvider)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_brand = new BrandPanel(this);
    // Stretch 11 against the card's 9: a page 1000 wide splits into 550 and 450 if the minimum
    // sizes allow it. With the panel hidden the card takes the whole width.
    row->addWidget(m_brand, 11);

    auto* card = new QWidget(this);
    auto* cardLayout = new QVBoxLayout(card);
    auto* scroll = new QScrollArea(card);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* centre = new QWidget(scroll);
    auto* centreLayout = new QVBoxLayout(centre);
    // The sign-in form is added first and the forced-change form second; setForcing() selects them
    // by index 0 and 1.
    m_forms = new QStackedWidget(centre);
    m_forms->setMaximumWidth(380);
    m_forms->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* formRow = new QHBoxLayout();
    formRow->addStretch();
    // The large stretch lets the form grow to its maximum of 380 first; the two spacers then share
    // what is left and keep it centred.
    formRow->addWidget(m_forms, 1000);
    formRow->addStretch();
    centreLayout->addStretch();
    centreLayout->addLayout(formRow);
    centreLayout->addStretch();
    scroll->setWidget(centre);
    cardLayout->addWidget(scroll, 1);
    cardLayout->addWidget(new AppFooter(container, card));
    row->addWidget(card, 9);

    // Sign-in form.
    auto* signInForm = new QWidget(m_forms);
    auto* s = new QVBoxLayout(signInForm);
    s->setSpacing(12);
    auto* logo1 = new KoviraLogo(48, std::nullopt, false, signInForm);
    m_narrowLogos.append(logo1);
    s->addWidget(logo1, 0, Qt::AlignLeft);
    s->addWidget(titleLabel(QStringLiteral("Bienvenido a Palvenor"), signInForm));
    s->addWidget(subtitleLabel(QStringLiteral("Ingresa con tus datos de usuario."), signInForm));
    m_username = new LabeledField(QStringLiteral("Usuario"), QStringLiteral("person"), signInForm);
    s->addWidget(m_username);
    m_password = new LabeledField(QStringLiteral("Contraseña"), QStringLiteral("lock"), signInForm);
    m_password->edit()->setEchoMode(QLineEdit::Password);
    m_passwordEye = addVisibilityToggle(m_password->edit(), kShowPassword, kHidePassword);
    s->addWidget(m_password);
    m_forgot = new QPushButton(QStringLiteral("¿Olvidaste tu contraseña?"), signInForm);
    m_forgot->setProperty("variant", QStringLiteral("text"));
    s->addWidget(m_forgot, 0, Qt::AlignRight);
    m_signInError = new ErrorLine(signInForm);
    s->addWidget(m_signInError);
    m_signIn = new BusyButton(QStringLiteral("Ingresar"), signInForm);
    s->addWidget(m_signIn);
    m_forms->addWidget(signInForm);

    // Forced-change form.
    auto* forcedForm = new QWidget(m_forms);
    auto* f = new QVBoxLayout(forcedForm);
    f->setSpacing(12);
    auto* logo2 = new KoviraLogo(48, std::nullopt, false, forcedForm);
    m_narrowLogos.append(logo2);
    f->addWidget(logo2, 0, Qt::AlignLeft);
    f->addWidget(titleLabel(QStringLiteral("Crea tu contraseña"), forcedForm));
    f->addWidget(subtitleLabel(
        QStringLiteral("Entraste con una contraseña provisoria. Elige una propia para continuar."), forcedForm));
    m_newPassword = new LabeledField(QStringLiteral("Contraseña nueva"), QStringLiteral("lock"), forcedForm);
    m_newPassword->setHelper(QStringLiteral("Mínimo 8 caracteres"));
    m_newPassword->edit()->setEchoMode(QLineEdit::Password);
    m_newPasswordEye = addVisibilityToggle(m_newPassword->edit(), kShowPassword, kHidePassword);
    f->addWidget(m_newPassword);
    m_repeat = new LabeledField(QStringLiteral("Repite la contraseña"), QStringLiteral("lock"), forcedForm);
    m_repeat->edit()->setEchoMode(QLineEdit::Password);
    f->addWidget(m_repeat);
    m_forcedError = new ErrorLine(forcedForm);
    f->addWidget(m_forcedError);
    m_save = new BusyButton(QStringLiteral("Guardar y entrar"), forcedForm);
    f->addWidget(m_save);
    m_back = new QPushButton(QStringLiteral("Volver"), forcedForm);
    m_back->setProperty("variant", QStringLiteral("text"));
    f->addWidget(m_back);
    m_forms->addWidget(forcedForm);

    m_snack = new SnackBar(this);

    connect(m_username->edit(), &QLineEdit::returnPressed, this, [this] { m_password->edit()->setFocus(); });
    connect(m_password->edit(), &QLineEdit::returnPressed, this, &LoginPage::submit);
    connect(m_signIn, &QPushButton::clicked, this, &LoginPage::submit);
    connect(m_repeat->edit(), &QLineEdit::returnPressed, this, &LoginPage::submitForced);
    connect(m_save, &QPushButton::clicked, this, &LoginPage::submitForced);
    connect(m_back, &QPushButton::clicked, this, [this] { leaveForced(false); });
    connect(m_forgot, &QPushButton::clicked, this, [this] {
        const QString user = m_username->edit()->text().trimmed();
        // Only a user name that could be an address is carried over: "user@host" fills the
        // dialog's field, "user7" leaves it empty.
        forgotPassword(QPointer<LoginPage>(this), user.contains(QLatin1Char('@')) ? user : QString());
    });
    for (QAction* eye : {m_passwordEye, m_newPasswordEye}) {
        connect(eye, &QAction::triggered, this, [this] { setShowPassword(!m_showPassword); });
    }
    // Any edit in the visible form clears a shown error.
    for (LabeledField* field : {m_username, m_password, m_newPassword, m_repeat}) {
        // textEdited fires for the user's typing only, so clearing a field from code does not wipe
        // a message.
        connect(field->edit(), &QLineEdit::textEdited, this, [this] { setError(QString()); });
    }
    connect(&m_auth, &StateHolderBase::changed, this, &LoginPage::onAuthChanged);

    // A sign-in may already be running when the page is built, and the changed signal would not
    // report it.
    applyBusy(m_auth.isLoading());
    updateLayout();
}

QString LoginPage::errorText() const { return m_forcing ? m_forcedError->message() : m_signInError->message(); }

QString LoginPage::snackText() const { return m_snack->message(); }

void LoginPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateLayout();
}

void LoginPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Delayed until the event loop runs again, after the show event is done. The form is chosen
    // when the timer fires, and with this as context nothing runs if the page is gone.
    QTimer::singleShot(0, this, [this] {
        (m_forcing ? m_newPassword : m_username)->edit()->setFocus();
    });
}

void LoginPage::updateLayout() {
    const bool wide = width() >= kWideLayoutMin;
    m_brand->setVisible(wide);
    for (KoviraLogo* logo : m_narrowLogos) logo->setVisible(!wide);
}

// The busy state is applied first, because fields must be enabled again before they can take the
// focus.
void LoginPage::onAuthChanged() {
    const AuthState& state = m_auth.state();
    applyBusy(std::holds_alternative<AuthLoading>(state));
    if (std::holds_alternative<AuthPasswordChangeRequired>(state)) {
        setForcing(true);
        setError(QString());
        // The page remembers the forced step in m_forcing, so the notifier can be reset while the
        // form stays open.
        m_auth.reset();
    } else if (const auto* failure = std::get_if<AuthFailure>(&state)) {
        // Copied because failure points into the notifier's state, which must not be relied on
        // after reset().
        const QString message = failure->message;
        setError(message);
        m_snack->showMessage(message, true);
        m_auth.reset();
        // The fields were disabled while busy: the password is what usually needs fixing.
        m_password->edit()->setFocus(Qt::OtherFocusReason);
        m_password->edit()->selectAll();
    }
}

// Both fields are marked before returning, and the focus goes to the first empty one. The user
// name is trimmed, the password is sent as typed.
void LoginPage::submit() {
    if (m_auth.isLoading()) return;
    const QString user = m_username->edit()->text().trimmed();
    const QString password = m_password->edit()->text();
    m_username->setError(user.isEmpty() ? QStringLiteral("Ingresa tu usuario") : QString());
    m_password->setError(password.isEmpty() ? QStringLiteral("Ingresa tu contraseña") : QString());
    if (user.isEmpty() || password.isEmpty()) {
        (user.isEmpty() ? m_username : m_password)->edit()->setFocus(Qt::OtherFocusReason);
        return;
    }
    setError(QString());
    // Nothing waits for the result here; onAuthChanged() handles the outcome.
    startDetached(m_auth.signIn(user, password));
}

void LoginPage::submitForced() {
    if (m_auth.isLoading()) return;
    const QString newPassword = m_newPassword->edit()->text();
    m_newPassword->setError(newPassword.size() >= 8 ? QString() : QStringLiteral("Usa al menos 8 caracteres"));
    m_repeat->setError(m_repeat->edit()->text() == newPassword ? QString()
                                                               : QStringLiteral("Las contraseñas no coinciden"));
    if (newPassword.size() < 8 || m_repeat->edit()->text() != newPassword) {
        (newPassword.size() < 8 ? m_newPassword : m_repeat)->edit()->setFocus(Qt::OtherFocusReason);
        return;
    }
    setError(QString());
    // The user name and provisional password still sit in the hidden sign-in form, so switching
    // forms must not clear them.
    forcedChange(QPointer<LoginPage>(this), m_username->edit()->text().trimmed(), m_password->edit()->text(),
                 newPassword);
}

// The page must be alive on entry. It may be destroyed during the await, so it is tested again
// before use. After a false result the form and its fields stay for another try.
QCoro::Task<void> LoginPage::forcedChange(QPointer<LoginPage> page, QString username, QString password,
                                          QString newPassword) {
    AuthNotifier& auth = page->m_auth;
    auto task = auth.changeForcedPassword(std::move(username), std::move(password), std::move(newPassword));
    const bool changed = co_await task;
    if (changed && page) page->leaveForced(true);
}

QCoro::Task<void> LoginPage::forgotPassword(QPointer<LoginPage> page, QString initialEmail) {
    auto task = ForgotPasswordDialog::show(page, page->m_container, std::move(initialEmail));
    const bool reset = co_await task;
    // Cancelling leaves the page as it was. After a reset the typed password is out of date and is
    // cleared, while the user name stays.
    if (!reset || !page) co_return;
    page->m_password->edit()->clear();
    page->setError(QString());
    page->m_snack->showMessage(QStringLiteral("Contraseña actualizada. Ya puedes ingresar."), false, 4000);
}

// A saved change passes true, since the provisional password no longer applies; the back button
// passes false and keeps it. The message is cleared last because setForcing() sends the old one to
// the sign-in line.
void LoginPage::leaveForced(bool clearPassword) {
    m_newPassword->edit()->clear();
    m_repeat->edit()->clear();
    if (clearPassword) m_password->edit()->clear();
    setForcing(false);
    setError(QString());
}

// Only the visible form's line gets the text and the other is emptied. The message is kept so that
// setForcing() can route it again.
void LoginPage::setError(const QString& message) {
    m_error = message;
    m_signInError->setMessage(m_forcing ? QString() : message);
    m_forcedError->setMessage(m_forcing ? message : QString());
}

void LoginPage::setForcing(bool forcing) {
    // Set before the setError() call below, which reads it to pick the line. Old field errors are
    // dropped in both forms.
    m_forcing = forcing;
    m_forms->setCurrentIndex(forcing ? 1 : 0);
    for (LabeledField* field : {m_newPassword, m_repeat, m_username, m_password}) field->setError(QString());
    setError(m_error);
    (forcing ? m_newPassword : m_username)->edit()->setFocus();
}

void LoginPage::setShowPassword(bool shown) {
    m_showPassword = shown;
    const auto mode = shown ? QLineEdit::Normal : QLineEdit::Password;
    for (LabeledField* field : {m_password, m_newPassword, m_repeat}) field->edit()->setEchoMode(mode);
    setVisibilityToggle(m_passwordEye, shown, kShowPassword, kHidePassword);
    setVisibilityToggle(m_newPasswordEye, shown, kShowPassword, kHidePassword);
}

// Covers both forms whichever is visible, so a form switch cannot expose active inputs during a
// request. The back button is included, so the user cannot leave the forced form while its change
// is running.
void LoginPage::applyBusy(bool busy) {
    for (LabeledField* field : {m_username, m_password, m_newPassword, m_repeat}) field->edit()->setEnabled(!busy);
    for (QPushButton* button : {static_cast<QPushButton*>(m_signIn), static_cast<QPushButton*>(m_save), m_back, m_forgot}) {
        button->setEnabled(!busy);
    }
    m_signIn->setBusy(busy);
    m_save->setBusy(busy);
    for (QAction* eye : {m_passwordEye, m_newPasswordEye}) eye->setEnabled(!busy);
}

}  // namespace palvenor

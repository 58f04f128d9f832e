/*
 * Asks for the developer password and unlocks the tools when the check succeeds. submit() refuses
 * an empty field, locks the inputs and starts check(), a coroutine that asks the data source; a
 * valid answer sets the shared unlocked state and closes the dialog, while a refusal or failure
 * shows an error and frees the inputs. showDevToolsPasswordDialog() wraps the whole run: it
 * creates the dialog, waits for it to close, deletes it and announces success in a snack bar on
 * the window.
 */
#include "features/devtools/presentation/dev_tools_password_dialog.h"

#include "core/async/tasks.h"

#include "core/grpc/grpc_error.h"
#include "core/router/dev_tools_unlock.h"
#include "core/theme/material_icons.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/snack_bar.h"
#include "features/devtools/data/dev_tools_datasource.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace palvenor::devtools {

DevToolsPasswordDialog::DevToolsPasswordDialog(Container& container, QWidget* parent)
    : CappedDialog(parent, 420), m_container(container) {
    setObjectName(QStringLiteral("devToolsPasswordDialog"));
    auto* title = new QLabel(QStringLiteral("Dev Tools"));
    title->setProperty("pvRole", QStringLiteral("pageTitle"));
    content()->addWidget(title);
    content()->addSpacing(12);
    content()->addWidget(new QLabel(QStringLiteral("Ingresa la contraseña de acceso.")));
    content()->addSpacing(16);
    auto* label = new QLabel(QStringLiteral("Contraseña"));
    content()->addWidget(label);
    m_field = new QLineEdit;
    m_field->setObjectName(QStringLiteral("devToolsPassword"));
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setAccessibleName(QStringLiteral("Contraseña"));
    label->setBuddy(m_field);
    m_reveal = m_field->addAction(QIcon(), QLineEdit::TrailingPosition);
    m_reveal->setObjectName(QStringLiteral("devToolsReveal"));
    connect(m_reveal, &QAction::triggered, this, [this] {
        m_field->setEchoMode(m_field->echoMode() == QLineEdit::Password ? QLineEdit::Normal : QLineEdit::Password);
        updateRevealIcon();
    });
    updateRevealIcon();
    content()->addWidget(m_field);
    m_error = new QLabel;
    m_error->setObjectName(QStringLiteral("devToolsError"));
    m_error->setProperty("pvRole", QStringLiteral("error"));
    m_error->setWordWrap(true);
    m_error->hide();
    content()->addWidget(m_error);
    content()->addSpacing(16);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancelar"));
    m_cancel->setProperty("variant", QStringLiteral("text"));
    m_submit = new QPushButton(QStringLiteral("Ingresar"));
    m_submit->setDefault(true);
    // A child of the button but in no layout, so setBusy() places it by hand.
    m_spinner = new BusySpinner(18, 2, m_submit);
    m_spinner->hide();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_submit);
    content()->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_submit, &QPushButton::clicked, this, &DevToolsPasswordDialog::submit);
    // Enter can arrive here and through the default button; m_busy keeps a second check from
    // starting beside the first.
    connect(m_field, &QLineEdit::returnPressed, this, &DevToolsPasswordDialog::submit);
    // Focus is set once the event loop runs again; with m_field as context the call is dropped if
    // the field is gone by then.
    QTimer::singleShot(0, m_field, [f = m_field] { f->setFocus(); });
}

QString DevToolsPasswordDialog::errorText() const {
    // isHidden() reflects the explicit hide, so the answer holds even while the dialog itself is
    // not on screen.
    return m_error->isHidden() ? QString() : m_error->text();
}

void DevToolsPasswordDialog::updateRevealIcon() {
    // Icon and tooltip name what a click would do, not the present state, so this must run after
    // each change of echo mode.
    const bool hidden = m_field->echoMode() == QLineEdit::Password;
    m_reveal->setIcon(materialIcon(hidden ? QStringLiteral("visibility") : QStringLiteral("visibility_off"),
                                   palette().color(QPalette::PlaceholderText), 20));
    m_reveal->setToolTip(hidden ? QStringLiteral("Mostrar") : QStringLiteral("Ocultar"));
}

void DevToolsPasswordDialog::setError(const QString& text) {
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

void DevToolsPasswordDialog::setBusy(bool busy) {
    m_busy = busy;
    m_field->setEnabled(!busy);
    m_cancel->setEnabled(!busy);
    m_submit->setEnabled(!busy);
    m_submit->setText(busy ? QString() : QStringLiteral("Ingresar"));
    // Centres the 18-pixel spinner for the button's present size: at 100 by 36 it goes to 41, 9.
    m_spinner->move((m_submit->width() - 18) / 2, (m_submit->height() - 18) / 2);
    m_spinner->setVisible(busy);
}

void DevToolsPasswordDialog::submit() {
    if (m_busy) return;
    // As typed: blanks are part of the password.
    const QString password = m_field->text();
    if (password.isEmpty()) {
        setError(QStringLiteral("Ingresa la contraseña"));
        return;
    }
    // Locked before the start, because check() unlocks again on failure and may get there without
    // waiting.
    setBusy(true);
    setError({});
    startDetached(check(QPointer<DevToolsPasswordDialog>(this), password));
}

QCoro::Task<void> DevToolsPasswordDialog::check(QPointer<DevToolsPasswordDialog> self, QString password) {
    // Fetched while self still exists; after the await the dialog may be gone.
    Container* container = &self->m_container;
    QString error;
    bool valid = false;
    try {
        auto task = container->read(devToolsDatasourceProvider).verifyPassword(password);
        valid = co_await task;
    } catch (const api::GrpcError& e) {
        // Without a message the number stands in, for example "Error de conexión: 14".
        error = QStringLiteral("Error de conexión: ") + (e.message().isEmpty() ? QString::number(e.code()) : e.message());
    } catch (const std::exception& e) {
        error = QStringLiteral("Error: ") + QString::fromStdString(e.what());
    }
    // Closed meanwhile: nothing changes, even for a valid password.
    if (!self || !self->isVisible()) co_return;
    if (error.isEmpty() && valid) {
        // The shared state and the flag that showDevToolsPasswordDialog() reads are both set
        // before accept() lets that function go on.
        container->read(devToolsUnlockedProvider).setUnlocked(true);
        self->m_unlocked = true;
        self->accept();
        co_return;
    }
    self->setBusy(false);
    self->setError(error.isEmpty() ? QStringLiteral("Contraseña incorrecta") : error);
}

QCoro::Task<void> showDevToolsPasswordDialog(Container* container, QWidget* context) {
    // Without a context the dialog has no parent, and no snack bar follows.
    QWidget* window = context ? context->window() : nullptr;
    QPointer<DevToolsPasswordDialog> dialog = new DevToolsPasswordDialog(*container, window);
    QPointer<QWidget> host(window);
    auto shown = showUntilClosed(QPointer<QDialog>(dialog.data()));
    co_await shown;
    // Read before the delete; a dialog already destroyed counts as not unlocked.
    const bool unlocked = dialog && dialog->unlocked();
    delete dialog.data();
    if (unlocked && host) {
        // Looked up by name, so a bar that a page owns under the same window isn't taken by
        // mistake.
        auto* bar = host->findChild<SnackBar*>(QStringLiteral("devToolsSnackBar"));
        if (!bar) {
            bar = new SnackBar(host);
            bar->setObjectName(QStringLiteral("devToolsSnackBar"));
        }
        bar->showMessage(QStringLiteral("Dev Tools desbloqueadas"), false, 4000);
    }
}

}  // namespace palvenor::devtools

/*
 * Builds a padded dialog panel and, on top of it, a yes/no question with two buttons wired to
 * accept and reject. The static ask() creates the question, waits for it to close, reads its
 * result and deletes it, so its callers handle only a bool.
 */
#include "core/widgets/shared/confirm_dialog.h"

#include "core/theme/app_theme.h"
#include "core/widgets/shared/bottom_sheet.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace palvenor {

CappedDialog::CappedDialog(QWidget* parent, int maxWidth)
    : ScrimDialog(parent, Placement::Centered, maxWidth, true), m_content(new QVBoxLayout(panel())) {
    m_content->setContentsMargins(24, 24, 24, 20);
    m_content->setSpacing(12);
}

ConfirmDialog::ConfirmDialog(QWidget* parent, const QString& title, const QString& message,
                             const QString& confirmLabel, bool destructive)
    : CappedDialog(parent, 420) {
    auto* heading = new QLabel(title, panel());
    heading->setObjectName(QStringLiteral("confirmTitle"));
    heading->setProperty("pvRole", QStringLiteral("pageTitle"));
    heading->setWordWrap(true);
    content()->addWidget(heading);
    m_message = new QLabel(message, panel());
    m_message->setWordWrap(true);
    m_message->setProperty("pvRole", QStringLiteral("muted"));
    content()->addWidget(m_message);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancelar"), panel());
    m_cancel->setProperty("variant", QStringLiteral("text"));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would press one
    // of them. Both are switched off here, so Enter has a default button only in the
    // non-destructive case below.
    m_cancel->setAutoDefault(false);
    m_confirm = new QPushButton(confirmLabel, panel());
    m_confirm->setAutoDefault(false);
    if (destructive) {
        // Nothing destructive on Enter: the focus starts on "Cancelar".
        m_confirm->setProperty("variant", QStringLiteral("danger"));
    } else {
        m_confirm->setDefault(true);
    }
    row->addWidget(m_cancel);
    row->addWidget(m_confirm);
    content()->addSpacing(8);
    content()->addLayout(row);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
    // Comes after both buttons are in the layout; the focus would otherwise be left to the tab
    // order.
    if (destructive) m_cancel->setFocus();
}

QString ConfirmDialog::messageText() const { return m_message->text(); }

QCoro::Task<bool> ConfirmDialog::ask(QWidget* parent, QString title, QString message, QString confirmLabel,
                                     bool destructive) {
    QPointer<QDialog> dialog = new ConfirmDialog(parent, title, message, confirmLabel, destructive);
    co_await showUntilClosed(dialog);
    // A dialog destroyed while waiting, for instance along with its parent, leaves the pointer
    // null and counts as no.
    const bool yes = dialog && dialog->result() == QDialog::Accepted;
    // This may be running inside the dialog's own finished signal, so the deletion is left to the
    // event loop.
    if (dialog) dialog->deleteLater();
    co_return yes;
}

}  // namespace palvenor

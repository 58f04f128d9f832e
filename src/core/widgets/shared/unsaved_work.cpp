/*
 * Finds out whether closing a form would lose work, and asks the person before it does. The checks
 * look through the widgets below a root: first for text fields with typed changes, then for forms
 * that report changes themselves. Making the question is kept apart from awaiting its answer, so a
 * caller can adjust the dialog in between; askDiscardChanges joins the two steps.
 */
#include "core/widgets/shared/unsaved_work.h"

#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/search_text_field.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>

namespace palvenor {

bool holdsTypedText(const QWidget* root) {
    if (!root) return false;
    // isModified is set by typing only: what the program filled in is no one's work.
    for (const QLineEdit* edit : root->findChildren<QLineEdit*>()) {
        if (qobject_cast<const SearchTextField*>(edit)) continue;
        if (edit->isModified() && !edit->isReadOnly()) return true;
    }
    // QPlainTextEdit does not derive from QTextEdit, so each needs its own search; both keep the
    // modified flag on their document.
    for (const QPlainTextEdit* edit : root->findChildren<QPlainTextEdit*>()) {
        if (edit->document()->isModified() && !edit->isReadOnly()) return true;
    }
    for (const QTextEdit* edit : root->findChildren<QTextEdit*>()) {
        if (edit->document()->isModified() && !edit->isReadOnly()) return true;
    }
    return false;
}

bool holdsUnsavedWork(const QWidget* root) {
    if (!root) return false;
    if (holdsTypedText(root)) return true;
    for (const QWidget* w : root->findChildren<QWidget*>()) {
        // UnsavedWork is not a QObject, so findChildren cannot look for it; dynamic_cast crosses
        // over from each widget instead.
        if (const auto* form = dynamic_cast<const UnsavedWork*>(w); form && form->hasUnsavedWork()) return true;
    }
    return false;
}

ConfirmDialog* makeDiscardQuestion(QWidget* context, const QString& message, const QString& objectName) {
    auto* question =
        new ConfirmDialog(context, QStringLiteral("Descartar cambios"),
                          message.isEmpty() ? QStringLiteral("Hay cambios sin guardar. ¿Cerrar sin guardarlos?") : message,
                          QStringLiteral("Descartar"), true);
    question->setObjectName(objectName.isEmpty() ? QStringLiteral("discardChangesDialog") : objectName);
    question->cancelButton()->setText(QStringLiteral("Seguir editando"));
    return question;
}

QCoro::Task<bool> answerOf(QPointer<ConfirmDialog> question) {
    co_await showUntilClosed(QPointer<QDialog>(question.data()));
    // The pointer is null if the dialog was destroyed during the wait, for instance with its
    // parent; that counts as keeping the changes.
    const bool discard = question && question->result() == QDialog::Accepted;
    if (question) question->deleteLater();
    co_return discard;
}

QCoro::Task<bool> askDiscardChanges(QWidget* context, QString message, QString objectName) {
    return answerOf(QPointer<ConfirmDialog>(makeDiscardQuestion(context, message, objectName)));
}

}  // namespace palvenor

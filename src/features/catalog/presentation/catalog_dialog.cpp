/*
 * Guards a dialog against being closed over unsaved work. A rejection closes at once when nothing
 * is unsaved; otherwise it starts a detached question, and the dialog closes only if that is
 * accepted.
 */
#include "features/catalog/presentation/catalog_dialog.h"

#include "core/async/tasks.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/unsaved_work.h"

#include <QPushButton>

namespace palvenor {

bool CatalogDialog::holdsUnsavedWork() const {
    if (holdsTypedText()) return true;
    // The search covers nested widgets too, so a form deep inside the page is found.
    for (const QWidget* w : panel()->findChildren<QWidget*>()) {
        if (const auto* form = dynamic_cast<const UnsavedWork*>(w); form && form->hasUnsavedWork()) return true;
    }
    return false;
}

void CatalogDialog::reject() {
    // While a question is open, a second Escape must not stack another.
    if (m_question) return;
    if (!holdsUnsavedWork()) {
        ScrimDialog::reject();
        return;
    }
    startDetached(askBeforeDiscarding(QPointer<CatalogDialog>(this)));
}

// Static with a guarded pointer, because the dialog may be destroyed while the question waits.
QCoro::Task<void> CatalogDialog::askBeforeDiscarding(QPointer<CatalogDialog> self) {
    QPointer<ConfirmDialog> question =
        new ConfirmDialog(self, QStringLiteral("Descartar cambios"),
                          QStringLiteral("Hay cambios sin guardar. ¿Cerrar sin guardarlos?"), QStringLiteral("Descartar"),
                          true);
    question->setObjectName(QStringLiteral("discardChangesDialog"));
    question->cancelButton()->setText(QStringLiteral("Seguir editando"));
    self->m_question = question.data();
    auto showing = showUntilClosed(QPointer<QDialog>(question.data()));
    co_await showing;
    // A question that was destroyed meanwhile counts as "keep editing".
    const bool discard = question && question->result() == QDialog::Accepted;
    if (question) question->deleteLater();
    if (!self) co_return;
    self->m_question = nullptr;
    // The base is called directly, as this class's own reject would find the same unsaved work and
    // ask again.
    if (discard) self->ScrimDialog::reject();
}

}  // namespace palvenor

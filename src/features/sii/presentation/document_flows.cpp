/*
 * Runs a document dialog and then its preview as one coroutine, so the page that starts it awaits
 * a single task. Both entry points only choose the dialog through a flag. The organisation is read
 * once at the start, and the draft the first dialog yields is what the preview receives.
 */
#include "features/sii/presentation/document_flows.h"

#include "core/providers/container.h"
#include "features/auth/domain/session_notifier.h"
#include "features/sii/presentation/credit_note_dialog.h"
#include "features/sii/presentation/factura_preview_dialog.h"
#include "features/sii/presentation/manual_invoice_dialog.h"

namespace palvenor {

namespace {

QString documentFlowOrgId(Container& container) {
    const auto session = container.read(sessionProvider).session();
    return session ? session->orgId() : QString();
}

// Takes the container as a pointer and the page as a QPointer by value, so the coroutine frame
// holds its own copies across each wait.
QCoro::Task<std::optional<QString>> runDocumentFlow(Container* container, QPointer<QWidget> page, bool creditNote) {
    const QString orgId = documentFlowOrgId(*container);
    if (orgId.isEmpty()) co_return QStringLiteral("Sesión no disponible.");
    if (!page) co_return std::nullopt;
    std::optional<FacturaDraft> draft;
    if (creditNote) {
        auto asking = showCreditNoteModal(*container, page, orgId);
        draft = co_await asking;
    } else {
        auto asking = showManualInvoiceModal(*container, page, orgId);
        draft = co_await asking;
    }
    // The page may be destroyed or hidden while the first dialog is open, so it is tested again
    // here.
    if (!draft || !page || !page->isVisible()) co_return std::nullopt;
    auto preview = showFacturaPreviewModal(*container, page, *draft);
    co_await preview;
    co_return std::nullopt;
}

}  // namespace

QCoro::Task<std::optional<QString>> openCreditNoteFlow(Container& container, QPointer<QWidget> page) {
    return runDocumentFlow(&container, std::move(page), true);
}

QCoro::Task<std::optional<QString>> openManualInvoiceFlow(Container& container, QPointer<QWidget> page) {
    return runDocumentFlow(&container, std::move(page), false);
}

}  // namespace palvenor

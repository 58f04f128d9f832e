#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

namespace palvenor {

class Container;

// What the selling page's actions menu calls for documents without a sale: the credit-note or
// manual-invoice dialog and, with the document it prepared, the preview that issues it. Each
// completes when the last dialog closes and answers the message the page shows in red, or none
// ("Sesión no disponible." without a signed-in organisation). Nothing is shown after the page
// has gone.
QCoro::Task<std::optional<QString>> openCreditNoteFlow(Container& container, QPointer<QWidget> page);
QCoro::Task<std::optional<QString>> openManualInvoiceFlow(Container& container, QPointer<QWidget> page);

}  // namespace palvenor

/*
 * Shows a warning chip while there are unseen folio conflicts or reissued boletas, and walks the
 * cashier through them on a click. Two live queries fill m_conflicts and m_reissues; either result
 * runs refresh(), which rewrites the tooltip and label, and an empty label hides the chip. A click
 * starts explain(), a coroutine that shows the same text as the tooltip, prints the reissued
 * boletas and then marks both lists seen. It can outlive the widget, so it holds a QPointer and
 * takes what it needs before its first wait.
 */
#include "features/pos/presentation/widgets/folio_conflict_chip.h"

#include "core/async/tasks.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "database/app_database.h"
#include "database/daos/dte_folio_conflicts_dao.h"
#include "database/database_provider.h"
#include "features/sii/data/services/dte_folio_conflicts.h"
#include "core/diagnostics/app_logger.h"
#include "hardware/printer/services/sale_print_services.h"

#include <QMouseEvent>
#include <QSet>

namespace palvenor {

FolioConflictChip::FolioConflictChip(Container& container, QWidget* parent)
    : PosWarningChip(QStringLiteral("report"), QString(), parent), m_container(container) {
    setObjectName(QStringLiteral("posWarningChip"));
    setCursor(Qt::PointingHandCursor);
    AppDatabase& db = container.read(appDatabaseProvider);
    m_query = db.dao<DteFolioConflictsDao>().watchUnseen();
    m_query->onResult(this, [this](const QList<DteFolioConflict>& conflicts) {
        m_conflicts = conflicts;
        refresh();
    });
    m_reissueQuery = db.dao<DteReportLogDao>().watchUnseen();
    m_reissueQuery->onResult(this, [this](const QList<BoletaReissue>& reissues) {
        m_reissues = reissues;
        refresh();
    });
}

FolioConflictChip::~FolioConflictChip() = default;

// Either list alone keeps the chip up. No conflicts and one reissue still read "Folio en
// conflicto"; three conflicts read "3 folios en conflicto", whatever the number of reissues.
void FolioConflictChip::refresh() {
    setToolTip(message());
    const int count = int(m_conflicts.size());
    setLabel(count == 0 && m_reissues.isEmpty() ? QString()
             : count <= 1                       ? QStringLiteral("Folio en conflicto")
                                                : QStringLiteral("%1 folios en conflicto").arg(count));
}

QString FolioConflictChip::message() const {
    QStringList paragraphs;
    QSet<QString> told;
    for (const DteFolioConflict& c : m_conflicts) {
        QString text = folioConflictText(c);
        for (const BoletaReissue& r : m_reissues) {
            // documentId is compared with a sale id only for code 39. With such a conflict on sale
            // A and reissues of A and B, the first paragraph joins the conflict and A's reissue,
            // and B gets its own below.
            if (c.dteCode != 39 || r.saleLocalId != c.documentId) continue;
            text += QLatin1Char(' ') + boletaReissueText(r);
            told.insert(r.saleLocalId);
        }
        paragraphs << text;
    }
    for (const BoletaReissue& r : m_reissues) {
        if (!told.contains(r.saleLocalId)) paragraphs << boletaReissueText(r);
    }
    return paragraphs.join(QStringLiteral("\n\n"));
}

void FolioConflictChip::mouseReleaseEvent(QMouseEvent* event) {
    PosWarningChip::mouseReleaseEvent(event);
    // A release outside the chip cancels the click, as on a button.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    // m_asking stops a second dialog while the first waits for its answer.
    if ((m_conflicts.isEmpty() && m_reissues.isEmpty()) || m_asking) return;
    startDetached(explain(QPointer<FolioConflictChip>(this)));
}

QCoro::Task<void> FolioConflictChip::explain(QPointer<FolioConflictChip> self) {
    self->m_asking = true;
    Container* container = &self->m_container;
    // The boletas issued again and signed already: the customer needs the new ticket.
    QStringList reissued;
    // Collected before the dialog opens, since the live query may replace m_reissues meanwhile.
    // Entries without a newFolio are told in the text but not printed.
    for (const BoletaReissue& r : self->m_reissues) {
        if (r.newFolio) reissued << r.saleLocalId;
    }
    auto asking = ConfirmDialog::ask(self, QStringLiteral("Folios en conflicto"), self->message(),
                                     reissued.isEmpty() ? QStringLiteral("Entendido")
                                                        : QStringLiteral("Imprimir boletas nuevas"));
    const bool read = co_await asking;
    // The chip may have been destroyed while the dialog was open; the printing below goes on
    // without it.
    if (self) self->m_asking = false;
    if (!read) co_return;
    int unprinted = 0;
    for (const QString& sale : reissued) {
        auto printing = container->read(boletaPrintServiceProvider).printForSale(sale);
        const PrintOutcome outcome = co_await printing;
        // One failure does not stop the loop, so the remaining boletas still get their try.
        if (outcome != PrintOutcome::printed) {
            ++unprinted;
            AppLogger::warn(QStringLiteral("dte"), QStringLiteral("boleta emitida de nuevo de la venta %1 sin imprimir")
                                                       .arg(sale));
        }
    }
    if (unprinted > 0) {
        // Kept unread: the chip stays until the new boletas reach the customer.
        if (!self) co_return;
        auto telling = ConfirmDialog::ask(self, QStringLiteral("Boletas sin imprimir"),
                                          QStringLiteral("No se pudo imprimir %1 de las boletas nuevas. Revisa la "
                                                         "impresora y vuelve a intentarlo desde este aviso.")
                                              .arg(unprinted),
                                          QStringLiteral("Entendido"));
        co_await telling;
        co_return;
    }
    // Reached only when nothing was left unprinted, or there was nothing to print. The conflicts
    // and the reissues are marked separately because each has its own table access and its own
    // watch.
    AppDatabase& db = container->read(appDatabaseProvider);
    auto marking = db.dao<DteFolioConflictsDao>().markAllSeen();
    co_await marking;
    auto reissuesRead = db.dao<DteReportLogDao>().markAllSeen();
    co_await reissuesRead;
}

}  // namespace palvenor

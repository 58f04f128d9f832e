/*
 * Records that the server already holds another document on a folio signed here, and words that
 * event for the log, the document row and the person. Both refusal coroutines build a
 * DteFolioConflict stamped with the current time and hand it, with the row's error text, to
 * DteReportLogDao; the boleta one also learns from the answer whether its sale goes out again. The
 * text functions after them work from their arguments alone.
 */
#include "features/sii/data/services/dte_folio_conflicts.h"

#include "core/diagnostics/app_logger.h"
#include "database/app_database.h"
#include "database/daos/dte_folio_conflicts_dao.h"
#include "database/database_provider.h"
#include "features/sii/domain/document_drafts.h"
#include "core/utils/price_formatter.h"

#include <QDateTime>

namespace palvenor {

// The strings are taken by value because the coroutine still reads them after its suspension, when
// a caller's temporaries may be gone. The container is a reference and has to outlive the call.
QCoro::Task<bool> refuseBoletaOnConflict(Container& c, QString environment, qint64 folio, QString saleLocalId) {
    constexpr int kBoleta = 39;
    auto reissuing = c.read(appDatabaseProvider)
                         .dao<DteReportLogDao>()
                         .reissueRefusedBoleta(DteFolioConflict{kBoleta, environment, folio, saleLocalId, QString(),
                                                                QDateTime::currentDateTime(), false},
                                               folioConflictError(kBoleta, folio));
    const bool reissued = co_await reissuing;
    // Logged after the database answered, since the end of the sentence depends on the reissued
    // flag.
    AppLogger::error(QStringLiteral("dte"),
                     QStringLiteral("folio %1 del DTE 39 (%2) ya usado por otro documento según el servidor; el bloque "
                                    "que lo contiene deja de usarse y la venta %3 %4")
                         .arg(folio)
                         .arg(environment, saleLocalId,
                              reissued ? QStringLiteral("se emite de nuevo con otro folio")
                                       : QStringLiteral("ya se había emitido de nuevo: queda rechazada")));
    co_return reissued;
}

QCoro::Task<void> refuseInvoiceOnConflict(Container& c, int dteCode, QString environment, qint64 folio,
                                          QString documentId, QString serverMessage) {
    // Logged before the database step, so the conflict leaves a trace even if storing it throws.
    // The last three texts go in through one arg call, which keeps a "%1" inside the server's
    // message from being taken for a placeholder.
    AppLogger::error(QStringLiteral("dte"),
                     QStringLiteral("folio %1 del DTE %2 (%3) ya usado por otro documento según el servidor; el "
                                    "documento %4 queda rechazado y el bloque que lo contiene deja de usarse%5")
                         .arg(folio)
                         .arg(dteCode)
                         .arg(environment, documentId,
                              serverMessage.isEmpty() ? QString() : QStringLiteral(" (") + serverMessage + u')'));
    auto keeping = c.read(appDatabaseProvider)
                       .dao<DteReportLogDao>()
                       .keepInvoiceRefused(DteFolioConflict{dteCode, environment, folio, documentId, serverMessage,
                                                            QDateTime::currentDateTime(), false},
                                           folioConflictError(dteCode, folio));
    co_await keeping;
}

// Without a valid soldAt the sentence leaves the hour out. Without newFolio no new boleta exists
// yet, so the text announces one instead of asking to print it.
QString boletaReissueText(const BoletaReissue& r) {
    const QString sale = r.soldAt.isValid()
                             ? QStringLiteral("La venta de %1 de las %2")
                                   .arg(formatCLP(r.totalCents), r.soldAt.toLocalTime().toString(QStringLiteral("HH:mm")))
                             : QStringLiteral("La venta de %1").arg(formatCLP(r.totalCents));
    if (!r.newFolio) {
        return sale + QStringLiteral(" tenía la boleta folio %1, que el servidor rechazó: se emite de nuevo con otro "
                                     "folio en cuanto haya folios disponibles.")
                          .arg(r.oldFolio);
    }
    return sale + QStringLiteral(" tenía la boleta folio %1, que el servidor rechazó: se emitió de nuevo con el folio "
                                 "%2. Imprime la boleta nueva para el cliente.")
                      .arg(r.oldFolio)
                      .arg(*r.newFolio);
}

QString folioConflictText(const DteFolioConflict& conflict) {
    return QStringLiteral("El folio %1 de %2 ya lo usó otro documento según el servidor: dos documentos quedaron con "
                          "el mismo número. Este terminal dejó de usar ese bloque de folios y sigue con otro. "
                          "Avisa a soporte para revisar el documento firmado con ese folio.")
        .arg(conflict.folio)
        .arg(dteLookupLabel(int(conflict.dteCode)));
}

// The placeholders take the folio first and the code second, the reverse of the parameters: (39,
// 120) reads "folio 120 del DTE 39".
QString folioConflictError(int dteCode, qint64 folio) {
    return QStringLiteral("El servidor ya tiene otro documento con el folio %1 del DTE %2: no se reporta.")
        .arg(folio)
        .arg(dteCode);
}

}  // namespace palvenor

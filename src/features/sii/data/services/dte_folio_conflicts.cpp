#include "features/sii/data/services/dte_folio_conflicts.h"

#include "core/diagnostics/app_logger.h"
#include "database/app_database.h"
#include "database/daos/dte_folio_conflicts_dao.h"
#include "database/database_provider.h"
#include "features/sii/domain/document_drafts.h"

#include <QDateTime>

namespace palvenor {

QCoro::Task<void> recordFolioConflict(Container& c, int dteCode, QString environment, qint64 folio,
                                      QString documentId, QString serverMessage) {
    AppLogger::error(QStringLiteral("dte"),
                     QStringLiteral("folio %1 del DTE %2 (%3) ya usado por otro documento según el servidor; el "
                                    "documento %4 queda sin reportar y el bloque que lo contiene deja de usarse%5")
                         .arg(folio)
                         .arg(dteCode)
                         .arg(environment, documentId,
                              serverMessage.isEmpty() ? QString() : QStringLiteral(" (") + serverMessage + u')'));
    auto recording = c.read(appDatabaseProvider)
                         .dao<DteFolioConflictsDao>()
                         .record(DteFolioConflict{dteCode, environment, folio, documentId, serverMessage,
                                                  QDateTime::currentDateTime(), false});
    co_await recording;
}

QString folioConflictText(const DteFolioConflict& conflict) {
    return QStringLiteral("El folio %1 de %2 ya lo usó otro documento según el servidor: dos documentos quedaron con "
                          "el mismo número. Este terminal dejó de usar ese bloque de folios y sigue con otro. "
                          "Avisa a soporte para revisar el documento firmado con ese folio.")
        .arg(conflict.folio)
        .arg(dteLookupLabel(int(conflict.dteCode)));
}

QString folioConflictError(int dteCode, qint64 folio) {
    return QStringLiteral("El servidor ya tiene otro documento con el folio %1 del DTE %2: no se reporta.")
        .arg(folio)
        .arg(dteCode);
}

}  // namespace palvenor

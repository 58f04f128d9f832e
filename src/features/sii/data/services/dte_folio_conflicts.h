#pragma once

#include "core/providers/container.h"
#include "database/daos/dte_report_log_dao.h"
#include "database/tables/dte_folio_conflicts_table.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace palvenor {

// The server answered that another document already used a folio this terminal signed with (a
// consumption report counted as duplicate, an upload refused as a conflict), for a document it was
// sent for the first time. The block holding that folio gives out no more folios (the next document
// takes one from another block, leased when needed), the log says which folio and document, and
// the conflict is kept for the person to read on the selling page (FolioConflictChip).
//
// For a boleta, in one step with what follows for its sale: issued again on a fresh folio
// (true), or, when it was issued again once already, kept as refused (false).
QCoro::Task<bool> refuseBoletaOnConflict(Container& c, QString environment, qint64 folio, QString saleLocalId);

// For a factura or credit note: kept as refused, never uploaded again.
QCoro::Task<void> refuseInvoiceOnConflict(Container& c, int dteCode, QString environment, qint64 folio,
                                          QString documentId, QString serverMessage);

// One conflict as the person reads it.
QString folioConflictText(const DteFolioConflict& conflict);
// What the document row keeps as its last error.
QString folioConflictError(int dteCode, qint64 folio);
// A sale whose boleta was issued again: which sale, and the folio before and after.
QString boletaReissueText(const BoletaReissue& reissue);

}  // namespace palvenor

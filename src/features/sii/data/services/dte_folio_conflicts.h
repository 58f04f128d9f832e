#pragma once

#include "core/providers/container.h"
#include "database/tables/dte_folio_conflicts_table.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace palvenor {

// The server answered that another document already used a folio this terminal signed with (a
// consumption report counted as duplicate, an upload refused as a conflict). The block holding that
// folio gives out no more folios (the next document takes one from another block, leased when
// needed), the log says which folio and document, and the conflict is kept for the person to read
// on the selling page (FolioConflictChip).
QCoro::Task<void> recordFolioConflict(Container& c, int dteCode, QString environment, qint64 folio,
                                      QString documentId, QString serverMessage);

// One conflict as the person reads it.
QString folioConflictText(const DteFolioConflict& conflict);
// What the document row keeps as its last error.
QString folioConflictError(int dteCode, qint64 folio);

}  // namespace palvenor

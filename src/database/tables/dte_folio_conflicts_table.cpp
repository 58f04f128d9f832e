/*
 * Describes the dte_folio_conflicts table once for the whole program. Each SQL column name is
 * paired with the row member that holds the value and the companion member that can set it, and
 * callers get the finished description by reference.
 */
#include "database/tables/dte_folio_conflicts_table.h"

namespace palvenor {

using db::column;

const DteFolioConflictsTable& dteFolioConflictsTable() {
    // The closing list names three key columns, so folio 120 can have one row for each pair of
    // dte_code and environment. Defaults are SQL text: message needs its inner quotes to be an
    // empty string, while seen takes a bare 0, which is false.
    static const DteFolioConflictsTable table(
        QStringLiteral("dte_folio_conflicts"), QStringLiteral("DteFolioConflict"),
        QStringLiteral("DteFolioConflictsCompanion"),
        {
            column("dte_code", &DteFolioConflict::dteCode, &DteFolioConflictsCompanion::dteCode),
            column("environment", &DteFolioConflict::environment, &DteFolioConflictsCompanion::environment),
            column("folio", &DteFolioConflict::folio, &DteFolioConflictsCompanion::folio),
            column("document_id", &DteFolioConflict::documentId, &DteFolioConflictsCompanion::documentId),
            column("message", &DteFolioConflict::message, &DteFolioConflictsCompanion::message)
                .withDefault(QStringLiteral("''")),
            column("found_at", &DteFolioConflict::foundAt, &DteFolioConflictsCompanion::foundAt),
            column("seen", &DteFolioConflict::seen, &DteFolioConflictsCompanion::seen).withDefault(QStringLiteral("0")),
        },
        {QStringLiteral("dte_code"), QStringLiteral("environment"), QStringLiteral("folio")});
    return table;
}

}  // namespace palvenor

#pragma once

#include "database/table.h"

namespace palvenor {

// A folio this terminal signed a document with that the server says another document already used
// (two terminals on one block, a database brought back from a copy). The block that holds it is no
// longer used; the row says so until someone has read it.
// Table "dte_folio_conflicts": auxiliary, not one of AppDatabase::allTables(); DteFolioConflictsDao
// makes it on first use.
struct DteFolioConflict {
    qint64 dteCode = 0;
    QString environment{};
    qint64 folio = 0;
    QString documentId{};  // the sale's local id (a boleta) or the invoice row's id
    QString message{};     // what the server said, may be empty
    QDateTime foundAt{};
    bool seen = false;

    bool operator==(const DteFolioConflict&) const = default;
};

struct DteFolioConflictsCompanion {
    db::Value<qint64> dteCode{};
    db::Value<QString> environment{};
    db::Value<qint64> folio{};
    db::Value<QString> documentId{};
    db::Value<QString> message{};
    db::Value<QDateTime> foundAt{};
    db::Value<bool> seen{};
    db::Value<qint64> rowid{};  // never set by the program

    bool operator==(const DteFolioConflictsCompanion&) const = default;
};

using DteFolioConflictsTable = db::Table<DteFolioConflict, DteFolioConflictsCompanion>;
const DteFolioConflictsTable& dteFolioConflictsTable();

}  // namespace palvenor

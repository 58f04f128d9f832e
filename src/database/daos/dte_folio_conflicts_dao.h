#pragma once

#include "database/app_database.h"
#include "database/tables/dte_folio_conflicts_table.h"
#include "database/tables/sii_folio_leases_table.h"

#include <QList>

#include <memory>

namespace palvenor {

// Folios the server says another document already used, and the blocks this terminal stops using
// because of them (dte_folio_conflicts, made on first use).
class DteFolioConflictsDao {
public:
    explicit DteFolioConflictsDao(AppDatabase& db) : m_db(db) {}

    // In one transaction: the block of that code and environment holding the folio gives out no
    // more folios (its next folio moves past its end, which no restore moves back), and the
    // conflict is recorded unseen (again unseen when it was known).
    QCoro::Task<void> record(DteFolioConflict conflict);
    // The same inside a transaction of the caller's.
    static void recordIn(db::Db& db, const DteFolioConflict& conflict);
    // The conflicts nobody has read yet, oldest first; again after every change.
    std::unique_ptr<db::LiveQuery<QList<DteFolioConflict>>> watchUnseen();
    QCoro::Task<QList<DteFolioConflict>> unseen();
    // Every conflict read: it stays recorded, no longer shown.
    QCoro::Task<void> markAllSeen();

    // A block is retired once a folio of its range was in conflict: none of its folios signs
    // anything more, not even one a document already holds.
    static bool retired(db::Db& db, const SiiFolioLease& block);

private:
    AppDatabase& m_db;
};

}  // namespace palvenor

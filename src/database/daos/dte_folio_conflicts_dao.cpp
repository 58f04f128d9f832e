/*
 * Records folios whose documents met a conflict and takes the blocks they came from out of use.
 * recordIn does the work inside a transaction its caller already has, and record opens one for it.
 * Other code asks retired before reusing a held folio, while unseen, watchUnseen and markAllSeen
 * serve the display of conflicts.
 */
#include "database/daos/dte_folio_conflicts_dao.h"

#include "database/daos/sii_folio_dao.h"
#include "database/tables/sii_folio_leases_table.h"

namespace palvenor {

using namespace db;

namespace {

void ensureConflictsTable(Db& db) { db.execute(dteFolioConflictsTable().createSql(true)); }

Query unseenQuery() { return {.where = {eq("seen", false)}, .orderBy = {asc("found_at"), asc("folio")}}; }

// The read-only connection of a live query's re-run cannot make the table: a file without it has
// nothing to show.
QList<DteFolioConflict> unseenIn(Db& db) {
    if (!db.tableExists(dteFolioConflictsTable().name())) return {};
    return db.select(dteFolioConflictsTable(), unseenQuery());
}

}  // namespace

QCoro::Task<void> DteFolioConflictsDao::record(DteFolioConflict c) {
    return m_db.transaction([c = std::move(c)](Db& db) { recordIn(db, c); });
}

void DteFolioConflictsDao::recordIn(Db& db, const DteFolioConflict& c) {
    {
        ensureConflictsTable(db);
        // A block of 1 to 50 with next_num 12 goes to 51, past its end, and becomes inactive. The
        // conflict is recorded even when no block covers the folio.
        if (const auto block = SiiFolioDao::blockCovering(db, c.dteCode, c.environment, c.folio)) {
            // next_num only ever grows (a restore keeps the larger one): the block stays used up.
            db.update(siiFolioLeasesTable(),
                      SiiFolioLeasesCompanion{.nextNum = std::max(block->nextNum, block->leaseEnd + 1), .active = false},
                      {eq("id", block->id)});
        }
        // Removing first leaves one record per code, environment and folio; a conflict reported
        // again counts as unseen once more.
        db.remove(dteFolioConflictsTable(),
                  {eq("dte_code", c.dteCode), eq("environment", c.environment), eq("folio", c.folio)});
        db.insertRow(dteFolioConflictsTable(), DteFolioConflict{c.dteCode, c.environment, c.folio, c.documentId,
                                                                c.message, c.foundAt, false});
    }
}

bool DteFolioConflictsDao::retired(Db& db, const SiiFolioLease& block) {
    if (!db.tableExists(dteFolioConflictsTable().name())) return false;
    // One conflict retires the whole block: folio 30 rules out all of 1 to 50, whether or not it
    // has been seen.
    return db.count(dteFolioConflictsTable(),
                    {eq("dte_code", block.dteCode), eq("environment", block.environment),
                     rawCond(QStringLiteral("folio BETWEEN ? AND ?"), {block.leaseStart, block.leaseEnd})}) > 0;
}

std::unique_ptr<LiveQuery<QList<DteFolioConflict>>> DteFolioConflictsDao::watchUnseen() {
    return m_db.watch(QStringList{dteFolioConflictsTable().name()}, [](Db& db) { return unseenIn(db); });
}

QCoro::Task<QList<DteFolioConflict>> DteFolioConflictsDao::unseen() {
    return m_db.read([](Db& db) { return unseenIn(db); });
}

QCoro::Task<void> DteFolioConflictsDao::markAllSeen() {
    return m_db.run([](Db& db) {
        // The update would fail on a file that has no conflicts table yet.
        ensureConflictsTable(db);
        db.update(dteFolioConflictsTable(), DteFolioConflictsCompanion{.seen = true}, {eq("seen", false)});
    });
}

}  // namespace palvenor

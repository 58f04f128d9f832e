/*
 * Remembers which documents were sent with which folio, and which sales had a refused document put
 * aside so the sale could be signed again. A sender asks markSent before a send and calls
 * forgetSent when the server did not take the report. The two refusal methods record the folio
 * conflict and change the document's row in one transaction, so the retired block and the row's
 * new state are committed together. Writers make their table first, while the reads of reissues
 * take a missing table as having nothing to show.
 */
#include "database/daos/dte_report_log_dao.h"

#include "database/daos/dte_folio_conflicts_dao.h"
#include "database/tables/sii_dte_local_table.h"

namespace palvenor {

using namespace db;

namespace {

const QString kReportSendsTable = QStringLiteral("dte_report_sends");
const QString kReissuesTable = QStringLiteral("dte_boleta_reissues");

// The key spans all three columns, so the same document with another folio counts as a separate
// first send.
void ensureReportSendsTable(Db& db) {
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS dte_report_sends (dte_code INTEGER NOT NULL, "
                              "document_id TEXT NOT NULL, folio INTEGER NOT NULL, sent_at TEXT NOT NULL, "
                              "PRIMARY KEY (dte_code, document_id, folio))"));
}

// The sale id alone is the key, so a sale has at most one row here; reissueRefusedBoleta relies on
// that to put a sale back only once.
void ensureReissuesTable(Db& db) {
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS dte_boleta_reissues (sale_local_id TEXT NOT NULL PRIMARY "
                              "KEY, old_folio INTEGER NOT NULL, old_xml TEXT, created_at TEXT NOT NULL, "
                              "seen INTEGER NOT NULL DEFAULT 0)"));
}

// The read-only connection of a live query's re-run cannot make the table: a file without it has
// nothing to show.
QList<BoletaReissue> reissuesUnseenIn(Db& db) {
    QList<BoletaReissue> out;
    if (!db.tableExists(kReissuesTable)) return out;
    // The LEFT JOINs keep a reissue listed when its sale or document row is gone. The CASE gives a
    // folio only for an issued row, so while the sale waits to be signed new_folio is NULL and
    // newFolio stays unset.
    const auto rows = db.query(QStringLiteral(
        "SELECT r.sale_local_id AS sale, r.old_folio AS old_folio, r.seen AS seen, "
        "CASE WHEN d.status = 'issued' THEN d.folio END AS new_folio, "
        "COALESCE(s.total_cents, 0) AS total, COALESCE(s.sold_at, s.created_at) AS sold_at "
        "FROM dte_boleta_reissues r LEFT JOIN sii_dte_local d ON d.sale_local_id = r.sale_local_id "
        "LEFT JOIN local_sales s ON s.id = r.sale_local_id WHERE r.seen = 0 ORDER BY r.created_at, r.sale_local_id"));
    for (const SqlRow& r : rows) {
        BoletaReissue x;
        x.saleLocalId = r.text(u"sale");
        x.oldFolio = r.integer(u"old_folio");
        if (!r.isNull(u"new_folio")) x.newFolio = r.integer(u"new_folio");
        x.totalCents = r.integer(u"total");
        if (!r.isNull(u"sold_at")) x.soldAt = r.get<QDateTime>(u"sold_at");
        x.seen = r.integer(u"seen") != 0;
        out.append(x);
    }
    return out;
}

}  // namespace

QCoro::Task<bool> DteReportLogDao::markSent(qint64 dteCode, QString documentId, qint64 folio) {
    return m_db.transaction([dteCode, documentId = std::move(documentId), folio](Db& db) {
        ensureReportSendsTable(db);
        // Counted before the insert, since afterwards the answer would be true on every call. For
        // code 61, document "a" and folio 120 the first call gives false and a repeat gives true.
        const bool before = db.scalar<qint64>(QStringLiteral("SELECT COUNT(*) FROM dte_report_sends WHERE dte_code = ? "
                                                             "AND document_id = ? AND folio = ?"),
                                              {dteCode, documentId, folio})
                                .value_or(0) > 0;
        // A repeat keeps the first sent_at; a second insert would break the primary key.
        if (!before) {
            db.execute(QStringLiteral("INSERT INTO dte_report_sends (dte_code, document_id, folio, sent_at) "
                                      "VALUES (?, ?, ?, ?)"),
                       {dteCode, documentId, folio, toSql(QDateTime::currentDateTime())}, {kReportSendsTable});
        }
        return before;
    });
}

// With the row gone, the next markSent for the same three values returns false again. Forgetting a
// send that was never recorded deletes nothing and is no error.
QCoro::Task<void> DteReportLogDao::forgetSent(qint64 dteCode, QString documentId, qint64 folio) {
    return m_db.run([dteCode, documentId = std::move(documentId), folio](Db& db) {
        ensureReportSendsTable(db);
        db.execute(QStringLiteral("DELETE FROM dte_report_sends WHERE dte_code = ? AND document_id = ? AND folio = ?"),
                   {dteCode, documentId, folio}, {kReportSendsTable});
    });
}

QCoro::Task<bool> DteReportLogDao::reissueRefusedBoleta(DteFolioConflict conflict, QString lastError) {
    return m_db.transaction([conflict = std::move(conflict), lastError = std::move(lastError)](Db& db) {
        const QString& saleLocalId = conflict.documentId;
        const qint64 folio = conflict.folio;
        // Done before the branch, so the block is retired whether or not the sale can be issued
        // again.
        DteFolioConflictsDao::recordIn(db, conflict);
        ensureReissuesTable(db);
        const bool again = db.scalar<qint64>(QStringLiteral("SELECT COUNT(*) FROM dte_boleta_reissues WHERE "
                                                            "sale_local_id = ?"),
                                             {saleLocalId})
                               .value_or(0) > 0;
        // Second refusal of the same sale: only status and error change, so the row keeps its
        // folio and XML. Returning false is a normal end of the transaction, and the conflict
        // recorded above stays.
        if (again) {
            db.update(siiDteLocalTable(),
                      SiiDteLocalCompanion{.status = QString::fromLatin1(kRefused), .lastError = lastError},
                      {eq("sale_local_id", saleLocalId)});
            return false;
        }
        // Read before the update below clears dte_xml, or the refused document would be lost.
        const auto row = db.selectOne(siiDteLocalTable(), {.where = {eq("sale_local_id", saleLocalId)}});
        db.execute(QStringLiteral("INSERT INTO dte_boleta_reissues (sale_local_id, old_folio, old_xml, created_at, seen) "
                                  "VALUES (?, ?, ?, ?, 0)"),
                   {saleLocalId, folio, row.dteXml ? SqlValue(*row.dteXml) : SqlValue(),
                    toSql(QDateTime::currentDateTime())},
                   {kReissuesTable});
        // Fields set to std::nullopt are written as NULL, unlike fields left out, which keep their
        // column. Clearing reported lets the newly signed document be reported in its turn.
        db.update(siiDteLocalTable(),
                  SiiDteLocalCompanion{.folio = std::nullopt, .dteXml = std::nullopt,
                                       .status = QStringLiteral("pending"), .reported = false,
                                       .lastError = lastError},
                  {eq("sale_local_id", saleLocalId)});
        return true;
    });
}

QCoro::Task<void> DteReportLogDao::keepInvoiceRefused(DteFolioConflict conflict, QString lastError) {
    return m_db.transaction([conflict = std::move(conflict), lastError = std::move(lastError)](Db& db) {
        DteFolioConflictsDao::recordIn(db, conflict);
        // Only status and error change, so the refused document keeps its folio and XML. The
        // status also takes it out of ManualInvoicesDao::unreported.
        db.execute(QStringLiteral("UPDATE manual_invoices_local SET status = ?, last_error = ? WHERE id = ?"),
                   {QString::fromLatin1(kRefused), lastError, conflict.documentId},
                   {QStringLiteral("manual_invoices_local")});
    });
}

std::unique_ptr<LiveQuery<QList<BoletaReissue>>> DteReportLogDao::watchUnseen() {
    // The document table is watched too, because the new folio appears when that row becomes
    // issued, with no change to the reissue row.
    return m_db.watch(QStringList{kReissuesTable, siiDteLocalTable().name()}, [](Db& db) { return reissuesUnseenIn(db); });
}

QCoro::Task<QList<BoletaReissue>> DteReportLogDao::unseen() {
    return m_db.read([](Db& db) { return reissuesUnseenIn(db); });
}

QCoro::Task<void> DteReportLogDao::markAllSeen() {
    return m_db.run([](Db& db) {
        ensureReissuesTable(db);
        // Rows are flagged, not deleted: reissueRefusedBoleta still has to find them to know that
        // a sale had its second chance.
        db.execute(QStringLiteral("UPDATE dte_boleta_reissues SET seen = 1 WHERE seen = 0"), {}, {kReissuesTable});
    });
}

QCoro::Task<std::optional<QString>> DteReportLogDao::refusedXml(QString saleLocalId) {
    return m_db.read([saleLocalId = std::move(saleLocalId)](Db& db) -> std::optional<QString> {
        if (!db.tableExists(kReissuesTable)) return std::nullopt;
        // The outer optional is empty when there is no row, the inner one when old_xml is NULL;
        // both end as std::nullopt.
        return db.scalar<std::optional<QString>>(
                     QStringLiteral("SELECT old_xml FROM dte_boleta_reissues WHERE sale_local_id = ?"), {saleLocalId})
            .value_or(std::nullopt);
    });
}

}  // namespace palvenor

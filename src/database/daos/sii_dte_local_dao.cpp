/*
 * Tracks the signed document of each local sale from pending through issued to reported. A row
 * normally starts with insertPending and becomes issued in markIssued, which also accepts a sale
 * that has no row yet. sale_local_id is the conflict key that keeps it to one row per sale. The
 * status and the reported flag decide which work list, pending or unreported, a row appears in.
 */
#include "database/daos/sii_dte_local_dao.h"

#include <QDateTime>

namespace palvenor {

using namespace palvenor::db;

QCoro::Task<void> SiiDteLocalDao::insertPending(QString saleLocalId) {
    return m_db.run([saleLocalId = std::move(saleLocalId)](Db& db) { insertPending(db, saleLocalId); });
}

void SiiDteLocalDao::insertPending(Db& db, const QString& saleLocalId) {
    // OrIgnore makes a repeated call harmless: a row already issued is not turned back into a
    // pending one.
    db.insert(siiDteLocalTable(),
              SiiDteLocalCompanion{.saleLocalId = saleLocalId, .dteCode = kBoletaCode,
                                   .createdAt = QDateTime::currentDateTime()},
              InsertMode::OrIgnore);
}

QCoro::Task<void> SiiDteLocalDao::setError(QString saleLocalId, QString error) {
    return m_db.run([saleLocalId = std::move(saleLocalId), error = std::move(error)](Db& db) {
        // Only last_error is set, so a pending row stays in pending() after a failure and can be
        // tried again.
        db.update(siiDteLocalTable(), SiiDteLocalCompanion{.lastError = error}, {eq("sale_local_id", saleLocalId)});
    });
}

// Tries a single upsert first and reads the row back only when nothing was written. The
// transaction keeps the write, the check and the later flag update together.
QCoro::Task<void> SiiDteLocalDao::markIssued(Issued doc) {
    return m_db.transaction([doc = std::move(doc)](Db& db) {
        // One timestamp serves issued_at and created_at, so both hold the same value.
        const QDateTime now = QDateTime::currentDateTime();
        // Over a pending row or none; an issued row is left to the checks below.
        static const QString sql = QStringLiteral(
            "INSERT INTO sii_dte_local (sale_local_id, dte_code, folio, dte_xml, internal_code, status, reported, "
            "last_error, issued_at, created_at) VALUES (?, ?, ?, ?, ?, 'issued', ?, NULL, ?, ?) "
            "ON CONFLICT (sale_local_id) DO UPDATE SET dte_code = excluded.dte_code, folio = excluded.folio, "
            "dte_xml = excluded.dte_xml, internal_code = excluded.internal_code, status = excluded.status, "
            "reported = MAX(reported, excluded.reported), last_error = NULL, issued_at = excluded.issued_at, "
            "created_at = excluded.created_at "
            "WHERE status <> 'issued'");
        // The count is 0 only when the sale's row is already issued, since the WHERE clause then
        // skips the update. On a pending row, MAX keeps a reported flag that is already set: 1
        // stored and 0 given stays 1.
        const qint64 written = db.execute(sql,
                                          {doc.saleLocalId, doc.dteCode, doc.folio, doc.dteXml, doc.internalCode,
                                           toSql(doc.reported), toSql(now), toSql(now)},
                                          {siiDteLocalTable().name()});
        if (written > 0) return;
        const auto stored = db.selectOne(siiDteLocalTable(), {.where = {eq("sale_local_id", doc.saleLocalId)}});
        // Code and folio alone identify the document. With code 39 folio 100 stored, the same pair
        // passes and folio 101 throws. The XML is not compared, and the stored one stays.
        if (stored.dteCode != doc.dteCode || stored.folio != doc.folio) {
            throw DocumentAlreadyIssuedError(
                QStringLiteral("sii_dte_local: la venta %1 ya tiene el documento %2 folio %3 emitido")
                    .arg(doc.saleLocalId)
                    .arg(stored.dteCode)
                    .arg(stored.folio ? QString::number(*stored.folio) : QStringLiteral("-")));
        }
        // Raises the flag only; a false in doc leaves a stored true untouched.
        if (doc.reported && !stored.reported) {
            db.update(siiDteLocalTable(), SiiDteLocalCompanion{.reported = true},
                      {eq("sale_local_id", doc.saleLocalId)});
        }
    });
}

QCoro::Task<void> SiiDteLocalDao::markReported(QString saleLocalId) {
    return m_db.run([saleLocalId = std::move(saleLocalId)](Db& db) {
        // The status condition makes this a no-op for a sale that is still pending or has no row.
        db.update(siiDteLocalTable(), SiiDteLocalCompanion{.reported = true},
                  {eq("sale_local_id", saleLocalId), eq("status", kIssued)});
    });
}

QCoro::Task<QList<SiiDteLocalData>> SiiDteLocalDao::pending() {
    return m_db.select(siiDteLocalTable(), {.where = {eq("status", kPending)}});
}

QCoro::Task<QList<SiiDteLocalData>> SiiDteLocalDao::unreported() {
    // A row leaves this list once its reported flag is set, by markReported or by a repeated
    // markIssued with reported true.
    return m_db.select(siiDteLocalTable(), {.where = {eq("status", kIssued), eq("reported", false)}});
}

QCoro::Task<std::optional<SiiDteLocalData>> SiiDteLocalDao::get(QString saleLocalId) {
    return m_db.selectOptional(siiDteLocalTable(), {.where = {eq("sale_local_id", saleLocalId)}});
}

}  // namespace palvenor

/*
 * Stores manually made tax documents, one row per id, from pending to issued and reported, or to
 * voided. The status rules sit inside the SQL conditions, so a call that comes too late changes no
 * row instead of undoing a later state. Documents written with montoBruto set also get their id in
 * a side table, in the same transaction as the row itself. The lookups serve the senders, which
 * need pending and unreported rows, and the credit note search by referenced document.
 */
#include "database/daos/manual_invoices_dao.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace palvenor {

using namespace palvenor::db;

namespace {

// Bound by position, so the order must be that of kDocumentColumns. A new column has to be added
// in both places, with one more placeholder in each of the two inserts and a line in the update
// list of markIssued.
QList<SqlValue> documentValues(const ManualInvoicesDao::Document& d) {
    return {d.id,          d.orgId,   d.dteCode, d.environment, toSql(d.saleLocalId), d.receptorRut,
            d.receptorRazonSocial, d.giro, d.direccion, d.comuna, d.ciudad, d.fmaPago,
            d.detalleJson, d.referenciasJson, d.detalleProductIdsJson};
}

const QString kDocumentColumns = QStringLiteral(
    "id, org_id, dte_code, environment, sale_local_id, receptor_rut, receptor_razon_social, giro, direccion, "
    "comuna, ciudad, fma_pago, detalle_json, referencias_json, detalle_product_ids_json");

const QString kGrossTable = QStringLiteral("manual_invoices_gross");

void ensureGrossTable(Db& db) {
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS manual_invoices_gross (id TEXT NOT NULL PRIMARY KEY)"));
}

// The mark is only ever added: a document keeps the mode it was first written with.
void markGross(Db& db, const ManualInvoicesDao::Document& doc) {
    // No row means not gross, so nothing is stored for the other documents and the table is made
    // only when first needed.
    if (!doc.montoBruto) return;
    ensureGrossTable(db);
    db.execute(QStringLiteral("INSERT OR IGNORE INTO manual_invoices_gross (id) VALUES (?)"), {doc.id}, {kGrossTable});
}

}  // namespace

QCoro::Task<void> ManualInvoicesDao::insertPending(Document doc) {
    return m_db.transaction([doc = std::move(doc)](Db& db) { insertPending(db, doc); });
}

void ManualInvoicesDao::insertPending(Db& db, const Document& doc) {
    // An id already stored is left untouched and the statement reports 0 changed rows, so a
    // repeated call is harmless.
    const QString sql = QStringLiteral("INSERT OR IGNORE INTO manual_invoices_local (%1, folio) "
                                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL)")
                            .arg(kDocumentColumns);
    // Marked only when the row was really inserted; otherwise a repeat with montoBruto set would
    // change the mode of a document already stored.
    if (db.execute(sql, documentValues(doc), {manualInvoicesLocalTable().name()}) > 0) markGross(db, doc);
}

QCoro::Task<void> ManualInvoicesDao::setError(QString id, QString error) {
    return m_db.run([id = std::move(id), error = std::move(error)](Db& db) {
        // The status is left alone, so a pending document stays in pending() and can be tried
        // again.
        db.update(manualInvoicesLocalTable(), ManualInvoicesLocalCompanion{.lastError = error}, {eq("id", id)});
    });
}

QCoro::Task<void> ManualInvoicesDao::markIssued(Document doc, qint64 folio, QString dteXml, qint64 internalCode) {
    return m_db.transaction([doc = std::move(doc), folio, dteXml = std::move(dteXml), internalCode](Db& db) {
        // Over a pending row or none; an issued row is left to the check below.
        const QString sql = QStringLiteral(
            "INSERT INTO manual_invoices_local (%1, folio, dte_xml, internal_code, status, last_error, issued_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'issued', NULL, ?) "
            "ON CONFLICT (id) DO UPDATE SET org_id = excluded.org_id, dte_code = excluded.dte_code, "
            "environment = excluded.environment, sale_local_id = excluded.sale_local_id, folio = excluded.folio, "
            "receptor_rut = excluded.receptor_rut, receptor_razon_social = excluded.receptor_razon_social, "
            "giro = excluded.giro, direccion = excluded.direccion, comuna = excluded.comuna, "
            "ciudad = excluded.ciudad, fma_pago = excluded.fma_pago, detalle_json = excluded.detalle_json, "
            "referencias_json = excluded.referencias_json, "
            "detalle_product_ids_json = excluded.detalle_product_ids_json, dte_xml = excluded.dte_xml, "
            "internal_code = excluded.internal_code, status = excluded.status, last_error = NULL, "
            "issued_at = excluded.issued_at "
            "WHERE status <> 'issued'")
                                .arg(kDocumentColumns);
        QList<SqlValue> args = documentValues(doc);
        // These fill the placeholders after the 15 document values: folio, XML and internal code
        // are 16 to 18, and the issue time is 19. The status 'issued' and the NULL error are
        // literals in the SQL and take no argument.
        args << folio << dteXml << internalCode << toSql(QDateTime::currentDateTime());
        // Zero changed rows means the id exists and is already issued, because the WHERE of the
        // upsert turned the update down.
        if (db.execute(sql, args, {manualInvoicesLocalTable().name()}) > 0) {
            markGross(db, doc);
            return;
        }
        const auto stored = db.selectOne(manualInvoicesLocalTable(), {.where = {eq("id", doc.id)}});
        // Repeating the call with the same type and folio succeeds and keeps the XML, internal
        // code and issue time first stored. With type 33 and folio 50 stored, a call for 33 and 50
        // returns quietly, while 33 and 51 throws, so a document never silently changes its
        // number.
        if (stored.dteCode != doc.dteCode || stored.folio != folio) {
            throw DocumentAlreadyIssuedError(
                QStringLiteral("manual_invoices_local: el documento %1 ya está emitido con el tipo %2 folio %3")
                    .arg(doc.id)
                    .arg(stored.dteCode)
                    .arg(stored.folio ? QString::number(*stored.folio) : QStringLiteral("-")));
        }
    });
}

QCoro::Task<void> ManualInvoicesDao::markReported(QString id) {
    return m_db.run([id = std::move(id)](Db& db) {
        // The status condition makes this do nothing, without an error, for an id that is unknown
        // or not issued.
        db.update(manualInvoicesLocalTable(), ManualInvoicesLocalCompanion{.reported = true},
                  {eq("id", id), eq("status", kIssued)});
    });
}

QCoro::Task<std::optional<ManualInvoicesLocalData>> ManualInvoicesDao::voidPending(QString id) {
    return m_db.transaction([id = std::move(id)](Db& db) -> std::optional<ManualInvoicesLocalData> {
        // The pending check and the change are one statement, so a document issued in the meantime
        // is not voided.
        const qint64 changed = db.update(
            manualInvoicesLocalTable(),
            ManualInvoicesLocalCompanion{.status = QString::fromLatin1(kVoided),
                                         .lastError = QStringLiteral("Cancelado sin emitir.")},
            {eq("id", id), eq("status", kPending)});
        // Covers an unknown id as well as a document no longer pending; the caller cannot tell the
        // two apart from the result.
        if (changed == 0) return std::nullopt;
        // Read after the update, so the caller gets the row with its voided status and message.
        return db.selectOptional(manualInvoicesLocalTable(), {.where = {eq("id", id)}});
    });
}

QCoro::Task<QList<ManualInvoicesLocalData>> ManualInvoicesDao::pending() {
    return m_db.select(manualInvoicesLocalTable(), {.where = {eq("status", kPending)}});
}

QCoro::Task<QList<ManualInvoicesLocalData>> ManualInvoicesDao::unreported() {
    return m_db.select(manualInvoicesLocalTable(), {.where = {eq("status", kIssued), eq("reported", false)}});
}

QCoro::Task<std::optional<ManualInvoicesLocalData>> ManualInvoicesDao::getBySaleLocalId(QString saleLocalId) {
    return m_db.selectOptional(manualInvoicesLocalTable(), {.where = {eq("sale_local_id", saleLocalId)}});
}

QCoro::Task<std::optional<ManualInvoicesLocalData>> ManualInvoicesDao::getById(QString id) {
    return m_db.selectOptional(manualInvoicesLocalTable(), {.where = {eq("id", id)}});
}

// Goes through run and not read because the table may have to be created first. False is also the
// answer for an id that is not stored at all.
QCoro::Task<bool> ManualInvoicesDao::montoBruto(QString id) {
    return m_db.run([id = std::move(id)](Db& db) {
        ensureGrossTable(db);
        return db.scalar<qint64>(QStringLiteral("SELECT COUNT(*) FROM manual_invoices_gross WHERE id = ?"), {id})
                   .value_or(0) > 0;
    });
}

QCoro::Task<QList<ManualInvoicesLocalData>> ManualInvoicesDao::creditNotesFor(QString environment, int dteCode,
                                                                              qint64 folio) {
    return m_db.run([environment = std::move(environment), dteCode, folio](Db& db) {
        // The reference is inside the stored JSON; the few credit notes are filtered here.
        const QList<ManualInvoicesLocalData> notes = db.select(
            manualInvoicesLocalTable(),
            {.where = {eq("dte_code", 61), eq("environment", environment), ne("status", kVoided)},
             .orderBy = {asc("rowid")}});
        QList<ManualInvoicesLocalData> out;
        const QString code = QString::number(dteCode);
        for (const ManualInvoicesLocalData& n : notes) {
            // Text that is not a JSON array gives an empty array here, so such a note is skipped
            // without an error.
            const QJsonArray refs = QJsonDocument::fromJson(n.referenciasJson.toUtf8()).array();
            for (const QJsonValue& r : refs) {
                const QJsonObject o = r.toObject();
                // Both members are expected as JSON strings: toString gives an empty string for a
                // number, which does not match. The type is compared as text and the folio as a
                // number, so " 0120" matches folio 120.
                if (o.value(QStringLiteral("tpo_doc_ref")).toString().trimmed() == code &&
                    o.value(QStringLiteral("folio_ref")).toString().trimmed().toLongLong() == folio) {
                    out.append(n);
                    // A note that names the same document in two references is listed once.
                    break;
                }
            }
        }
        return out;
    });
}

QCoro::Task<std::optional<ManualInvoicesLocalData>> ManualInvoicesDao::getByInternalCode(qint64 internalCode) {
    return m_db.run([internalCode](Db& db) -> std::optional<ManualInvoicesLocalData> {
        // No order is given, so if several documents shared an internal code, which one comes back
        // is not fixed.
        const QList<ManualInvoicesLocalData> rows =
            db.select(manualInvoicesLocalTable(), {.where = {eq("internal_code", internalCode)}, .limit = 1});
        if (rows.isEmpty()) return std::nullopt;
        return rows.front();
    });
}

}  // namespace palvenor

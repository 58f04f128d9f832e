#pragma once

#include "database/app_database.h"
#include "database/daos/document_errors.h"
#include "database/tables/sii_dte_local_table.h"

#include <QList>
#include <QString>

#include <optional>

namespace palvenor {

// The outbox of the boletas signed on this terminal: one row per local sale, pending until
// signed, then issued until the server has been told of its folio (reported).
class SiiDteLocalDao {
public:
    explicit SiiDteLocalDao(AppDatabase& db) : m_db(db) {}

    // Status of a document.
    static constexpr char kPending[] = "pending";  // not yet signed
    static constexpr char kIssued[] = "issued";    // signed

    // A signed document.
    struct Issued {
        QString saleLocalId;
        qint64 dteCode = 39;
        qint64 folio = 0;
        QString dteXml;
        qint64 internalCode = 0;
        bool reported = false;
    };

    // A pending boleta (code 39) for the sale, created now; a sale that has a row keeps it as it is.
    QCoro::Task<void> insertPending(QString saleLocalId);
    // The same inside a transaction already open (the charge records it with the sale).
    static void insertPending(db::Db& db, const QString& saleLocalId);
    // Records the last failure on the sale's row; no row, nothing written.
    QCoro::Task<void> setError(QString saleLocalId, QString error);
    // Stores the signed document as issued (error cleared, issued and created now), over a
    // pending row or none. A row already issued is never replaced and its reported flag never
    // lowered: the same document again (same code and folio) only raises reported when asked;
    // another document fails with DocumentAlreadyIssuedError and changes nothing.
    QCoro::Task<void> markIssued(Issued doc);
    // Marks the sale's issued document reported. A pending row has nothing to report and is
    // left as it is.
    QCoro::Task<void> markReported(QString saleLocalId);
    // Rows still to be signed, in no particular order.
    QCoro::Task<QList<SiiDteLocalData>> pending();
    // Issued rows the server has not been told of, in no particular order.
    QCoro::Task<QList<SiiDteLocalData>> unreported();
    QCoro::Task<std::optional<SiiDteLocalData>> get(QString saleLocalId);

    static constexpr qint64 kBoletaCode = 39;

private:
    AppDatabase& m_db;
};

}  // namespace palvenor

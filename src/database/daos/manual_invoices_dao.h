#pragma once

#include "database/app_database.h"
#include "database/daos/document_errors.h"
#include "database/tables/manual_invoices_local_table.h"

#include <QList>
#include <QString>

#include <optional>

namespace palvenor {

// The outbox of the facturas and credit notes signed on this terminal: pending until signed,
// issued until the server accepts them (reported). The JSON texts are stored as given.
class ManualInvoicesDao {
public:
    explicit ManualInvoicesDao(AppDatabase& db) : m_db(db) {}

    // Status of a document.
    static constexpr char kPending[] = "pending";  // not yet signed
    static constexpr char kIssued[] = "issued";    // signed
    // Given up before it was signed (its dialog was cancelled after a failed attempt): never signed
    // later; a folio it holds stays with it, unused.
    static constexpr char kVoided[] = "voided";

    // Everything needed to sign a document again and to send it.
    struct Document {
        QString id;
        QString orgId;
        qint64 dteCode = 33;
        QString environment = QStringLiteral("production");
        std::optional<QString> saleLocalId;  // none for documents made without a sale
        QString receptorRut;
        QString receptorRazonSocial;
        QString giro;
        QString direccion;
        QString comuna;
        QString ciudad;
        qint64 fmaPago = 1;
        QString detalleJson = QStringLiteral("[]");
        QString referenciasJson = QStringLiteral("[]");
        QString detalleProductIdsJson = QStringLiteral("[]");
        // The line prices include the tax. Kept beside the row (table "manual_invoices_gross":
        // auxiliary, made on first use) so a retry signs the same document.
        bool montoBruto = false;
    };

    // A pending row with the document's values; an id that has a row keeps it as it is.
    QCoro::Task<void> insertPending(Document doc);
    // The same inside a transaction already open (the charge records a sale's factura with it).
    static void insertPending(db::Db& db, const Document& doc);
    // Records the last failure on the row; no row, nothing written.
    QCoro::Task<void> setError(QString id, QString error);
    // Stores the signed document as issued (all values rewritten, error cleared, issued now),
    // over a pending row or none; reported is kept (0 on a new row). A row already issued is
    // never replaced: the same document again (same code and folio) changes nothing, another
    // one fails with DocumentAlreadyIssuedError.
    QCoro::Task<void> markIssued(Document doc, qint64 folio, QString dteXml, qint64 internalCode);
    // A pending row voided (last error "Cancelado sin emitir."): the row as voided, or nothing when
    // no pending row has that id.
    QCoro::Task<std::optional<ManualInvoicesLocalData>> voidPending(QString id);
    // Marks the issued document reported. A pending row has nothing to report and is left as it is.
    QCoro::Task<void> markReported(QString id);
    // Rows still to be signed, in no particular order.
    QCoro::Task<QList<ManualInvoicesLocalData>> pending();
    // Issued rows the server has not accepted yet, in no particular order.
    QCoro::Task<QList<ManualInvoicesLocalData>> unreported();
    // The factura of a local sale, or nothing; more than one row for the sale raises
    // RowCountError rather than choosing one.
    QCoro::Task<std::optional<ManualInvoicesLocalData>> getBySaleLocalId(QString saleLocalId);
    // Whether the document's line prices include the tax (see Document::montoBruto).
    QCoro::Task<bool> montoBruto(QString id);
    // The credit notes (pending or issued, not voided) that refer to the document of that code and folio in
    // that environment, oldest first.
    QCoro::Task<QList<ManualInvoicesLocalData>> creditNotesFor(QString environment, int dteCode, qint64 folio);
    // The document stored under that id, or nothing.
    QCoro::Task<std::optional<ManualInvoicesLocalData>> getById(QString id);
    // The document of this terminal with that internal code, or nothing.
    QCoro::Task<std::optional<ManualInvoicesLocalData>> getByInternalCode(qint64 internalCode);

private:
    AppDatabase& m_db;
};

}  // namespace palvenor

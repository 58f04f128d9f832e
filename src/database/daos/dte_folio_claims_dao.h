#pragma once

#include "database/app_database.h"
#include "database/daos/sii_folio_dao.h"
#include "database/tables/manual_invoices_local_table.h"

#include <QString>

#include <optional>

namespace palvenor {

// A folio held by one document row: taken from a block and written on the row in the same
// transaction, so a failed signing keeps it for the next attempt instead of burning it.
struct ClaimedFolio {
    qint64 folio = 0;
    QString cafB64;
    QString environment;
    bool reused = false;  // the row already held it from an earlier attempt
    // A folio the row held whose block is no longer stored in this environment, or is retired
    // after a conflict: given up (never used for a document) and replaced by this claim's folio.
    std::optional<qint64> abandoned;
};

// Folio claims of the document outboxes (boletas in sii_dte_local, facturas and notes in
// manual_invoices_local) over the lease blocks of sii_folio_leases.
class DteFolioClaimsDao {
public:
    explicit DteFolioClaimsDao(AppDatabase& db) : m_db(db) {}

    // The sale's boleta folio: the one its row holds, else the next of the block in use, recorded
    // on the row (made pending when missing). Nothing when no block has folios; an issued row
    // fails with DocumentAlreadyIssuedError.
    QCoro::Task<std::optional<ClaimedFolio>> claimForBoleta(QString saleLocalId, QString environment);
    // The same for an invoice row that exists (insert it pending first). A row holding a folio
    // keeps it in the row's own environment; otherwise the folio comes from `environment`'s
    // blocks and the row takes that environment.
    QCoro::Task<std::optional<ClaimedFolio>> claimForInvoice(QString id, qint64 dteCode, QString environment);
    // A folio leased from the server for one invoice row: the block is stored with that folio
    // already taken and the row records it, in one transaction. A row that already holds a folio
    // keeps it and the leased one stays stored (used up) in its block.
    QCoro::Task<ClaimedFolio> recordLeasedInvoiceFolio(QString id, SiiFolioDao::Lease lease);

    // The highest folio any local document of that code (and, for invoices, environment) holds
    // within [from, to]: issued or only claimed. Restores never hand these out again.
    QCoro::Task<std::optional<qint64>> highestLocalFolio(qint64 dteCode, QString environment, qint64 from, qint64 to);

    QCoro::Task<std::optional<ManualInvoicesLocalData>> invoice(QString id);

private:
    AppDatabase& m_db;
};

}  // namespace palvenor

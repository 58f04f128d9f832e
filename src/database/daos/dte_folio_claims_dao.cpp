/*
 * Ties a folio to the document row that will carry it, so that a retry uses the number already
 * held. claimForBoleta and claimForInvoice read the row, refuse an issued one and pass its folio
 * to claimFolioFor, which keeps it or takes the next from a lease block; a fresh folio is written
 * to the row in the same transaction. recordLeasedInvoiceFolio instead stores a block supplied by
 * the caller and gives its first folio to a row that holds no usable one. highestLocalFolio finds
 * the largest folio in use across both document tables.
 */
#include "database/daos/dte_folio_claims_dao.h"

#include "database/daos/document_errors.h"
#include "database/daos/dte_folio_conflicts_dao.h"
#include "database/tables/sii_dte_local_table.h"
#include "database/tables/sii_folio_leases_table.h"

#include <QDateTime>

namespace palvenor {

using namespace palvenor::db;

namespace {

// The row's folio when its block is still stored and not retired, else a fresh one; nothing when
// none is left.
std::optional<ClaimedFolio> claimFolioFor(Db& db, std::optional<qint64> held, qint64 dteCode, const QString& heldEnv,
                                     const QString& environment) {
    std::optional<qint64> abandoned;
    if (held) {
        // Reuse needs a stored block that covers the folio in heldEnv, a CAF on that block and no
        // conflict recorded against it. The claim then carries heldEnv, which may differ from the
        // requested environment.
        if (const auto block = SiiFolioDao::blockCovering(db, dteCode, heldEnv, *held);
            block && !block->cafB64.isEmpty() && !DteFolioConflictsDao::retired(db, *block)) {
            return ClaimedFolio{*held, block->cafB64, heldEnv, true, std::nullopt};
        }
        // The lost folio is reported only along with a replacement: with 57 held and 80 taken, the
        // claim has folio 80 and abandoned 57. When no folio is left the result is empty.
        abandoned = held;
    }
    const auto taken = SiiFolioDao::takeNextFolio(db, dteCode, environment);
    if (!taken) return std::nullopt;
    return ClaimedFolio{taken->folio, taken->cafB64, environment, false, abandoned};
}

}  // namespace

QCoro::Task<std::optional<ClaimedFolio>> DteFolioClaimsDao::claimForBoleta(QString saleLocalId, QString environment) {
    return m_db.transaction([saleLocalId = std::move(saleLocalId),
                             environment = std::move(environment)](Db& db) -> std::optional<ClaimedFolio> {
        // OrIgnore leaves a row from an earlier attempt as it is, with its folio and status, so
        // the read below finds the sale's row on a first try and on a retry alike.
        db.insert(siiDteLocalTable(),
                  SiiDteLocalCompanion{.saleLocalId = saleLocalId, .dteCode = qint64(39),
                                       .createdAt = QDateTime::currentDateTime()},
                  InsertMode::OrIgnore);
        const auto row = db.selectOne(siiDteLocalTable(), {.where = {eq("sale_local_id", saleLocalId)}});
        if (row.status == QLatin1String("issued")) {
            throw DocumentAlreadyIssuedError(QStringLiteral("sii_dte_local: la venta %1 ya tiene su boleta emitida")
                                                 .arg(saleLocalId));
        }
        // Boleta rows keep no environment: a held folio is looked for in the current one.
        auto claim = claimFolioFor(db, row.folio, 39, environment, environment);
        // A reused folio is already on the row, so only a fresh one needs writing.
        if (claim && !claim->reused) {
            db.update(siiDteLocalTable(), SiiDteLocalCompanion{.folio = claim->folio},
                      {eq("sale_local_id", saleLocalId)});
        } else if (!claim && row.folio) {
            db.update(siiDteLocalTable(), SiiDteLocalCompanion{.folio = std::nullopt},
                      {eq("sale_local_id", saleLocalId)});
        }
        return claim;
    });
}

QCoro::Task<std::optional<ClaimedFolio>> DteFolioClaimsDao::claimForInvoice(QString id, qint64 dteCode,
                                                                             QString environment) {
    return m_db.transaction([id = std::move(id), dteCode,
                             environment = std::move(environment)](Db& db) -> std::optional<ClaimedFolio> {
        const auto row = db.selectOne(manualInvoicesLocalTable(), {.where = {eq("id", id)}});
        if (row.status == QLatin1String("issued")) {
            throw DocumentAlreadyIssuedError(QStringLiteral("manual_invoices_local: el documento %1 ya está emitido").arg(id));
        }
        // A held folio is looked up in the row's own environment, a fresh one taken from the
        // requested one.
        auto claim = claimFolioFor(db, row.folio, dteCode, row.environment, environment);
        if (claim && !claim->reused) {
            // Folio and environment are written together because the next claim looks for the
            // block by the row's environment; a folio stored beside the old one would not be found
            // there.
            db.update(manualInvoicesLocalTable(),
                      ManualInvoicesLocalCompanion{.environment = claim->environment, .folio = claim->folio},
                      {eq("id", id)});
        } else if (!claim && row.folio) {
            db.update(manualInvoicesLocalTable(), ManualInvoicesLocalCompanion{.folio = std::nullopt}, {eq("id", id)});
        }
        return claim;
    });
}

QCoro::Task<ClaimedFolio> DteFolioClaimsDao::recordLeasedInvoiceFolio(QString id, SiiFolioDao::Lease lease) {
    return m_db.transaction([id = std::move(id), lease = std::move(lease)](Db& db) -> ClaimedFolio {
        // The block is stored with its first folio taken; its next folio never moves back.
        db.execute(QStringLiteral(
                       "INSERT INTO sii_folio_leases "
                       "(id, dte_code, lease_start, lease_end, next_num, caf_b64, active, created_at, environment) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
                       "ON CONFLICT (id) DO UPDATE SET next_num = MAX(next_num, excluded.next_num), "
                       "caf_b64 = excluded.caf_b64, active = CASE WHEN MAX(next_num, excluded.next_num) <= lease_end "
                       "THEN active ELSE 0 END"),
                   {lease.id, lease.dteCode, lease.leaseStart, lease.leaseEnd, lease.leaseStart + 1, lease.cafB64,
                    toSql(lease.leaseStart + 1 <= lease.leaseEnd), toSql(QDateTime::currentDateTime()),
                    lease.environment},
                   {siiFolioLeasesTable().name()});
        const auto row = db.selectOne(manualInvoicesLocalTable(), {.where = {eq("id", id)}});
        if (row.folio) {
            // The row's own folio wins while its block is stored and not retired. The leased one
            // is then not given to any row, and next_num has already moved past it.
            if (const auto block = SiiFolioDao::blockCovering(db, row.dteCode, row.environment, *row.folio);
                block && !DteFolioConflictsDao::retired(db, *block)) {
                return ClaimedFolio{*row.folio, block->cafB64, row.environment, true, std::nullopt};
            }
        }
        db.update(manualInvoicesLocalTable(),
                  ManualInvoicesLocalCompanion{.environment = lease.environment, .folio = lease.leaseStart},
                  {eq("id", id)});
        return ClaimedFolio{lease.leaseStart, lease.cafB64, lease.environment, false,
                            row.folio ? row.folio : std::nullopt};
    });
}

QCoro::Task<std::optional<qint64>> DteFolioClaimsDao::highestLocalFolio(qint64 dteCode, QString environment,
                                                                        qint64 from, qint64 to) {
    return m_db.read([dteCode, environment = std::move(environment), from, to](Db& db) -> std::optional<qint64> {
        std::optional<qint64> best;
        // MAX over no rows still returns one row holding NULL, so the value has two layers: the
        // outer optional for the row, the inner for the NULL. Both must be set before the folio
        // counts.
        auto consider = [&](std::optional<std::optional<qint64>> v) {
            if (v && *v && (!best || **v > *best)) best = *v;
        };
        // Only boletas, code 39, live in sii_dte_local, but the invoice table is searched for each
        // code. With 120 found here and 135 there, the answer is 135.
        if (dteCode == 39) {
            // Boleta rows keep no environment: any of them within the range counts.
            consider(db.scalar<std::optional<qint64>>(QStringLiteral("SELECT MAX(folio) FROM sii_dte_local WHERE dte_code = ? "
                                                      "AND folio BETWEEN ? AND ?"),
                                       {dteCode, from, to}));
        }
        consider(db.scalar<std::optional<qint64>>(QStringLiteral("SELECT MAX(folio) FROM manual_invoices_local WHERE dte_code = ? "
                                                  "AND environment = ? AND folio BETWEEN ? AND ?"),
                                   {dteCode, environment, from, to}));
        return best;
    });
}

QCoro::Task<std::optional<ManualInvoicesLocalData>> DteFolioClaimsDao::invoice(QString id) {
    return m_db.selectOptional(manualInvoicesLocalTable(), {.where = {eq("id", id)}});
}

}  // namespace palvenor

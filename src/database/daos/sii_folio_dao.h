#pragma once

#include "database/app_database.h"
#include "database/tables/sii_folio_leases_table.h"

#include <QSet>
#include <QString>

#include <optional>

namespace palvenor {

// A folio taken from a block, with the CAF that covers it.
struct AssignedFolio {
    qint64 folio = 0;
    QString cafB64;

    bool operator==(const AssignedFolio&) const = default;
};

// The folio blocks leased to this terminal and the handing out of their folios.
//
// A block "has folios" while next_num <= lease_end; the block in use for a document code and
// environment is the one with folios and the lowest lease_start (the active flag only follows
// it). A folio handed out is never handed out again: no write of this object lowers a stored
// block's next_num.
class SiiFolioDao {
public:
    explicit SiiFolioDao(AppDatabase& db) : m_db(db) {}

    // A block newly leased from the server.
    struct Lease {
        QString id;
        qint64 dteCode = 0;
        qint64 leaseStart = 0;
        qint64 leaseEnd = 0;
        QString cafB64;
        QString environment;
        bool active = true;
    };
    // A block as the server knows it when the terminal's blocks are restored.
    struct RestoredLease {
        QString id;
        qint64 dteCode = 0;
        qint64 leaseStart = 0;
        qint64 leaseEnd = 0;
        qint64 nextNum = 0;  // the next folio as the server knows it
        QString cafB64;
        QString environment;
    };

    // Stores the block at its first folio, active as given, created now. Saving a block that is
    // already stored refreshes it but keeps its next folio when that is further on (the folios
    // before it were handed out already); a block left without folios that way is inactive.
    QCoro::Task<void> saveLease(Lease lease);
    // Stores the block at the server's next folio (or at the stored one when that is further
    // on), active exactly when it has folios left, created now.
    QCoro::Task<void> saveRestoredLease(RestoredLease lease);
    // The block in use: with folios and the lowest lease_start, whatever its active flag.
    QCoro::Task<std::optional<SiiFolioLease>> activeLease(qint64 dteCode, QString environment);
    // The ids of every block stored here, with folios or used up.
    QCoro::Task<QSet<QString>> storedIds();
    // Blocks with folios left, active or not.
    QCoro::Task<qint64> blocksWithFoliosCount(qint64 dteCode, QString environment);
    // Takes the next folio of the block in use, in one transaction: advances the block,
    // deactivates it after its last folio and then activates the next block with folios.
    // Nothing when no block has folios. Calls issued together get distinct folios.
    QCoro::Task<std::optional<AssignedFolio>> assignNextFolio(qint64 dteCode, QString environment);
    // Leaves at most one block active per code and environment (the block in use), in one
    // transaction; rows already right are not written.
    QCoro::Task<void> normalizeActiveFlags();

    // The forms of one transaction (for callers that combine them with their own writes).
    static std::optional<AssignedFolio> takeNextFolio(db::Db& db, qint64 dteCode, const QString& environment);
    // The block of that code and environment whose range holds the folio, used up or not.
    static std::optional<SiiFolioLease> blockCovering(db::Db& db, qint64 dteCode, const QString& environment,
                                                      qint64 folio);

private:
    AppDatabase& m_db;
};

}  // namespace palvenor

#include "database/daos/sii_folio_dao.h"

#include <QDateTime>
#include <QHash>
#include <QPair>

namespace palvenor {

using namespace palvenor::db;

namespace {

std::vector<Cond> hasFolios(qint64 dteCode, const QString& environment) {
    return {eq("dte_code", dteCode), eq("environment", environment), rawCond(QStringLiteral("next_num <= lease_end"))};
}

Query blockInUse(qint64 dteCode, const QString& environment) {
    return {.where = hasFolios(dteCode, environment), .orderBy = {asc("lease_start")}, .limit = 1};
}

// Insert, or refresh the stored block without ever moving its next folio back. In the SET
// list, bare column names are the stored values.
qint64 storeBlock(Db& db, const QString& id, qint64 dteCode, qint64 leaseStart, qint64 leaseEnd, qint64 nextNum,
                  const QString& cafB64, bool active, const QString& environment, bool activeWhenFolios) {
    static const QString keepGiven = QStringLiteral("excluded.active");
    static const QString whenFolios = QStringLiteral("1");
    const QString sql = QStringLiteral(
        "INSERT INTO sii_folio_leases "
        "(id, dte_code, lease_start, lease_end, next_num, caf_b64, active, created_at, environment) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (id) DO UPDATE SET "
        "dte_code = excluded.dte_code, lease_start = excluded.lease_start, lease_end = excluded.lease_end, "
        "next_num = MAX(next_num, excluded.next_num), caf_b64 = excluded.caf_b64, "
        "active = CASE WHEN MAX(next_num, excluded.next_num) <= excluded.lease_end THEN %1 ELSE 0 END, "
        "created_at = excluded.created_at, environment = excluded.environment")
                            .arg(activeWhenFolios ? whenFolios : keepGiven);
    return db.execute(sql,
                      {id, dteCode, leaseStart, leaseEnd, nextNum, cafB64, toSql(active),
                       toSql(QDateTime::currentDateTime()), environment},
                      {siiFolioLeasesTable().name()});
}

}  // namespace

QCoro::Task<void> SiiFolioDao::saveLease(Lease l) {
    return m_db.run([l = std::move(l)](Db& db) {
        storeBlock(db, l.id, l.dteCode, l.leaseStart, l.leaseEnd, l.leaseStart, l.cafB64, l.active, l.environment,
                   false);
    });
}

QCoro::Task<void> SiiFolioDao::saveRestoredLease(RestoredLease l) {
    return m_db.run([l = std::move(l)](Db& db) {
        storeBlock(db, l.id, l.dteCode, l.leaseStart, l.leaseEnd, l.nextNum, l.cafB64, l.nextNum <= l.leaseEnd,
                   l.environment, true);
    });
}

QCoro::Task<std::optional<SiiFolioLease>> SiiFolioDao::activeLease(qint64 dteCode, QString environment) {
    return m_db.selectOptional(siiFolioLeasesTable(), blockInUse(dteCode, environment));
}

QCoro::Task<qint64> SiiFolioDao::blocksWithFoliosCount(qint64 dteCode, QString environment) {
    return m_db.count(siiFolioLeasesTable(), hasFolios(dteCode, environment));
}

QCoro::Task<std::optional<AssignedFolio>> SiiFolioDao::assignNextFolio(qint64 dteCode, QString environment) {
    return m_db.transaction([dteCode, environment = std::move(environment)](Db& db) -> std::optional<AssignedFolio> {
        const auto block = db.selectOptional(siiFolioLeasesTable(), blockInUse(dteCode, environment));
        if (!block) return std::nullopt;
        const qint64 n = block->nextNum;
        const bool last = n >= block->leaseEnd;
        db.update(siiFolioLeasesTable(), SiiFolioLeasesCompanion{.nextNum = n + 1, .active = !last},
                  {eq("id", block->id)});
        if (last) {
            const auto next = db.selectOptional(siiFolioLeasesTable(), blockInUse(dteCode, environment));
            if (next && !next->active) {
                db.update(siiFolioLeasesTable(), SiiFolioLeasesCompanion{.active = true}, {eq("id", next->id)});
            }
        }
        return AssignedFolio{n, block->cafB64};
    });
}

QCoro::Task<void> SiiFolioDao::normalizeActiveFlags() {
    return m_db.transaction([](Db& db) {
        const auto rows = db.select(siiFolioLeasesTable(), {.orderBy = {asc("lease_start")}});
        // Rows come in lease_start order, so the first with folios of each group is its keeper.
        QHash<QPair<qint64, QString>, QString> keepers;
        for (const auto& r : rows) {
            const QPair<qint64, QString> group{r.dteCode, r.environment};
            if (r.nextNum <= r.leaseEnd && !keepers.contains(group)) keepers.insert(group, r.id);
        }
        for (const auto& r : rows) {
            const auto keeper = keepers.constFind({r.dteCode, r.environment});
            const bool wanted = keeper != keepers.constEnd() && *keeper == r.id;
            if (r.active == wanted) continue;
            db.update(siiFolioLeasesTable(), SiiFolioLeasesCompanion{.active = wanted}, {eq("id", r.id)});
        }
    });
}

}  // namespace palvenor

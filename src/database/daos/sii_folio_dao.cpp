#include "database/daos/sii_folio_dao.h"

#include <QDateTime>
#include <QHash>
#include <QPair>

namespace palvenor {

using namespace palvenor::db;

namespace {

// A block has folios while next_num <= lease_end. A damaged row (a value of another type, a next
// folio below the block's start, a range at the edge of the integers) is never handed out from:
// a folio outside the leased range would be rejected by the tax service, and a repeated one would
// number two documents alike.
const QString kHasFoliosSql = QStringLiteral(
    "(typeof(next_num) = 'integer' AND typeof(lease_start) = 'integer' AND typeof(lease_end) = 'integer' "
    "AND lease_start >= 1 AND next_num >= lease_start AND next_num <= lease_end "
    "AND lease_end < 9223372036854775807)");

std::vector<Cond> hasFolios(qint64 dteCode, const QString& environment) {
    return {eq("dte_code", dteCode), eq("environment", environment), rawCond(kHasFoliosSql)};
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

QCoro::Task<QSet<QString>> SiiFolioDao::storedIds() {
    return m_db.read([](Db& db) {
        QSet<QString> ids;
        for (const auto& r : db.query(QStringLiteral("SELECT id FROM sii_folio_leases"))) ids.insert(r.text(u"id"));
        return ids;
    });
}

QCoro::Task<qint64> SiiFolioDao::blocksWithFoliosCount(qint64 dteCode, QString environment) {
    return m_db.count(siiFolioLeasesTable(), hasFolios(dteCode, environment));
}

std::optional<AssignedFolio> SiiFolioDao::takeNextFolio(Db& db, qint64 dteCode, const QString& environment) {
    const auto block = db.selectOptional(siiFolioLeasesTable(), blockInUse(dteCode, environment));
    if (!block) return std::nullopt;
    const qint64 n = block->nextNum;
    // The query admits only sound rows; checked again here, where the folio leaves the table.
    if (n < block->leaseStart || n > block->leaseEnd || n < 1) return std::nullopt;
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
}

std::optional<SiiFolioLease> SiiFolioDao::blockCovering(Db& db, qint64 dteCode, const QString& environment,
                                                        qint64 folio) {
    return db.selectOptional(siiFolioLeasesTable(),
                             {.where = {eq("dte_code", dteCode), eq("environment", environment),
                                        rawCond(QStringLiteral("lease_start <= ? AND lease_end >= ?"), {folio, folio})},
                              .orderBy = {asc("lease_start")},
                              .limit = 1});
}

QCoro::Task<std::optional<AssignedFolio>> SiiFolioDao::assignNextFolio(qint64 dteCode, QString environment) {
    return m_db.transaction([dteCode, environment = std::move(environment)](Db& db) -> std::optional<AssignedFolio> {
        return takeNextFolio(db, dteCode, environment);
    });
}

QCoro::Task<void> SiiFolioDao::normalizeActiveFlags() {
    return m_db.transaction([](Db& db) {
        // Only the columns the choice needs, with "has folios" judged by the same SQL as the
        // queries above (a damaged row reads as used up instead of failing the whole pass).
        struct Row {
            QString id;
            qint64 dteCode;
            QString environment;
            bool active;
            bool hasFolios;
        };
        std::vector<Row> rows;
        for (const auto& r : db.query(QStringLiteral("SELECT id, dte_code, environment, active = 1 AS active, %1 AS has "
                                                     "FROM sii_folio_leases ORDER BY lease_start")
                                          .arg(kHasFoliosSql))) {
            rows.push_back({r.text(u"id"), r.integer(u"dte_code"), r.text(u"environment"), r.integer(u"active") != 0,
                            r.integer(u"has") != 0});
        }
        // Rows come in lease_start order, so the first with folios of each group is its keeper.
        QHash<QPair<qint64, QString>, QString> keepers;
        for (const auto& r : rows) {
            const QPair<qint64, QString> group{r.dteCode, r.environment};
            if (r.hasFolios && !keepers.contains(group)) keepers.insert(group, r.id);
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

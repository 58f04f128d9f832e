/*
 * Records cash shifts and movements, tracks which of them still have to be uploaded, and adds up a
 * shift. Inserts copy a fixed choice of columns, so a caller cannot create a row that is already
 * closed or synced. Sync state lives in timestamp columns: the pending queries pick rows where the
 * stamp is NULL, and the markOpenSynced family fills it in. Refusals sit in a separate table made
 * on demand and matched by kind and id, which leaves the records themselves pending.
 */
#include "database/daos/cash_sessions_dao.h"

#include "database/tables/local_sales_table.h"

namespace palvenor {

using namespace palvenor::db;

namespace {

// The entries an opening may carry; close and sync entries stay absent.
LocalShiftsCompanion openingForm(const LocalShiftsCompanion& c) {
    // Fields not named here keep their default, absent. A new opening column must be added to this
    // list too, or both open() and openUnlessOneIsOpen() drop it silently.
    return {.id = c.id,
            .storeId = c.storeId,
            .deviceId = c.deviceId,
            .cashierId = c.cashierId,
            .cashierName = c.cashierName,
            .openingCashCents = c.openingCashCents,
            .openingNotes = c.openingNotes,
            .openedAt = c.openedAt};
}

// The entries a new movement may carry; synced_at stays absent.
LocalCashMovementsCompanion recordingForm(const LocalCashMovementsCompanion& c) {
    return {.id = c.id,
            .shiftLocalId = c.shiftLocalId,
            .kind = c.kind,
            .amountCents = c.amountCents,
            .reason = c.reason,
            .notes = c.notes,
            .cashierId = c.cashierId,
            .cashierName = c.cashierName,
            .createdAt = c.createdAt};
}

// SQLite keeps this value per connection and the next insert replaces it, so call it in the same
// worker block, right after the insert.
qint64 lastRowId(Db& db) {
    return db.query(QStringLiteral("SELECT last_insert_rowid() AS id")).front().integer(u"id");
}

// Shared by the one-time read, both live queries and the check in openUnlessOneIsOpen, so they
// agree on which shift is current. open() does not look for another open shift; if several exist,
// the latest opening wins.
Query currentQuery(const QString& deviceId) {
    return {.where = {eq("device_id", deviceId), isNull("closed_at")}, .orderBy = {desc("opened_at")}, .limit = 1};
}

// Runs ahead of the SQL in markRejected, rejections and clearRejections, which would fail on a
// database that has no such table yet.
void ensureRejectionsTable(Db& db) {
    db.execute(cashOutboxRejectionsTable().createSql(true));
}

Query movementsQuery(const QString& shiftId) {
    return {.where = {eq("shift_local_id", shiftId)}, .orderBy = {asc("created_at")}};
}

}  // namespace

QCoro::Task<qint64> CashSessionsDao::open(LocalShiftsCompanion shift) {
    return m_db.run([c = openingForm(shift)](Db& db) {
        db.insert(localShiftsTable(), c);
        return lastRowId(db);
    });
}

QCoro::Task<qint64> CashSessionsDao::closeSession(QString shiftId, QDateTime closedAt,
                                                  std::optional<QString> closedByCashierId,
                                                  std::optional<QString> closedByCashierName,
                                                  std::optional<QString> closingNotes, qint64 countedCashCents,
                                                  qint64 expectedCashCents) {
    // The difference is negative when cash is short: 48,500 counted against 50,000 expected stores
    // -1,500. A cashier or note given as std::nullopt is written as NULL, not skipped.
    LocalShiftsCompanion c{.closedByCashierId = Value<QString>(closedByCashierId),
                           .closedByCashierName = Value<QString>(closedByCashierName),
                           .countedCashCents = countedCashCents,
                           .expectedCashCents = expectedCashCents,
                           .differenceCents = countedCashCents - expectedCashCents,
                           .closingNotes = Value<QString>(closingNotes),
                           .closedAt = Value<QDateTime>(closedAt.isValid() ? std::optional(closedAt) : std::nullopt)};
    return m_db.run([c = std::move(c), shiftId = std::move(shiftId)](Db& db) {
        // Only an open shift closes: a second close would overwrite a count the outbox may
        // already have sent.
        return db.update(localShiftsTable(), c, {eq("id", shiftId), isNull("closed_at")});
    });
}

QCoro::Task<qint64> CashSessionsDao::registerMovement(LocalCashMovementsCompanion movement) {
    return m_db.run([c = recordingForm(movement)](Db& db) {
        db.insert(localCashMovementsTable(), c);
        return lastRowId(db);
    });
}

QCoro::Task<qint64> CashSessionsDao::attachSaleToSession(QString saleId, std::optional<QString> shiftId) {
    // A Value built from std::nullopt is present and holds NULL, unlike an absent field, so
    // detaching a sale really writes the column.
    LocalSalesCompanion c{.shiftLocalId = Value<QString>(shiftId)};
    return m_db.update(localSalesTable(), std::move(c), {eq("id", saleId)});
}

QCoro::Task<qint64> CashSessionsDao::markOpenSynced(QString shiftId, QString serverId, QDateTime syncedAt) {
    // The server id and the stamp go in one statement, so a failure cannot leave a shift marked as
    // sent without its server id.
    return m_db.update(localShiftsTable(), LocalShiftsCompanion{.serverId = serverId, .openSyncedAt = syncedAt},
                       {eq("id", shiftId)});
}

QCoro::Task<qint64> CashSessionsDao::markCloseSynced(QString shiftId, QDateTime syncedAt) {
    return m_db.update(localShiftsTable(), LocalShiftsCompanion{.closeSyncedAt = syncedAt}, {eq("id", shiftId)});
}

QCoro::Task<qint64> CashSessionsDao::markMovementSynced(QString movementId, QDateTime syncedAt) {
    return m_db.update(localCashMovementsTable(), LocalCashMovementsCompanion{.syncedAt = syncedAt},
                       {eq("id", movementId)});
}

QCoro::Task<std::optional<QString>> CashSessionsDao::openUnlessOneIsOpen(LocalShiftsCompanion shift) {
    const QString deviceId = shift.deviceId.hasValue() ? shift.deviceId.value() : QString();
    return m_db.transaction([c = openingForm(shift), deviceId](Db& db) -> std::optional<QString> {
        // Check and insert share the transaction, so no other opening lands between them. Of two
        // openings in a row for one device, the first inserts and gives std::nullopt, the second
        // writes nothing and gives the first one's id.
        if (auto open = db.selectOptional(localShiftsTable(), currentQuery(deviceId))) return open->id;
        db.insert(localShiftsTable(), c);
        return std::nullopt;
    });
}

QCoro::Task<CashSessionsDao::MovementWrite> CashSessionsDao::registerMovementOnOpenShift(
    LocalCashMovementsCompanion movement) {
    const QString shiftId = movement.shiftLocalId.hasValue() ? movement.shiftLocalId.value() : QString();
    return m_db.transaction([c = recordingForm(movement), shiftId](Db& db) {
        const auto shift = db.selectOptional(localShiftsTable(), {.where = {eq("id", shiftId)}});
        if (!shift) return MovementWrite::noShift;
        // A movement added after the close would change the shift's totals while the stored
        // expected cash and difference stayed as they were.
        if (shift->closedAt) return MovementWrite::shiftClosed;
        db.insert(localCashMovementsTable(), c);
        return MovementWrite::inserted;
    });
}

QCoro::Task<void> CashSessionsDao::markRejected(CashOutboxRejection r) {
    CashOutboxRejectionsCompanion c{.recordKind = r.recordKind,
                                    .recordId = r.recordId,
                                    .shiftLocalId = r.shiftLocalId,
                                    .statusCode = r.statusCode,
                                    .message = r.message,
                                    .rejectedAt = r.rejectedAt};
    return m_db.transaction([c = std::move(c), kind = r.recordKind, id = r.recordId](Db& db) {
        ensureRejectionsTable(db);
        // Deleting first keeps one mark per kind and id, carrying the newest status and message.
        // The shared transaction brings the earlier mark back if the insert fails.
        db.remove(cashOutboxRejectionsTable(), {eq("record_kind", kind), eq("record_id", id)});
        db.insert(cashOutboxRejectionsTable(), c);
    });
}

QCoro::Task<QList<CashOutboxRejection>> CashSessionsDao::rejections() {
    return m_db.run([](Db& db) {
        ensureRejectionsTable(db);
        // Each branch repeats the NULL tests of the matching pending query. Once open_synced_at is
        // set, an 'open' mark fails its branch and drops out of the result, though its row stays
        // in the table. The literals must equal kRejectedOpen, kRejectedClose and
        // kRejectedMovement, or marks of that kind are never listed. rowid orders marks with the
        // same time.
        static const QString sql = QStringLiteral(
            "SELECT r.* FROM cash_outbox_rejections r WHERE "
            "(r.record_kind = 'open' AND EXISTS (SELECT 1 FROM local_shifts s WHERE s.id = r.record_id "
            "AND s.open_synced_at IS NULL)) OR "
            "(r.record_kind = 'close' AND EXISTS (SELECT 1 FROM local_shifts s WHERE s.id = r.record_id "
            "AND s.closed_at IS NOT NULL AND s.close_synced_at IS NULL)) OR "
            "(r.record_kind = 'movement' AND EXISTS (SELECT 1 FROM local_cash_movements m WHERE m.id = r.record_id "
            "AND m.synced_at IS NULL)) "
            "ORDER BY r.rejected_at, r.rowid");
        QList<CashOutboxRejection> out;
        for (const SqlRow& row : db.query(sql)) out.append(cashOutboxRejectionsTable().map(row));
        return out;
    });
}

QCoro::Task<qint64> CashSessionsDao::clearRejections() {
    return m_db.run([](Db& db) {
        ensureRejectionsTable(db);
        // The count includes marks that rejections() hides because their record was sent since, so
        // it can exceed the length of that list.
        return db.remove(cashOutboxRejectionsTable(), {});
    });
}

QCoro::Task<std::optional<LocalShift>> CashSessionsDao::currentSession(QString deviceId) {
    return m_db.selectOptional(localShiftsTable(), currentQuery(deviceId));
}

std::unique_ptr<LiveQuery<std::optional<LocalShift>>> CashSessionsDao::watchCurrentSession(QString deviceId) {
    return m_db.watch(QStringList{localShiftsTable().name()}, [q = currentQuery(deviceId)](Db& db) {
        return db.selectOptional(localShiftsTable(), q);
    });
}

std::unique_ptr<LiveQuery<std::optional<CashSessionsDao::CurrentShift>>> CashSessionsDao::watchCurrentShift(
    QString deviceId) {
    // The rejections table is watched too, because marking or clearing a refusal changes the
    // result without touching the shift's row.
    return m_db.watch(QStringList{localShiftsTable().name(), cashOutboxRejectionsTable().name()},
                      [q = currentQuery(deviceId)](Db& db) -> std::optional<CurrentShift> {
                          const std::optional<LocalShift> shift = db.selectOptional(localShiftsTable(), q);
                          if (!shift) return std::nullopt;
                          CurrentShift out{*shift, std::nullopt};
                          // A re-run reads on a read-only connection, which cannot make the table.
                          if (!shift->openSyncedAt && db.tableExists(cashOutboxRejectionsTable().name())) {
                              // The kind has to be part of the match: the opening and the close of
                              // a shift are both marked under the shift's id.
                              const auto refused = db.selectOptional(
                                  cashOutboxRejectionsTable(),
                                  {.where = {eq("record_kind", QStringLiteral("open")), eq("record_id", shift->id)}});
                              if (refused) out.openingRefused = refused->message;
                          }
                          return std::optional<CurrentShift>(std::move(out));
                      });
}

QCoro::Task<QList<LocalShift>> CashSessionsDao::recentClosed(QString deviceId) {
    return m_db.select(localShiftsTable(), {.where = {eq("device_id", deviceId), isNotNull("closed_at")},
                                            .orderBy = {desc("closed_at")},
                                            .limit = kRecentClosedLimit});
}

QCoro::Task<std::optional<LocalShift>> CashSessionsDao::getById(QString shiftId) {
    return m_db.selectOptional(localShiftsTable(), {.where = {eq("id", shiftId)}});
}

QCoro::Task<QList<LocalShift>> CashSessionsDao::sessionsByIds(QSet<QString> shiftIds) {
    return m_db.select(localShiftsTable(),
                       {.where = {in("id", shiftIds)}, .orderBy = {asc("opened_at"), asc("rowid")}});
}

// Neither the device nor the close time is tested. A shift opened and closed before any upload is
// returned here and by pendingClose, and a refused opening is still included.
QCoro::Task<QList<LocalShift>> CashSessionsDao::pendingOpen() {
    return m_db.select(localShiftsTable(), {.where = {isNull("open_synced_at")}, .orderBy = {asc("opened_at")}});
}

// A close is returned even while its opening is unsent; openSyncedAt on the row tells the two
// cases apart.
QCoro::Task<QList<LocalShift>> CashSessionsDao::pendingClose() {
    return m_db.select(localShiftsTable(), {.where = {isNotNull("closed_at"), isNull("close_synced_at")},
                                            .orderBy = {asc("closed_at")}});
}

QCoro::Task<QList<LocalCashMovement>> CashSessionsDao::movementsFor(QString shiftId) {
    return m_db.select(localCashMovementsTable(), movementsQuery(shiftId));
}

std::unique_ptr<LiveQuery<QList<LocalCashMovement>>> CashSessionsDao::watchMovementsFor(QString shiftId) {
    return m_db.watch(localCashMovementsTable(), movementsQuery(shiftId));
}

QCoro::Task<QList<LocalCashMovement>> CashSessionsDao::pendingMovements() {
    return m_db.select(localCashMovementsTable(), {.where = {isNull("synced_at")}, .orderBy = {asc("created_at")}});
}

QCoro::Task<QList<LocalCashMovement>> CashSessionsDao::pendingMovementsFor(QString shiftId) {
    return m_db.select(localCashMovementsTable(), {.where = {eq("shift_local_id", shiftId), isNull("synced_at")},
                                                   .orderBy = {asc("created_at"), asc("rowid")}});
}

QCoro::Task<CashSessionTotals> CashSessionsDao::totalsFor(QString shiftId) {
    // The three reads run in one worker block, so no write lands between them.
    return m_db.read([shiftId = std::move(shiftId)](Db& db) {
        // An aggregate without GROUP BY gives one row even for a shift without sales, which is why
        // front() can be used below. SUM over no rows is NULL, hence the COALESCE to 0.
        static const QString salesSql = QStringLiteral(
            "SELECT COUNT(*) AS sale_count, COALESCE(SUM(total_cents), 0) AS total_cents "
            "FROM local_sales WHERE shift_local_id = ? AND status = 'completed'");
        // The LEFT JOIN keeps payments whose method has no payment kind: they show the code as
        // label and count as not cash. A sale paid with two methods adds to two rows, while
        // salesSql counts it once.
        static const QString methodsSql = QStringLiteral(
            "SELECT lp.method AS method, COALESCE(pk.label, lp.method) AS label, "
            "COALESCE(pk.is_cash_equivalent, 0) AS is_cash_equivalent, "
            "COALESCE(SUM(lp.amount_cents), 0) AS amount_cents "
            "FROM local_payments lp "
            "INNER JOIN local_sales ls ON ls.id = lp.sale_id "
            "LEFT JOIN payment_kinds pk ON pk.code = lp.method "
            "WHERE ls.shift_local_id = ? AND ls.status = 'completed' "
            "GROUP BY lp.method, pk.label, pk.is_cash_equivalent "
            "ORDER BY COALESCE(SUM(lp.amount_cents), 0) DESC");
        // CASE without ELSE gives NULL, which SUM skips, so each sum sees its own direction. A
        // kind other than 'in' or 'out' enters neither.
        static const QString movementsSql = QStringLiteral(
            "SELECT COALESCE(SUM(CASE WHEN kind = 'in' THEN amount_cents END), 0) AS in_cents, "
            "COALESCE(SUM(CASE WHEN kind = 'out' THEN amount_cents END), 0) AS out_cents "
            "FROM local_cash_movements WHERE shift_local_id = ?");

        CashSessionTotals t;
        const SqlRow sales = db.query(salesSql, {shiftId}).front();
        t.saleCount = sales.integer(u"sale_count");
        t.salesTotalCents = sales.integer(u"total_cents");
        for (const auto& row : db.query(methodsSql, {shiftId})) {
            CashMethodTotal m{.method = row.text(u"method"),
                              .label = row.text(u"label"),
                              .amountCents = row.integer(u"amount_cents"),
                              .isCashEquivalent = row.integer(u"is_cash_equivalent") != 0};
            // With 30,000 in a cash kind and 12,000 in a card kind that is not cash equivalent,
            // cashSalesCents ends at 30,000 and methodTotals holds both.
            if (m.isCashEquivalent) t.cashSalesCents += m.amountCents;
            t.methodTotals.append(std::move(m));
        }
        // The two directions stay separate sums. Expected cash is not worked out here;
        // closeSession takes it as an argument.
        const SqlRow moves = db.query(movementsSql, {shiftId}).front();
        t.cashInCents = moves.integer(u"in_cents");
        t.cashOutCents = moves.integer(u"out_cents");
        return t;
    });
}

}  // namespace palvenor

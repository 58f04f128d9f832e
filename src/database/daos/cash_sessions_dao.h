#pragma once

#include "database/app_database.h"
#include "database/tables/cash_outbox_rejections_table.h"
#include "database/tables/local_cash_movements_table.h"
#include "database/tables/local_shifts_table.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace palvenor {

// Payments of one method in the completed sales of a shift.
struct CashMethodTotal {
    QString method;         // payment kind code stored with the payment
    QString label;          // the kind's label, or the code when no kind has it
    qint64 amountCents = 0;
    bool isCashEquivalent = false;

    bool operator==(const CashMethodTotal&) const = default;
};

// What a shift took in: the input of its count and of the count ticket.
struct CashSessionTotals {
    qint64 cashInCents = 0;
    qint64 cashOutCents = 0;
    qint64 saleCount = 0;
    qint64 salesTotalCents = 0;
    qint64 cashSalesCents = 0;  // the method totals that are cash in the drawer
    QList<CashMethodTotal> methodTotals;  // largest amount first

    bool operator==(const CashSessionTotals&) const = default;
};

// Cash shifts and cash movements of this terminal, the cash outbox and the totals of a shift.
//
// Outbox: an opening is unsent while open_synced_at is NULL; a close while closed_at is set and
// close_synced_at is NULL; a movement while synced_at is NULL.
class CashSessionsDao {
public:
    explicit CashSessionsDao(AppDatabase& db) : m_db(db) {}

    // Direction of a cash movement.
    static constexpr char kMovementIn[] = "in";
    static constexpr char kMovementOut[] = "out";

    // ---- writes (one statement each) -----------------------------------------------------
    // Inserts a shift from the opening entries of `shift` (id, store, device, cashier id and
    // name, opening cash and notes, opening time); close and sync entries are never taken from
    // it, so a new shift is always open and unsent. Gives the row id. A duplicate id fails.
    QCoro::Task<qint64> open(LocalShiftsCompanion shift);
    // Closes an open shift: writes the closing cashier, counted and expected cash, their
    // difference (counted - expected), the notes and the close time. A shift that is already
    // closed is left as it is (its first close is the one the outbox sends) and 0 is returned;
    // so is an unknown id. Gives the number of rows changed.
    QCoro::Task<qint64> closeSession(QString shiftId, QDateTime closedAt, std::optional<QString> closedByCashierId,
                                     std::optional<QString> closedByCashierName, std::optional<QString> closingNotes,
                                     qint64 countedCashCents, qint64 expectedCashCents);
    // Inserts a movement from its recording entries (id, shift, kind, amount, reason, notes,
    // cashier id and name, time); it starts unsent. Gives the row id.
    QCoro::Task<qint64> registerMovement(LocalCashMovementsCompanion movement);
    // Writes only the sale's shift_local_id (std::nullopt clears it); updated_at is kept.
    QCoro::Task<qint64> attachSaleToSession(QString saleId, std::optional<QString> shiftId);
    QCoro::Task<qint64> markOpenSynced(QString shiftId, QString serverId, QDateTime syncedAt);
    QCoro::Task<qint64> markCloseSynced(QString shiftId, QDateTime syncedAt);
    QCoro::Task<qint64> markMovementSynced(QString movementId, QDateTime syncedAt);

    // ---- writes checked against the shift's state (check and write in one worker block) ----
    // Inserts the shift as open() does unless its device already has an open shift; then nothing
    // is written and the open shift's id is given. None: inserted.
    QCoro::Task<std::optional<QString>> openUnlessOneIsOpen(LocalShiftsCompanion shift);
    enum class MovementWrite { inserted, noShift, shiftClosed };
    // Inserts the movement as registerMovement() does only while its shift exists and is open.
    QCoro::Task<MovementWrite> registerMovementOnOpenShift(LocalCashMovementsCompanion movement);

    // ---- records the server refused for good (auxiliary table, made on first use) ----------
    static constexpr char kRejectedOpen[] = "open";
    static constexpr char kRejectedMovement[] = "movement";
    static constexpr char kRejectedClose[] = "close";
    // Marks one record refused (replacing an earlier mark of it). The record itself is not touched:
    // it stays unsent.
    QCoro::Task<void> markRejected(CashOutboxRejection rejection);
    // The marks of records that are still unsent, oldest first (marks of records sent or gone
    // since are left out).
    QCoro::Task<QList<CashOutboxRejection>> rejections();
    // Removes every mark, so the next upload tries those records again. Gives how many went.
    QCoro::Task<qint64> clearRejections();

    // ---- shifts --------------------------------------------------------------------------
    // The open shift of the device with the latest opening, or nothing.
    QCoro::Task<std::optional<LocalShift>> currentSession(QString deviceId);
    std::unique_ptr<db::LiveQuery<std::optional<LocalShift>>> watchCurrentSession(QString deviceId);
    // The same with the server's refusal of that shift's opening (its text, possibly empty), if the
    // opening was refused and is still unsent.
    struct CurrentShift {
        LocalShift shift;
        std::optional<QString> openingRefused;
        bool operator==(const CurrentShift&) const = default;
    };
    std::unique_ptr<db::LiveQuery<std::optional<CurrentShift>>> watchCurrentShift(QString deviceId);
    // The device's 20 most recently closed shifts, newest close first.
    QCoro::Task<QList<LocalShift>> recentClosed(QString deviceId);
    QCoro::Task<std::optional<LocalShift>> getById(QString shiftId);
    // Oldest opening first (then in insertion order); an empty set gives an empty list.
    QCoro::Task<QList<LocalShift>> sessionsByIds(QSet<QString> shiftIds);
    // Unsent openings, oldest opening first.
    QCoro::Task<QList<LocalShift>> pendingOpen();
    // Unsent closes, oldest close first.
    QCoro::Task<QList<LocalShift>> pendingClose();

    // ---- movements (oldest first) --------------------------------------------------------
    QCoro::Task<QList<LocalCashMovement>> movementsFor(QString shiftId);
    std::unique_ptr<db::LiveQuery<QList<LocalCashMovement>>> watchMovementsFor(QString shiftId);
    // Unsent movements of every shift.
    QCoro::Task<QList<LocalCashMovement>> pendingMovements();
    // Oldest first, then in insertion order (movements of one second keep their order).
    QCoro::Task<QList<LocalCashMovement>> pendingMovementsFor(QString shiftId);

    // ---- totals --------------------------------------------------------------------------
    // Completed sales of the shift, their payments per method and the shift's movements.
    QCoro::Task<CashSessionTotals> totalsFor(QString shiftId);

    static constexpr int kRecentClosedLimit = 20;

private:
    AppDatabase& m_db;
};

}  // namespace palvenor

/*
 * Describes how a cash shift is stored, from opening to closing, in a single local_shifts row.
 * Each column is bound to a row member and a companion member, and the accessor returns one shared
 * object. Cash movements refer to these rows by the local id.
 */
#include "database/tables/local_shifts_table.h"

namespace palvenor {

using db::column;

// Because the table is built inside the function on the first call, code that runs during static
// initialisation can call this too, without relying on the order in which source files are
// initialised.
const LocalShiftsTable& localShiftsTable() {
    // id, store_id, device_id, cashier_id and opened_at have no default and no optional member, so
    // they are needed when the shift opens. The closing columns map to optional members and can
    // stay null until later. Only cashier_name and opening_cash_cents have defaults, an empty
    // string and 0.
    static const LocalShiftsTable table(
        QStringLiteral("local_shifts"), QStringLiteral("LocalShift"), QStringLiteral("LocalShiftsCompanion"),
        {
            column("id", &LocalShift::id, &LocalShiftsCompanion::id),
            column("server_id", &LocalShift::serverId, &LocalShiftsCompanion::serverId),
            column("store_id", &LocalShift::storeId, &LocalShiftsCompanion::storeId),
            column("device_id", &LocalShift::deviceId, &LocalShiftsCompanion::deviceId),
            column("cashier_id", &LocalShift::cashierId, &LocalShiftsCompanion::cashierId),
            column("cashier_name", &LocalShift::cashierName, &LocalShiftsCompanion::cashierName).withDefault(QStringLiteral("''")),
            column("opening_cash_cents", &LocalShift::openingCashCents, &LocalShiftsCompanion::openingCashCents).withDefault(QStringLiteral("0")),
            column("opening_notes", &LocalShift::openingNotes, &LocalShiftsCompanion::openingNotes),
            column("opened_at", &LocalShift::openedAt, &LocalShiftsCompanion::openedAt),
            column("closed_by_cashier_id", &LocalShift::closedByCashierId, &LocalShiftsCompanion::closedByCashierId),
            column("closed_by_cashier_name", &LocalShift::closedByCashierName, &LocalShiftsCompanion::closedByCashierName),
            column("counted_cash_cents", &LocalShift::countedCashCents, &LocalShiftsCompanion::countedCashCents),
            column("expected_cash_cents", &LocalShift::expectedCashCents, &LocalShiftsCompanion::expectedCashCents),
            column("difference_cents", &LocalShift::differenceCents, &LocalShiftsCompanion::differenceCents),
            column("closing_notes", &LocalShift::closingNotes, &LocalShiftsCompanion::closingNotes),
            column("closed_at", &LocalShift::closedAt, &LocalShiftsCompanion::closedAt),
            column("open_synced_at", &LocalShift::openSyncedAt, &LocalShiftsCompanion::openSyncedAt),
            column("close_synced_at", &LocalShift::closeSyncedAt, &LocalShiftsCompanion::closeSyncedAt),
        },
        {QStringLiteral("id")});
    return table;
}

}  // namespace palvenor

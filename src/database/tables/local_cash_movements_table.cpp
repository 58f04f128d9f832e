/*
 * Holds the description of local_cash_movements, which links each column to its member in the row
 * struct and in the companion. It is built on first use and shared by reference from then on.
 */
#include "database/tables/local_cash_movements_table.h"

namespace palvenor {

using db::column;

const LocalCashMovementsTable& localCashMovementsTable() {
    // A movement points at its shift through the shift's local id, so the link does not depend on
    // a server id. No column declares a default here: the 0 that amountCents starts with exists in
    // the C++ struct and not in the SQL, so an insert has to supply the amount.
    static const LocalCashMovementsTable table(
        QStringLiteral("local_cash_movements"), QStringLiteral("LocalCashMovement"), QStringLiteral("LocalCashMovementsCompanion"),
        {
            column("id", &LocalCashMovement::id, &LocalCashMovementsCompanion::id),
            column("shift_local_id", &LocalCashMovement::shiftLocalId, &LocalCashMovementsCompanion::shiftLocalId).withConstraint(QStringLiteral("REFERENCES local_shifts (id)")),
            column("kind", &LocalCashMovement::kind, &LocalCashMovementsCompanion::kind),
            column("amount_cents", &LocalCashMovement::amountCents, &LocalCashMovementsCompanion::amountCents),
            column("reason", &LocalCashMovement::reason, &LocalCashMovementsCompanion::reason),
            column("notes", &LocalCashMovement::notes, &LocalCashMovementsCompanion::notes),
            column("cashier_id", &LocalCashMovement::cashierId, &LocalCashMovementsCompanion::cashierId),
            column("cashier_name", &LocalCashMovement::cashierName, &LocalCashMovementsCompanion::cashierName),
            column("created_at", &LocalCashMovement::createdAt, &LocalCashMovementsCompanion::createdAt),
            column("synced_at", &LocalCashMovement::syncedAt, &LocalCashMovementsCompanion::syncedAt),
        },
        {QStringLiteral("id")});
    return table;
}

}  // namespace palvenor

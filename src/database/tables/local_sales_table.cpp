/*
 * Sets out the storage of a sale, the parent row that payments, sale lines and applied promotions
 * refer to by id. Every column is matched with a member of LocalSale and one of
 * LocalSalesCompanion. The description is created once and then shared by all callers.
 */
#include "database/tables/local_sales_table.h"

namespace palvenor {

using db::column;

// The reference stays valid until the program shuts down, so callers may keep it. If several
// threads make the first call together, C++ lets one build the table while the others wait.
const LocalSalesTable& localSalesTable() {
    // An insert that gives no status, totals, doc_type or sync_status gets 'active', 0,
    // 'boleta_afecta' and 'pending', the same values a fresh LocalSale has. The text defaults need
    // their inner quotes to be SQL strings. id, store_id, device_id, created_at and updated_at
    // have neither a default nor an optional member, so they must be supplied.
    static const LocalSalesTable table(
        QStringLiteral("local_sales"), QStringLiteral("LocalSale"), QStringLiteral("LocalSalesCompanion"),
        {
            column("id", &LocalSale::id, &LocalSalesCompanion::id),
            column("store_id", &LocalSale::storeId, &LocalSalesCompanion::storeId),
            column("device_id", &LocalSale::deviceId, &LocalSalesCompanion::deviceId),
            column("shift_local_id", &LocalSale::shiftLocalId, &LocalSalesCompanion::shiftLocalId),
            column("customer_id", &LocalSale::customerId, &LocalSalesCompanion::customerId),
            column("status", &LocalSale::status, &LocalSalesCompanion::status).withDefault(QStringLiteral("'active'")),
            column("total_cents", &LocalSale::totalCents, &LocalSalesCompanion::totalCents).withDefault(QStringLiteral("0")),
            column("total_net_cents", &LocalSale::totalNetCents, &LocalSalesCompanion::totalNetCents).withDefault(QStringLiteral("0")),
            column("total_exempt_cents", &LocalSale::totalExemptCents, &LocalSalesCompanion::totalExemptCents).withDefault(QStringLiteral("0")),
            column("tax_cents", &LocalSale::taxCents, &LocalSalesCompanion::taxCents).withDefault(QStringLiteral("0")),
            column("discount_cents", &LocalSale::discountCents, &LocalSalesCompanion::discountCents).withDefault(QStringLiteral("0")),
            column("doc_type", &LocalSale::docType, &LocalSalesCompanion::docType).withDefault(QStringLiteral("'boleta_afecta'")),
            column("sold_at", &LocalSale::soldAt, &LocalSalesCompanion::soldAt),
            column("server_id", &LocalSale::serverId, &LocalSalesCompanion::serverId),
            column("shift_id", &LocalSale::shiftId, &LocalSalesCompanion::shiftId),
            column("sync_status", &LocalSale::syncStatus, &LocalSalesCompanion::syncStatus).withDefault(QStringLiteral("'pending'")),
            column("created_at", &LocalSale::createdAt, &LocalSalesCompanion::createdAt),
            column("updated_at", &LocalSale::updatedAt, &LocalSalesCompanion::updatedAt),
        },
        {QStringLiteral("id")});
    return table;
}

}  // namespace palvenor

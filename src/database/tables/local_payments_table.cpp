/*
 * Maps the local_payments columns to the members that carry them, and hands out one shared
 * description of the table.
 */
#include "database/tables/local_payments_table.h"

namespace palvenor {

using db::column;

const LocalPaymentsTable& localPaymentsTable() {
    // The key is id alone, so one sale can have several payments with the same sale_id.
    // change_cents falls back to 0 when an insert leaves it out, but amount_cents has no such
    // default, even though the struct member starts at 0.
    static const LocalPaymentsTable table(
        QStringLiteral("local_payments"), QStringLiteral("LocalPayment"), QStringLiteral("LocalPaymentsCompanion"),
        {
            column("id", &LocalPayment::id, &LocalPaymentsCompanion::id),
            column("sale_id", &LocalPayment::saleId, &LocalPaymentsCompanion::saleId).withConstraint(QStringLiteral("REFERENCES local_sales (id)")),
            column("method", &LocalPayment::method, &LocalPaymentsCompanion::method),
            column("amount_cents", &LocalPayment::amountCents, &LocalPaymentsCompanion::amountCents),
            column("change_cents", &LocalPayment::changeCents, &LocalPaymentsCompanion::changeCents).withDefault(QStringLiteral("0")),
            column("reference", &LocalPayment::reference, &LocalPaymentsCompanion::reference),
            column("created_at", &LocalPayment::createdAt, &LocalPaymentsCompanion::createdAt),
        },
        {QStringLiteral("id")});
    return table;
}

}  // namespace palvenor

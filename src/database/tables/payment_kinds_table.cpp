/*
 * Describes the payment_kinds table in one shared object: every column name is tied to a
 * PaymentKind field and to the companion field that carries its changes, with code as the key.
 */
#include "database/tables/payment_kinds_table.h"

namespace palvenor {

using db::column;

const PaymentKindsTable& paymentKindsTable() {
    // The defaults are SQL text and repeat the initialisers of PaymentKind: 0 for false on three
    // flags, 1 for true on allows_partial. Change both together, or rows built in code and rows
    // completed by the database will differ.
    static const PaymentKindsTable table(
        QStringLiteral("payment_kinds"), QStringLiteral("PaymentKind"), QStringLiteral("PaymentKindsCompanion"),
        {
            column("code", &PaymentKind::code, &PaymentKindsCompanion::code),
            column("label", &PaymentKind::label, &PaymentKindsCompanion::label),
            column("description", &PaymentKind::description, &PaymentKindsCompanion::description),
            column("requires_reference", &PaymentKind::requiresReference, &PaymentKindsCompanion::requiresReference).withDefault(QStringLiteral("0")),
            column("requires_change", &PaymentKind::requiresChange, &PaymentKindsCompanion::requiresChange).withDefault(QStringLiteral("0")),
            column("allows_partial", &PaymentKind::allowsPartial, &PaymentKindsCompanion::allowsPartial).withDefault(QStringLiteral("1")),
            column("is_cash_equivalent", &PaymentKind::isCashEquivalent, &PaymentKindsCompanion::isCashEquivalent).withDefault(QStringLiteral("0")),
        },
        {QStringLiteral("code")});
    return table;
}

}  // namespace palvenor

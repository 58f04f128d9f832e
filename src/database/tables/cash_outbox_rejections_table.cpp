/*
 * Describes the table that marks refused cash records, in one static object built on first use and
 * keyed by two columns together.
 */
#include "database/tables/cash_outbox_rejections_table.h"

namespace palvenor {

using db::column;

const CashOutboxRejectionsTable& cashOutboxRejectionsTable() {
    // The key needs record_kind because an opening and a close both carry the shift's id: shift S
    // refused twice gives ('open', S) and ('close', S), two distinct rows. The CHECK compares
    // exact lowercase text, so a new kind must be added to it before such rows can be stored.
    static const CashOutboxRejectionsTable table(
        QStringLiteral("cash_outbox_rejections"), QStringLiteral("CashOutboxRejection"),
        QStringLiteral("CashOutboxRejectionsCompanion"),
        {
            column("record_kind", &CashOutboxRejection::recordKind, &CashOutboxRejectionsCompanion::recordKind)
                .withConstraint(QStringLiteral("CHECK (record_kind IN ('open', 'movement', 'close'))")),
            column("record_id", &CashOutboxRejection::recordId, &CashOutboxRejectionsCompanion::recordId),
            column("shift_local_id", &CashOutboxRejection::shiftLocalId, &CashOutboxRejectionsCompanion::shiftLocalId),
            column("status_code", &CashOutboxRejection::statusCode, &CashOutboxRejectionsCompanion::statusCode),
            column("message", &CashOutboxRejection::message, &CashOutboxRejectionsCompanion::message)
                .withDefault(QStringLiteral("''")),
            column("rejected_at", &CashOutboxRejection::rejectedAt, &CashOutboxRejectionsCompanion::rejectedAt),
        },
        {QStringLiteral("record_kind"), QStringLiteral("record_id")});
    return table;
}

}  // namespace palvenor

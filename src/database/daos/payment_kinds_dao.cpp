/*
 * Reads the payment kinds in label order and swaps the whole table for a new list.
 */
#include "database/daos/payment_kinds_dao.h"

namespace palvenor {

using namespace db;

QCoro::Task<QList<PaymentKind>> PaymentKindsDao::getAll() {
    return m_db.select(paymentKindsTable(), {.orderBy = {asc("label")}});
}

QCoro::Task<void> PaymentKindsDao::replaceAll(QList<PaymentKindsCompanion> rows) {
    return m_db.transaction([rows](Db& db) {
        // Emptied first, so a new row cannot clash with an old one.
        db.remove(paymentKindsTable(), {});
        db.insertAll(paymentKindsTable(), rows);
    });
}

}  // namespace palvenor

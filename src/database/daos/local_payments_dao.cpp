/*
 * Stores the payments of a sale as one set that is replaced whole, and lists or sums them by sale
 * id.
 */
#include "database/daos/local_payments_dao.h"

namespace palvenor {

using namespace palvenor::db;

QCoro::Task<void> LocalPaymentsDao::insertForSale(QString saleId, QList<LocalPaymentsCompanion> payments) {
    return m_db.transaction([saleId = std::move(saleId), payments = std::move(payments)](Db& db) {
        for (const auto& p : payments) {
            // A missing or NULL sale id is refused by the insert check below.
            if (p.saleId.hasValue() && p.saleId.value() != saleId) {
                throw DatabaseError(QStringLiteral("local_payments: un pago de la venta %1 no puede guardarse con "
                                                   "la venta %2")
                                        .arg(p.saleId.value(), saleId));
            }
        }
        // Removing first keeps a repeated call from adding up: the same two payments saved twice
        // are still two rows.
        db.remove(localPaymentsTable(), {eq("sale_id", saleId)});
        db.insertAll(localPaymentsTable(), payments);
    });
}

// SUM over no rows is NULL, which COALESCE turns into 0. Payments of 6000 and 4000 give 10000.
qint64 LocalPaymentsDao::paidCents(Db& db, const QString& saleId) {
    const QString sql = QStringLiteral("SELECT COALESCE(SUM(amount_cents), 0) FROM local_payments WHERE sale_id = ?");
    return db.scalar<qint64>(sql, {saleId}).value_or(0);
}

QCoro::Task<QList<LocalPayment>> LocalPaymentsDao::getBySale(QString saleId) {
    return m_db.select(localPaymentsTable(), {.where = {eq("sale_id", saleId)}});
}

}  // namespace palvenor

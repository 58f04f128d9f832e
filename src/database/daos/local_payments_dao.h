#pragma once

#include "database/app_database.h"
#include "database/tables/local_payments_table.h"

#include <QList>
#include <QString>

namespace palvenor {

// Payments of the local sales.
class LocalPaymentsDao {
public:
    explicit LocalPaymentsDao(AppDatabase& db) : m_db(db) {}

    // Replaces the payments of the sale by `payments`, in one transaction: on any failure the
    // sale keeps the payments it had. Every companion carries the same sale id: one naming
    // another sale is refused (DatabaseError) before anything is written, so a replacement never
    // stores payments under a sale whose old payments it did not remove; a missing one fails
    // the insert check (InvalidDataError) and rolls the replacement back.
    QCoro::Task<void> insertForSale(QString saleId, QList<LocalPaymentsCompanion> payments);
    // The payments of the sale, in no particular order.
    QCoro::Task<QList<LocalPayment>> getBySale(QString saleId);
    // What the stored payments of the sale pay (change not counted), inside a transaction.
    static qint64 paidCents(Db& db, const QString& saleId);

private:
    AppDatabase& m_db;
};

}  // namespace palvenor

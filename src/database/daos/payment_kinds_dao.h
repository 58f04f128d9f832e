#pragma once

#include "database/app_database.h"
#include "database/tables/payment_kinds_table.h"

#include <QList>

namespace palvenor {

// Payment kinds offered at the checkout; replaced whole from the server.
class PaymentKindsDao {
public:
    explicit PaymentKindsDao(AppDatabase& db) : m_db(db) {}

    // Every kind by label (byte order: the checkout's choice among equals depends on it).
    QCoro::Task<QList<PaymentKind>> getAll();
    // The table holds exactly the given rows afterwards (an empty list empties it). Delete and
    // inserts share one transaction: on any failure the previous rows stay.
    QCoro::Task<void> replaceAll(QList<PaymentKindsCompanion> rows);

private:
    AppDatabase& m_db;
};

}  // namespace palvenor

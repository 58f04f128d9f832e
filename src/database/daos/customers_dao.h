#pragma once

#include "database/app_database.h"
#include "database/tables/customers_table.h"

#include <QList>
#include <QString>

#include <optional>

namespace palvenor {

// The organisation's customers: lookup by RUT and the name/RUT search of the sale's customer field.
// Texts are compared as stored: no accent folding, no RUT normalisation.
class CustomersDao {
public:
    // At most this many rows come back from search.
    static constexpr int kSearchLimit = 30;

    explicit CustomersDao(AppDatabase& db) : m_db(db) {}

    // Insert-or-update of every companion in one transaction.
    QCoro::Task<void> upsertAll(QList<CustomersCompanion> rows);
    // The active customer of the organisation whose RUT equals the text exactly.
    QCoro::Task<std::optional<Customer>> findByRut(QString orgId, QString rut);
    // Active customers of the organisation whose name or RUT contains the query (ASCII case
    // folded, taken literally), by name, at most kSearchLimit. An empty query lists the first ones.
    QCoro::Task<QList<Customer>> search(QString orgId, QString query);
    // Rows of the organisation, inactive ones included.
    QCoro::Task<qint64> countByOrg(QString orgId);

private:
    AppDatabase& m_db;
};

}  // namespace palvenor

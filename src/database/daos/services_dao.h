#pragma once

#include "database/app_database.h"
#include "database/tables/services_table.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace palvenor {

// The organisation's services: word search over the stored folded texts, and the writes of
// the services pull and the service editor (which fill both search columns on every write).
class ServicesDao {
public:
    explicit ServicesDao(AppDatabase& db) : m_db(db) {}

    // Active services of the organisation holding every folded word of the query in their
    // search text; those whose name holds every word first, then by name. A query without
    // words lists the organisation (listByOrg).
    QCoro::Task<QList<Service>> search(QString orgId, QString query);
    // Active services of the organisation by name.
    QCoro::Task<QList<Service>> listByOrg(QString orgId);
    // Any organisation, active or not.
    QCoro::Task<std::optional<Service>> findById(QString id);
    // The stored rows among the ids (any organisation, active or not), in no defined order.
    QCoro::Task<QList<Service>> findByIds(QStringList ids);
    QCoro::Task<void> deleteById(QString id);
    // Insert-or-update of every companion (search columns filled), in one transaction.
    QCoro::Task<void> upsertAll(QList<ServicesCompanion> rows);
    // Rows of the organisation, inactive ones included.
    QCoro::Task<qint64> countByOrg(QString orgId);
    // Recomputes both search columns of every row.
    QCoro::Task<void> refreshSearchColumns();
    // The same on a connection the caller already holds (the schema upgrade).
    static void refreshSearchColumns(Db& db);

    // A copy of the companion with search_name and search_text computed from its name and
    // category path; every other entry is kept.
    static ServicesCompanion withSearch(const ServicesCompanion& row);

private:
    AppDatabase& m_db;
};

}  // namespace palvenor

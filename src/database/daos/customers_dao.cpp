/*
 * Stores customers and answers lookups by organisation, with findByRut and search limited to
 * active rows while countByOrg counts them all.
 */
#include "database/daos/customers_dao.h"

#include "database/daos/dao_tasks.h"

#include "database/like_search.h"

namespace palvenor {

using namespace db;


QCoro::Task<void> CustomersDao::upsertAll(QList<CustomersCompanion> rows) {
    // An empty list returns a finished task without touching the database.
    if (rows.isEmpty()) return dao_tasks::done();
    return m_db.upsertAll(customersTable(), std::move(rows));
}

QCoro::Task<std::optional<Customer>> CustomersDao::findByRut(QString orgId, QString rut) {
    // Several active rows may share a RUT; any one of them answers.
    return m_db.selectOptional(customersTable(),
                               {.where = {eq("org_id", orgId), eq("rut", rut), eq("active", true)}, .limit = 1});
}

QCoro::Task<QList<Customer>> CustomersDao::search(QString orgId, QString query) {
    Query q{.where = {eq("org_id", orgId), eq("active", true)}, .orderBy = {asc("name")}, .limit = kSearchLimit};
    if (!query.isEmpty()) {
        // The wildcards are added after escapeLike has run, so only these two act as such. The
        // query is lower-cased here because the SQL compares it with lower() of both columns, and
        // the one pattern is bound twice, once per placeholder.
        const QString pattern = u'%' + escapeLike(query.toLower()) + u'%';
        q.where.push_back(rawCond(QStringLiteral("lower(\"name\") LIKE ? ESCAPE '\\' OR lower(\"rut\") LIKE ? ESCAPE '\\'"),
                                  {pattern, pattern}));
    }
    return m_db.committed().select(customersTable(), std::move(q));
}

QCoro::Task<qint64> CustomersDao::countByOrg(QString orgId) {
    return m_db.count(customersTable(), {eq("org_id", orgId)});
}

}  // namespace palvenor

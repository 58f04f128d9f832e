/*
 * Lists the cities and swaps the whole set; rowid as second sort key fixes the order of cities
 * that share a sort_order.
 */
#include "database/daos/cities_dao.h"

namespace palvenor {

using namespace db;

QCoro::Task<QList<City>> CitiesDao::getAll() {
    return m_db.select(citiesTable(), {.orderBy = {asc("sort_order"), rawOrder(QStringLiteral("\"rowid\" ASC"))}});
}

QCoro::Task<void> CitiesDao::replaceAll(QList<CitiesCompanion> rows) {
    return m_db.transaction([rows](Db& db) {
        db.remove(citiesTable(), {});
        db.insertAll(citiesTable(), rows);
    });
}

}  // namespace palvenor

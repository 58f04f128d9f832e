#pragma once

#include "database/app_database.h"
#include "database/tables/cities_table.h"

#include <QList>

namespace palvenor {

// Cities offered in address forms; replaced whole from the server.
class CitiesDao {
public:
    explicit CitiesDao(AppDatabase& db) : m_db(db) {}

    // Every city by sort_order; equal ones in the order they were stored.
    QCoro::Task<QList<City>> getAll();
    // The table holds exactly the given rows afterwards (an empty list empties it). Delete and
    // inserts share one transaction: on any failure the previous rows stay.
    QCoro::Task<void> replaceAll(QList<CitiesCompanion> rows);

private:
    AppDatabase& m_db;
};

}  // namespace palvenor

#pragma once

#include "database/app_database.h"
#include "database/tables/acteco_table.h"

#include <QList>

namespace palvenor {

// Economic activity codes of the tax authority; replaced whole from the server.
class ActecoDao {
public:
    explicit ActecoDao(AppDatabase& db) : m_db(db) {}

    // Every code in text byte order (not numeric).
    QCoro::Task<QList<ActecoData>> getAll();
    // The table holds exactly the given rows afterwards (an empty list empties it). Delete and
    // inserts share one transaction: on any failure the previous rows stay.
    QCoro::Task<void> replaceAll(QList<ActecoCompanion> rows);

private:
    AppDatabase& m_db;
};

}  // namespace palvenor

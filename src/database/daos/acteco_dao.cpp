/*
 * Reads the activity codes sorted as text and swaps the table's whole content for a new list in
 * one transaction.
 */
#include "database/daos/acteco_dao.h"

namespace palvenor {

using namespace db;

QCoro::Task<QList<ActecoData>> ActecoDao::getAll() {
    return m_db.select(actecoTable(), {.orderBy = {asc("codigo")}});
}

QCoro::Task<void> ActecoDao::replaceAll(QList<ActecoCompanion> rows) {
    return m_db.transaction([rows](Db& db) {
        db.remove(actecoTable(), {});
        db.insertAll(actecoTable(), rows);
    });
}

}  // namespace palvenor

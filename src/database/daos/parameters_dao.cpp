/*
 * Keeps the organisation's parameters in a single row with a fixed id. The getters insert that row
 * when it is missing, watch() only reports whether it is there, and server values are upserted
 * over it.
 */
#include "database/daos/parameters_dao.h"

namespace palvenor {

using namespace db;

namespace {
Query rowOne() { return {.where = {eq("id", ParametersDao::kRowId)}}; }
}  // namespace

std::unique_ptr<LiveQuery<std::optional<Parameter>>> ParametersDao::watch() {
    return m_db.watch(QStringList{parametersTable().name()},
                      [](Db& db) { return db.selectOptional(parametersTable(), rowOne()); });
}

Parameter ParametersDao::getOrCreate(Db& db) {
    if (auto row = db.selectOptional(parametersTable(), rowOne())) return *row;
    ParametersCompanion c;
    c.id = kRowId;
    // Only the id is set, so the column defaults exist only in the stored row; that is why it is
    // read back below instead of being built from c.
    db.insert(parametersTable(), c, InsertMode::OrIgnore);
    return db.selectOne(parametersTable(), rowOne());
}

QCoro::Task<Parameter> ParametersDao::getOrCreate() {
    return m_db.run([](Db& db) { return getOrCreate(db); });
}

QCoro::Task<qint64> ParametersDao::getDefaultLeaseSize() {
    // Goes through getOrCreate, so asking for the size can itself write the row.
    return m_db.run([](Db& db) { return getOrCreate(db).defaultLeaseSize; });
}

QCoro::Task<void> ParametersDao::replaceFromRemote(RemoteParameters values) {
    // One statement: creates row 1 when missing and sets the four values, so no reader sees
    // the defaults in between.
    ParametersCompanion c;
    c.id = kRowId;
    c.defaultLeaseSize = values.defaultLeaseSize;
    c.blindCashCount = values.blindCashCount;
    c.commitmentNotifyDaysBefore = values.commitmentNotifyDaysBefore;
    c.requireOpenShift = values.requireOpenShift;
    return m_db.upsert(parametersTable(), c);
}

}  // namespace palvenor

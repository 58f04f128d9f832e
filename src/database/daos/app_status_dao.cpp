/*
 * Writes a service's latest status as an upsert and offers the table as a live query that follows
 * such writes.
 */
#include "database/daos/app_status_dao.h"

namespace palvenor {

using namespace db;

QCoro::Task<void> AppStatusDao::upsert(QString code, QString name, QString status) {
    return m_db.upsert(appStatusTable(), AppStatusCompanion{.code = code, .name = name, .status = status});
}

std::unique_ptr<LiveQuery<QList<AppStatusData>>> AppStatusDao::watchAll() {
    return m_db.watch(appStatusTable());
}

}  // namespace palvenor

/*
 * Keeps the terminal's record as a single row: save empties the table before it inserts, so get
 * can use selectOptional, which accepts no more than one row.
 */
#include "database/daos/device_info_dao.h"

namespace palvenor {

using namespace db;

QCoro::Task<void> DeviceInfoDao::save(DeviceInfoLocalCompanion row) {
    return m_db.transaction([row](Db& db) {
        db.remove(deviceInfoLocalTable(), {});
        db.insert(deviceInfoLocalTable(), row);
    });
}

QCoro::Task<std::optional<DeviceInfoLocalData>> DeviceInfoDao::get() {
    return m_db.selectOptional(deviceInfoLocalTable());
}

QCoro::Task<qint64> DeviceInfoDao::clear() {
    return m_db.remove(deviceInfoLocalTable(), {});
}

}  // namespace palvenor

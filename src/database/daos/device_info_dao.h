#pragma once

#include "database/app_database.h"
#include "database/tables/device_info_local_table.h"

#include <optional>

namespace palvenor {

// The record of this terminal as the server registered it: at most one row.
class DeviceInfoDao {
public:
    explicit DeviceInfoDao(AppDatabase& db) : m_db(db) {}

    // The table holds exactly this row afterwards (absent columns take their defaults). Delete and
    // insert share one transaction: a failure leaves the previous record.
    QCoro::Task<void> save(DeviceInfoLocalCompanion row);
    // The record, or nullopt when none is stored; RowCountError when more than one is.
    QCoro::Task<std::optional<DeviceInfoLocalData>> get();
    // Empties the table; the number of rows removed.
    QCoro::Task<qint64> clear();

private:
    AppDatabase& m_db;
};

}  // namespace palvenor

#pragma once

#include "core/providers/container.h"
#include "features/device/domain/device_info_entity.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace palvenor {

class AppDatabase;
class DeviceInfoDao;
class Preferences;
struct DeviceInfoLocalData;
struct DeviceInfoLocalCompanion;

// The device record where it is kept: the single row of "device_info_local", mirrored as JSON
// under the preference key "device_info_backup". The row wins; the copy restores a missing row.
class DeviceInfoLocalDatasource {
public:
    static constexpr const char* kBackupKey = "device_info_backup";

    DeviceInfoLocalDatasource(std::shared_ptr<AppDatabase> database, std::shared_ptr<Preferences> preferences);
    virtual ~DeviceInfoLocalDatasource() = default;

    // The record, or none (unregistered). A failed row read reaches the caller; the copy never fails.
    virtual QCoro::Task<std::optional<DeviceInfoEntity>> load();
    // Row first (its failure reaches the caller, the copy untouched), then the copy.
    virtual QCoro::Task<void> save(DeviceInfoEntity record);
    // Proves the row could be written now, writing nothing (see Db::proveWritable).
    virtual QCoro::Task<void> proveWritable();
    // Deletes the row (its failure reaches the caller), then removes the copy.
    virtual QCoro::Task<void> clear();

    static DeviceInfoEntity toEntity(const DeviceInfoLocalData& row);
    static DeviceInfoLocalCompanion toCompanion(const DeviceInfoEntity& record);

protected:
    DeviceInfoLocalDatasource() = default;  // fakes in tests

private:
    std::optional<DeviceInfoEntity> readBackup() const;
    void writeBackup(const DeviceInfoEntity& record) const;

    std::shared_ptr<AppDatabase> m_database;
    std::shared_ptr<Preferences> m_preferences;
};

extern Provider<DeviceInfoLocalDatasource> deviceInfoLocalProvider;

}  // namespace palvenor

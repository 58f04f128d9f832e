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
    // The seat (installationSeat) of the installation the terminal was registered on.
    static constexpr const char* kSeatKey = "terminal_seat";
    // The name of the terminal whose data this installation turned out to be a copy of.
    static constexpr const char* kCopyOfKey = "terminal_copy_of";

    DeviceInfoLocalDatasource(std::shared_ptr<AppDatabase> database, std::shared_ptr<Preferences> preferences);
    virtual ~DeviceInfoLocalDatasource() = default;

    // The record, or none (unregistered). A failed row read reaches the caller; the copy never fails.
    // Data copied from another installation (its seat differs from the one the terminal was
    // registered on) is not that terminal: the record and the folio blocks are removed, with the
    // stored fingerprint, and none is answered: the installation registers as a new terminal.
    virtual QCoro::Task<std::optional<DeviceInfoEntity>> load();
    // The terminal this installation was found to be a copy of, until it registers.
    std::optional<QString> copiedFrom() const;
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
    QCoro::Task<void> forgetCopiedTerminal(DeviceInfoEntity record);
    std::optional<QString> readPreference(const QString& key) const;
    void writePreference(const QString& key, const std::optional<QString>& value) const;

    std::shared_ptr<AppDatabase> m_database;
    std::shared_ptr<Preferences> m_preferences;
};

extern Provider<DeviceInfoLocalDatasource> deviceInfoLocalProvider;

}  // namespace palvenor

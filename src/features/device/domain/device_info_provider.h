#pragma once

#include "core/providers/async_value.h"
#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/device/domain/device_info_entity.h"
#include "features/device/domain/store_entity.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace palvenor {

class DeviceInfoLocalDatasource;

// The device record: loading, then the registered terminal or none (unregistered), or the error
// of a failed load.
using DeviceInfoState = AsyncValue<std::optional<DeviceInfoEntity>>;

// The failed load of the device record, raised to whoever needs the record then.
class DeviceInfoLoadError : public std::runtime_error {
public:
    explicit DeviceInfoLoadError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The observable device record. Every operation publishes only after its storage writes are
// done; a failed row write publishes nothing and leaves the state as it was.
class DeviceInfoNotifier : public StateHolder<DeviceInfoState> {
public:
    explicit DeviceInfoNotifier(std::shared_ptr<DeviceInfoLocalDatasource> datasource, QObject* parent = nullptr);

    // Runs the first load again (after the local tables were emptied); loading meanwhile.
    void invalidate();

    // Stores the record (row, then copy), then publishes it.
    QCoro::Task<void> save(DeviceInfoEntity record);
    // Proves the record could be stored now (the database takes writes), storing nothing; raises
    // what the write would raise. Asked before anything is done elsewhere that only a stored
    // record would let this terminal know about.
    QCoro::Task<void> proveWritable();
    // Deletes the record, then publishes none.
    QCoro::Task<void> clear();
    // The current record with another tax environment ("production" or "development"); nothing
    // happens without a record.
    QCoro::Task<void> setEnvironment(QString environment);
    // The current record in another shop (its id, name and address); nothing happens without a record.
    QCoro::Task<void> selectStore(StoreEntity store);

    // The record once loaded (none: unregistered); a failed load is raised as DeviceInfoLoadError.
    QCoro::Task<std::optional<DeviceInfoEntity>> loaded();

    // The record, or none (also while loading or after a failed load).
    std::optional<DeviceInfoEntity> device() const;

private:
    QCoro::Task<void> build(quint64 generation);
    // The record to change: the data's, while loading the last one known; raises a failed load
    // that had no record before it.
    std::optional<DeviceInfoEntity> currentForChange() const;
    void publish(std::optional<DeviceInfoEntity> record);

    std::shared_ptr<DeviceInfoLocalDatasource> m_datasource;
    // Bumped by every load and every publication, so a load that finishes after a newer truth
    // was published is dropped.
    quint64 m_generation = 0;
    // The last data published (none before the first).
    std::optional<std::optional<DeviceInfoEntity>> m_lastData;
};

// Lives as long as the process.
extern Provider<DeviceInfoNotifier> deviceInfoProvider;

}  // namespace palvenor

#pragma once

#include "core/providers/async_value.h"
#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/device/domain/device_info_entity.h"

#include <optional>

namespace palvenor {

// The device record: loading, then the registered terminal or none.
using DeviceInfoState = AsyncValue<std::optional<DeviceInfoEntity>>;

// Until terminal registration exists this holder only knows "not registered": it loads as
// none on the next turn of the event loop. Registration (and tests) set the record.
class DeviceInfoNotifier : public StateHolder<DeviceInfoState> {
    Q_OBJECT
public:
    explicit DeviceInfoNotifier(QObject* parent = nullptr);

    // Publishes the record (none: not registered).
    void setDevice(std::optional<DeviceInfoEntity> device);
    // Publishes a failed load.
    void setError(const QString& message);

    // The record, or none (also while loading or after a failed load).
    std::optional<DeviceInfoEntity> device() const;

private:
    bool m_settled = false;  // a record set before the first load wins over it
};

extern Provider<DeviceInfoNotifier> deviceInfoProvider;

}  // namespace palvenor

#include "features/device/domain/device_info_provider.h"

#include <QTimer>

namespace palvenor {

DeviceInfoNotifier::DeviceInfoNotifier(QObject* parent) : StateHolder<DeviceInfoState>(DeviceInfoState::loading(), parent) {
    QTimer::singleShot(0, this, [this] {
        if (!m_settled) setDevice(std::nullopt);
    });
}

void DeviceInfoNotifier::setDevice(std::optional<DeviceInfoEntity> device) {
    m_settled = true;
    setState(DeviceInfoState::data(std::move(device)));
}

void DeviceInfoNotifier::setError(const QString& message) {
    m_settled = true;
    setState(DeviceInfoState::error(message));
}

std::optional<DeviceInfoEntity> DeviceInfoNotifier::device() const {
    if (const auto* d = state().valueOrNull()) return *d;
    return std::nullopt;
}

Provider<DeviceInfoNotifier> deviceInfoProvider("deviceInfoProvider",
                                                [](Container&) { return std::make_shared<DeviceInfoNotifier>(); });

}  // namespace palvenor

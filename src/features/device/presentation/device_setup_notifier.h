#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/device/domain/store_entity.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <variant>

namespace palvenor {

struct DeviceSetupLoadingStores {
    bool operator==(const DeviceSetupLoadingStores&) const = default;
};
struct DeviceSetupReady {
    QList<StoreEntity> stores;
    bool operator==(const DeviceSetupReady&) const = default;
};
struct DeviceSetupRegistering {
    QList<StoreEntity> stores;
    bool operator==(const DeviceSetupRegistering&) const = default;
};
struct DeviceSetupSuccess {
    bool operator==(const DeviceSetupSuccess&) const = default;
};
struct DeviceSetupFailure {
    std::optional<QList<StoreEntity>> stores;  // none when the shops could not be loaded
    QString message;
    bool operator==(const DeviceSetupFailure&) const = default;
};

using DeviceSetupState = std::variant<DeviceSetupLoadingStores, DeviceSetupReady, DeviceSetupRegistering,
                                      DeviceSetupSuccess, DeviceSetupFailure>;

// The terminal registration: lists the organisation's shops, registers the terminal under this
// machine's fingerprint, stores the record and starts the certificate pull. Never reset: the
// setup page loads the shops anew each time it opens.
class DeviceSetupNotifier : public StateHolder<DeviceSetupState> {
public:
    explicit DeviceSetupNotifier(Container& container, QObject* parent = nullptr);

    // The organisation id is passed by the page but not used: the server reads it from the session.
    QCoro::Task<void> loadStores(QString orgId);
    // No guard of its own: the page disables its controls while registering.
    QCoro::Task<void> registerDevice(QString name, StoreEntity store, QList<StoreEntity> stores);

private:
    // Starts the "sii_cert" pull for the session's organisation, not awaited; never fails.
    void refreshSigningCert();

    Container& m_container;
};

extern Provider<DeviceSetupNotifier> deviceSetupNotifierProvider;

}  // namespace palvenor

#pragma once

#include <QString>

#include <optional>

namespace palvenor {

// The registered terminal. The creation and last-seen times are kept as the texts the
// server sent.
struct DeviceInfoEntity {
    QString id;
    QString storeId;
    QString storeName;
    QString storeAddress;
    QString terminalName;
    QString machineFingerprint;
    bool isActive = true;
    QString createdAt;
    std::optional<QString> lastSeenAt;
    QString os;
    QString siiEnvironment;  // "production" or "development"

    bool operator==(const DeviceInfoEntity&) const = default;
};

}  // namespace palvenor

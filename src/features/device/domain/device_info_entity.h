#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

namespace palvenor {

struct StoreEntity;

// The registered terminal: which terminal this installation is and in which shop it works.
// The creation and last-seen times are kept as the texts the server sent.
struct DeviceInfoEntity {
    QString id;
    QString storeId;
    QString storeName;     // "" when unknown
    QString storeAddress;  // "" when unknown
    QString name;          // typed at registration
    QString certFingerprint;
    bool active = true;
    QString createdAt;
    std::optional<QString> lastSeenAt;
    QString os;
    QString environment = QStringLiteral("production");  // or "development"

    // A copy with the given fields replaced; fields not given keep their value.
    DeviceInfoEntity copyWith(std::optional<QString> newStoreId = std::nullopt,
                              std::optional<QString> newStoreName = std::nullopt,
                              std::optional<QString> newStoreAddress = std::nullopt,
                              std::optional<QString> newEnvironment = std::nullopt) const;

    // The preference-store copy: compact JSON, keys in a fixed order, "last_seen_at" only when set.
    QByteArray toJson() const;
    // Reads that form; throws DeviceInfoJsonError when it is not a JSON object, a required key
    // ("id", "store_id", "name", "cert_fingerprint", "created_at") is missing or null, or any
    // present value has another JSON type.
    static DeviceInfoEntity fromJson(const QByteArray& json);

    bool operator==(const DeviceInfoEntity&) const = default;
};

class DeviceInfoJsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The operating system this program runs on, as registration reports it: "windows", "macos",
// "linux", else the kernel's name in lower case.
QString currentOsName();

}  // namespace palvenor

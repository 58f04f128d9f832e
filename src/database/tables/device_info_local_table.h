#pragma once

#include "database/table.h"

namespace palvenor {

// The registered terminal (at most one row). Table "device_info_local".
struct DeviceInfoLocalData {
    QString id{};
    QString storeId{};
    QString storeName{};
    QString storeAddress{};
    QString name{};
    QString certFingerprint{};
    bool active = true;
    QString createdAt{};
    std::optional<QString> lastSeenAt{};
    QString os{};
    QString environment = QStringLiteral("production");

    bool operator==(const DeviceInfoLocalData&) const = default;
};

// One entry per column: absent (left alone), a value, or null.
struct DeviceInfoLocalCompanion {
    db::Value<QString> id{};
    db::Value<QString> storeId{};
    db::Value<QString> storeName{};
    db::Value<QString> storeAddress{};
    db::Value<QString> name{};
    db::Value<QString> certFingerprint{};
    db::Value<bool> active{};
    db::Value<QString> createdAt{};
    db::Value<QString> lastSeenAt{};
    db::Value<QString> os{};
    db::Value<QString> environment{};
    db::Value<qint64> rowid{};  // never set by the program

    bool operator==(const DeviceInfoLocalCompanion&) const = default;
};

using DeviceInfoLocalTable = db::Table<DeviceInfoLocalData, DeviceInfoLocalCompanion>;
const DeviceInfoLocalTable& deviceInfoLocalTable();

}  // namespace palvenor

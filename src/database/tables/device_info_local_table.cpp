/*
 * Describes the table holding the registered terminal, with one static object built on first use
 * and returned by reference afterwards. Each column links a row field to the companion field used
 * for partial writes.
 */
#include "database/tables/device_info_local_table.h"

namespace palvenor {

using db::column;

const DeviceInfoLocalTable& deviceInfoLocalTable() {
    // The text defaults carry their own SQL quotes: '' is an empty string and 'production' the
    // same text DeviceInfoLocalData::environment starts with, so these two must change together.
    // Columns without a default, such as store_id and cert_fingerprint, get no fallback from this
    // description. Both time columns map to QString fields, so they are handled as text, and
    // last_seen_at is the one column whose row field is optional.
    static const DeviceInfoLocalTable table(
        QStringLiteral("device_info_local"), QStringLiteral("DeviceInfoLocalData"), QStringLiteral("DeviceInfoLocalCompanion"),
        {
            column("id", &DeviceInfoLocalData::id, &DeviceInfoLocalCompanion::id),
            column("store_id", &DeviceInfoLocalData::storeId, &DeviceInfoLocalCompanion::storeId),
            column("store_name", &DeviceInfoLocalData::storeName, &DeviceInfoLocalCompanion::storeName).withDefault(QStringLiteral("''")),
            column("store_address", &DeviceInfoLocalData::storeAddress, &DeviceInfoLocalCompanion::storeAddress).withDefault(QStringLiteral("''")),
            column("name", &DeviceInfoLocalData::name, &DeviceInfoLocalCompanion::name),
            column("cert_fingerprint", &DeviceInfoLocalData::certFingerprint, &DeviceInfoLocalCompanion::certFingerprint),
            column("active", &DeviceInfoLocalData::active, &DeviceInfoLocalCompanion::active).withDefault(QStringLiteral("1")),
            column("created_at", &DeviceInfoLocalData::createdAt, &DeviceInfoLocalCompanion::createdAt),
            column("last_seen_at", &DeviceInfoLocalData::lastSeenAt, &DeviceInfoLocalCompanion::lastSeenAt),
            column("os", &DeviceInfoLocalData::os, &DeviceInfoLocalCompanion::os).withDefault(QStringLiteral("''")),
            column("environment", &DeviceInfoLocalData::environment, &DeviceInfoLocalCompanion::environment).withDefault(QStringLiteral("'production'")),
        },
        {QStringLiteral("id")});
    return table;
}

}  // namespace palvenor

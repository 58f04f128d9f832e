#include "features/device/data/device_info_local_datasource.h"

#include "core/services/preferences.h"
#include "database/daos/device_info_dao.h"
#include "database/database_provider.h"

namespace palvenor {

DeviceInfoLocalDatasource::DeviceInfoLocalDatasource(std::shared_ptr<AppDatabase> database,
                                                     std::shared_ptr<Preferences> preferences)
    : m_database(std::move(database)), m_preferences(std::move(preferences)) {}

DeviceInfoEntity DeviceInfoLocalDatasource::toEntity(const DeviceInfoLocalData& row) {
    DeviceInfoEntity e;
    e.id = row.id;
    e.storeId = row.storeId;
    e.storeName = row.storeName;
    e.storeAddress = row.storeAddress;
    e.name = row.name;
    e.certFingerprint = row.certFingerprint;
    e.active = row.active;
    e.createdAt = row.createdAt;
    e.lastSeenAt = row.lastSeenAt;
    e.os = row.os;
    e.environment = row.environment;
    return e;
}

DeviceInfoLocalCompanion DeviceInfoLocalDatasource::toCompanion(const DeviceInfoEntity& r) {
    DeviceInfoLocalCompanion c;
    c.id = r.id;
    c.storeId = r.storeId;
    c.storeName = r.storeName;
    c.storeAddress = r.storeAddress;
    c.name = r.name;
    c.certFingerprint = r.certFingerprint;
    c.active = r.active;
    c.createdAt = r.createdAt;
    c.lastSeenAt = r.lastSeenAt;  // no last-seen time: a present null
    c.os = r.os;
    c.environment = r.environment;
    return c;
}

QCoro::Task<std::optional<DeviceInfoEntity>> DeviceInfoLocalDatasource::load() {
    auto database = m_database;
    DeviceInfoDao& dao = database->dao<DeviceInfoDao>();
    auto rowTask = dao.get();
    const std::optional<DeviceInfoLocalData> row = co_await rowTask;
    if (row) {
        // The row wins: a copy that differs from it is overwritten.
        DeviceInfoEntity record = toEntity(*row);
        writeBackup(record);
        co_return record;
    }
    std::optional<DeviceInfoEntity> backup = readBackup();
    if (!backup) co_return std::nullopt;
    auto restore = dao.save(toCompanion(*backup));
    co_await restore;
    co_return backup;
}

QCoro::Task<void> DeviceInfoLocalDatasource::save(DeviceInfoEntity record) {
    auto database = m_database;
    auto write = database->dao<DeviceInfoDao>().save(toCompanion(record));
    co_await write;
    writeBackup(record);
}

QCoro::Task<void> DeviceInfoLocalDatasource::proveWritable() {
    auto database = m_database;
    auto probe = database->run([](db::Db& db) { db.proveWritable(); });
    co_await probe;
}

QCoro::Task<void> DeviceInfoLocalDatasource::clear() {
    auto database = m_database;
    auto remove = database->dao<DeviceInfoDao>().clear();
    co_await remove;
    try {
        m_preferences->remove(QLatin1String(kBackupKey));
    } catch (...) {
        // A copy left behind restores the row at the next load; that is the documented outcome.
    }
}

std::optional<DeviceInfoEntity> DeviceInfoLocalDatasource::readBackup() const {
    try {
        const std::optional<QString> text = m_preferences->getString(QLatin1String(kBackupKey));
        if (!text || text->isEmpty()) return std::nullopt;
        return DeviceInfoEntity::fromJson(text->toUtf8());
    } catch (...) {
        // A broken or unreadable copy is no copy.
        return std::nullopt;
    }
}

void DeviceInfoLocalDatasource::writeBackup(const DeviceInfoEntity& record) const {
    try {
        m_preferences->setString(QLatin1String(kBackupKey), QString::fromUtf8(record.toJson()));
    } catch (...) {
        // The copy only ever helps; failing to write it never fails the caller.
    }
}

Provider<DeviceInfoLocalDatasource> deviceInfoLocalProvider("deviceInfoLocalProvider", [](Container& c) {
    return std::make_shared<DeviceInfoLocalDatasource>(c.readShared(appDatabaseProvider),
                                                       c.readShared(preferencesProvider));
});

}  // namespace palvenor

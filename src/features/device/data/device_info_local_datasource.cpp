/*
 * Keeps the terminal's record in a database row with a JSON copy in the preferences, and detects
 * data that was copied from another installation. load() takes the row or else the copy, compares
 * the recorded seat with the present one, and then either repairs whichever side is missing or
 * stale or forgets the terminal. save() writes row, copy and seat, and clears the note that
 * copiedFrom() reads. Database failures reach the caller, while preference failures are swallowed
 * and at most logged.
 */
#include "features/device/data/device_info_local_datasource.h"

#include "core/diagnostics/app_logger.h"
#include "core/services/preferences.h"
#include "platform/installation_seat.h"
#include "platform/machine_fingerprint.h"
#include "database/daos/device_info_dao.h"
#include "database/database_provider.h"

namespace palvenor {

DeviceInfoLocalDatasource::DeviceInfoLocalDatasource(std::shared_ptr<AppDatabase> database,
                                                     std::shared_ptr<Preferences> preferences)
    : m_database(std::move(database)), m_preferences(std::move(preferences)) {}

// toEntity and toCompanion must carry the same fields. One missing from either would be lost when
// load() restores the row from the copy or refreshes the copy from the row.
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
    // The local shared pointer keeps the database alive while the coroutine is suspended, whatever
    // happens to the member meanwhile.
    auto database = m_database;
    DeviceInfoDao& dao = database->dao<DeviceInfoDao>();
    auto rowTask = dao.get();
    // A failed read throws here, before the copy is looked at, so it is not mistaken for a missing
    // row.
    const std::optional<DeviceInfoLocalData> stored = co_await rowTask;
    std::optional<DeviceInfoEntity> row;
    if (stored) row = toEntity(*stored);
    // The copy is read only when there is no row. With neither, the terminal is unregistered and
    // the seat is not touched.
    const std::optional<DeviceInfoEntity> record = row ? row : readBackup();
    if (!record) co_return std::nullopt;
    // Checked before anything could sign: a copy of another installation's data is not that
    // terminal, whatever its records say.
    const QString seat = installationSeat(database->path());
    const std::optional<QString> recorded = readPreference(QLatin1String(kSeatKey));
    // The terminal is forgotten only when both seats are known and differ. Recorded "A" with
    // present "B" forgets it; an empty present seat, or none recorded, lets the record through.
    if (!seat.isEmpty() && recorded && !recorded->isEmpty() && *recorded != seat) {
        auto forgetting = forgetCopiedTerminal(*record);
        co_await forgetting;
        co_return std::nullopt;
    }
    // After the check above, this writes only where no seat, or an empty one, was recorded. Such a
    // record adopts the present installation, and later loads compare against it.
    if (!seat.isEmpty() && recorded != seat) writePreference(QLatin1String(kSeatKey), seat);
    if (row) {
        // The row wins: a copy that differs from it is overwritten.
        writeBackup(*row);
        co_return std::optional<DeviceInfoEntity>(*row);
    }
    // The row was missing and the record came from the copy, so only the row is written. If that
    // fails, the caller gets the error and the copy remains for the next load.
    auto restore = dao.save(toCompanion(*record));
    co_await restore;
    co_return std::optional<DeviceInfoEntity>(*record);
}

QCoro::Task<void> DeviceInfoLocalDatasource::forgetCopiedTerminal(DeviceInfoEntity record) {
    auto database = m_database;
    AppLogger::error(QStringLiteral("device"),
                     QStringLiteral("los datos de esta instalación son una copia de los del terminal \"%1\" (%2), "
                                    "hecha en otra carpeta, usuario o equipo: se quitan su registro y sus bloques de "
                                    "folios y debe registrarse como un terminal nuevo")
                         .arg(record.name, record.id));
    // Its blocks are the original's: a folio of theirs signed here would number two documents.
    auto forget = database->transaction([](db::Db& db) {
        db.execute(QStringLiteral("DELETE FROM device_info_local"), {}, {QStringLiteral("device_info_local")});
        db.execute(QStringLiteral("DELETE FROM sii_folio_leases"), {}, {QStringLiteral("sii_folio_leases")});
    });
    co_await forget;
    // The stored fingerprint came with the copy: the server would take a new registration for the
    // original terminal.
    for (const char* key : {kBackupKey, DeviceFingerprintService::kFallbackKey, kSeatKey}) {
        writePreference(QLatin1String(key), std::nullopt);
    }
    // Written last, this name is what copiedFrom() answers until save() removes it.
    writePreference(QLatin1String(kCopyOfKey), record.name);
}

std::optional<QString> DeviceInfoLocalDatasource::copiedFrom() const {
    const std::optional<QString> name = readPreference(QLatin1String(kCopyOfKey));
    return name && !name->isEmpty() ? name : std::nullopt;
}

QCoro::Task<void> DeviceInfoLocalDatasource::save(DeviceInfoEntity record) {
    auto database = m_database;
    auto write = database->dao<DeviceInfoDao>().save(toCompanion(record));
    co_await write;
    writeBackup(record);
    // This installation's data is where the terminal was registered (or saved again).
    const QString seat = installationSeat(database->path());
    // An unknown seat is not stored, so a seat recorded earlier stays. When one is stored, the
    // next load() finds both seats equal and accepts the record.
    if (!seat.isEmpty()) writePreference(QLatin1String(kSeatKey), seat);
    writePreference(QLatin1String(kCopyOfKey), std::nullopt);
}

// A failed read gives the same answer as a missing key, so callers have a single "nothing known"
// case.
std::optional<QString> DeviceInfoLocalDatasource::readPreference(const QString& key) const {
    try {
        return m_preferences->getString(key);
    } catch (...) {
        return std::nullopt;
    }
}

// No value means the key is removed. A failure is logged with the key alone, not the value, and
// does not stop the caller.
void DeviceInfoLocalDatasource::writePreference(const QString& key, const std::optional<QString>& value) const {
    try {
        if (value) {
            m_preferences->setString(key, *value);
        } else {
            m_preferences->remove(key);
        }
    } catch (...) {
        AppLogger::warn(QStringLiteral("device"), QStringLiteral("no se pudo guardar la preferencia ") + key);
    }
}

QCoro::Task<void> DeviceInfoLocalDatasource::proveWritable() {
    auto database = m_database;
    auto probe = database->run([](db::Db& db) { db.proveWritable(); });
    co_await probe;
}

// The row goes first, so a failed delete leaves the copy in place too. The recorded seat is not
// removed here.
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
        // fromJson throws on malformed text or a missing required field, and the handler below
        // turns that into no copy at all, so a half-read record is never restored.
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

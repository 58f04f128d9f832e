#include "database/database_health.h"

#include "core/async/future_take.h"
#include "core/async/tasks.h"
#include "core/diagnostics/app_logger.h"
#include "database/app_database.h"
#include "database/database_errors.h"
#include "database/database_provider.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStorageInfo>

#include <algorithm>
#include <optional>
#include <QPointer>

namespace palvenor {

namespace {

constexpr int kSqliteCorrupt = 11;  // SQLITE_CORRUPT
constexpr int kSqliteNotADb = 26;   // SQLITE_NOTADB
constexpr int kSqliteReadOnly = 8;  // SQLITE_READONLY
constexpr int kSqliteBusy = 5;      // SQLITE_BUSY
constexpr int kSqliteLocked = 6;    // SQLITE_LOCKED
constexpr int kSqliteIoErr = 10;    // SQLITE_IOERR
constexpr int kSqliteFull = 13;     // SQLITE_FULL

// "3 MB", "1.024 MB": whole megabytes rounded up, grouped as Chile writes them.
QString megabytesText(qint64 bytes) {
    const qint64 mb = (bytes + (1 << 20) - 1) >> 20;
    return QLocale(QLocale::Spanish, QLocale::Chile).toString(mb) + QStringLiteral(" MB");
}

}  // namespace

qint64 databaseOpeningSpaceNeeded(qint64 fileBytes) {
    return fileBytes + (qint64(64) << 20);
}

QString databaseOpenFailureReason(std::exception_ptr error, const QString& databasePath,
                                  const std::function<qint64(const QString&)>& freeBytes) {
    // A write the disk had no room for: SQLite says so, or only "disk I/O error" when the log's
    // shared memory could not be made.
    const auto fullDisk = [&](int code) -> std::optional<QString> {
        if (databasePath.isEmpty() || (code != kSqliteFull && code != kSqliteIoErr)) return std::nullopt;
        const QString folder = QFileInfo(databasePath).absolutePath();
        const qint64 free = freeBytes ? freeBytes(folder) : QStorageInfo(folder).bytesAvailable();
        const qint64 needed = databaseOpeningSpaceNeeded(QFileInfo(databasePath).size());
        if (code == kSqliteIoErr && (free < 0 || free >= needed)) return std::nullopt;
        return QStringLiteral("el disco está lleno: quedan %1 libres en %2 y se necesitan al menos %3. Libera espacio "
                              "en ese disco y vuelve a abrir el programa.")
            .arg(megabytesText(std::max<qint64>(free, 0)), QDir::toNativeSeparators(folder), megabytesText(needed));
    };
    try {
        std::rethrow_exception(error);
    } catch (const db::SchemaTooNewError&) {
        return QStringLiteral("la creó una versión más nueva del programa. Instala esa versión para seguir usándola.");
    } catch (const db::DamagedDatabaseError&) {
        return QStringLiteral("el archivo está dañado.");
    } catch (const db::EmptyDatabaseError&) {
        return QStringLiteral("el archivo no está o está vacío, pero este equipo ya está registrado como terminal: "
                              "las ventas, cajas y folios que guardaba no están en él. Vuelve a ponerlo desde un "
                              "respaldo, o pide a soporte dar de baja este terminal y regístralo como uno nuevo.");
    } catch (const db::UnusableSchemaError& e) {
        return QStringLiteral("su contenido no es el que este programa espera (") + e.message() + QStringLiteral(").");
    } catch (const db::DatabaseError& e) {
        const int code = e.code() & 0xff;
        // A file in WAL mode whose folder is read-only fails already at its first read.
        if (dynamic_cast<const db::NotWritableDatabaseError*>(&e) || code == kSqliteReadOnly) {
            return QStringLiteral("el archivo o su carpeta no se pueden escribir (solo lectura). Revisa sus permisos.");
        }
        if (code == kSqliteBusy || code == kSqliteLocked) {
            return QStringLiteral("otro programa la tiene abierta y no deja escribir en ella. Cierra ese programa y "
                                  "vuelve a abrir este.");
        }
        if (code == kSqliteCorrupt || code == kSqliteNotADb) return QStringLiteral("el archivo está dañado.");
        if (const std::optional<QString> full = fullDisk(code)) return *full;
        return QStringLiteral("no se pudo abrir el archivo (") + e.message() + QStringLiteral(").");
    } catch (const std::exception& e) {
        return QStringLiteral("no se pudo abrir el archivo (") + QString::fromUtf8(e.what()) + QStringLiteral(").");
    } catch (...) {
        return QStringLiteral("no se pudo abrir el archivo.");
    }
}

DatabaseHealth::DatabaseHealth(AppDatabase& database, QObject* parent) : QObject(parent), m_database(database) {}

DatabaseHealth::~DatabaseHealth() {
    // A check waiting for the hold resumes and finds its owner gone.
    releasePageCheck();
}

void DatabaseHealth::holdPageCheck() {
    if (m_pageCheckHold) return;
    m_pageCheckHold.emplace();
    m_pageCheckHold->start();
}

void DatabaseHealth::releasePageCheck() {
    if (!m_pageCheckHold) return;
    m_pageCheckHold->finish();
    m_pageCheckHold.reset();
}

QString DatabaseHealth::path() const { return QDir::toNativeSeparators(m_database.path()); }

QCoro::Task<void> DatabaseHealth::check() {
    return run(QPointer<DatabaseHealth>(this), QPointer<AppDatabase>(&m_database));
}

QCoro::Task<void> DatabaseHealth::run(QPointer<DatabaseHealth> self, QPointer<AppDatabase> database) {
    if (!self || self->m_status == Status::checking) co_return;
    self->m_status = Status::checking;
    QString reason;
    try {
        // Any statement opens the file first (and proves it can be written); this one asks nothing more.
        auto opened = database->run([](Db&) {});
        co_await opened;
        if (self && self->m_pageCheckHold) {
            QFuture<void> released = self->m_pageCheckHold->future();
            co_await futureDone(released);
            if (!self || !database) co_return;
        }
        // Pages and reads go on meanwhile: the status stays "checking" (no problem page, nothing
        // synced over the file) until every page has been read without damage.
        auto verified = database->verifyIntegrity();
        co_await verified;
    } catch (const OwnerGoneError&) {
        co_return;  // closed meanwhile with its owner: there is nothing left to judge
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        reason = databaseOpenFailureReason(error, database ? database->path() : QString());
        AppLogger::error(QStringLiteral("db"), QStringLiteral("la base de datos local no se puede abrir: ") + reason +
                                                   QStringLiteral(" ") + (database ? database->path() : QString()) +
                                                   QStringLiteral(" (") +
                                                   describeException(error) + QStringLiteral(")"));
    }
    if (!self) co_return;
    self->m_reason = reason;
    self->m_status = reason.isEmpty() ? Status::usable : Status::unusable;
    Q_EMIT self->changed();
}

Provider<DatabaseHealth> databaseHealthProvider("databaseHealthProvider", [](Container& c) {
    return std::make_shared<DatabaseHealth>(c.read(appDatabaseProvider));
});

}  // namespace palvenor

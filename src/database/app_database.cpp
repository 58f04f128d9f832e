#include "database/app_database.h"

#include "database/daos/products_dao.h"
#include "database/daos/services_dao.h"

#include "core/diagnostics/app_logger.h"
#include "core/services/app_paths.h"
#include "database/schema.h"
#include "database/tables/all_tables.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

namespace palvenor {

namespace {

// SQLite's temporary-file folder is a setting of the library for the whole process: set it once,
// before the first file is opened.
void setSqliteTempDirOnce(const QString& dir) {
    static std::once_flag once;
    std::call_once(once, [&dir] {
        if (dir.isEmpty() || !AppPaths::ensure(dir)) return;
        sqlite3_initialize();
        sqlite3_temp_directory = sqlite3_mprintf("%s", QDir::toNativeSeparators(dir).toUtf8().constData());
    });
}

}  // namespace

QString AppDatabase::defaultPath() {
    return QDir(AppPaths::documentsDir()).filePath(QString::fromLatin1(kFileName));
}

AppDatabase::AppDatabase(QString path, QObject* parent)
    : QObject(parent), m_path(std::move(path)), m_tempDir(AppPaths::tempDir()) {
    qRegisterMetaType<QSet<QString>>("QSet<QString>");
    // The upgrade recomputes the catalogue's search texts with the access objects' own rules.
    using Refresh = void (*)(db::Db&);
    m_hooks = {.refreshProductSearch = static_cast<Refresh>(&ProductsDao::refreshSearchColumns),
               .refreshServiceSearch = static_cast<Refresh>(&ServicesDao::refreshSearchColumns)};
    m_worker = std::thread([this] { workerLoop(); });
}

AppDatabase::~AppDatabase() {
    close();
}

const std::vector<const db::TableDef*>& AppDatabase::allTables() {
    return db::allTables();
}

void AppDatabase::close() {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) return;
        m_closed = true;
        // After every job already queued.
        m_jobs.push_back([this] {
            m_db.close();
            m_stop = true;
        });
    }
    m_cv.notify_one();
    if (m_worker.joinable()) m_worker.join();
}

bool AppDatabase::enqueue(Job job) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) return false;
        m_jobs.push_back(std::move(job));
    }
    m_cv.notify_one();
    return true;
}

void AppDatabase::workerLoop() {
    while (true) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this] { return !m_jobs.empty(); });
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
        if (m_stop) return;
    }
}

void AppDatabase::ensureOpen() {
    if (m_db.isOpen()) return;
    setSqliteTempDirOnce(m_tempDir);
    AppPaths::ensure(QFileInfo(m_path).absolutePath());
    m_db.open(m_path);
    try {
        db::schema::migrate(m_db, kSchemaVersion, m_hooks);
        // Nothing has been read before the schema is complete, so the creation's own writes
        // (seeds, upgrades) have no live query to wake; announcing them only re-ran queries.
        m_db.takeCommittedWrites();
    } catch (...) {
        // The file keeps its old version; the next statement opens and tries again.
        m_db.close();
        throw;
    }
}

void AppDatabase::announceWrites() {
    QSet<QString> changed = m_db.takeCommittedWrites();
    if (changed.isEmpty()) return;
    QMetaObject::invokeMethod(
        this, [this, changed] { Q_EMIT tablesChanged(changed); }, Qt::QueuedConnection);
}

}  // namespace palvenor

#include "database/app_database.h"

#include "database/daos/products_dao.h"
#include "database/daos/services_dao.h"

#include "core/diagnostics/app_logger.h"
#include "core/services/app_paths.h"
#include "database/schema.h"
#include "database/tables/all_tables.h"
#include "database/upgrade_copy.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QThread>
#include <QFileInfo>
#include <QPointer>

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Databases still open, closed by the exit handlers when the process ends without closing them
// (std::exit on an early path, a test program that keeps one): their workers must stop before
// the static objects they use are destroyed.
std::mutex g_openMutex;
std::set<AppDatabase*>* g_open = new std::set<AppDatabase*>();  // never destroyed

void closeOpenDatabasesAtExit() {
    std::lock_guard lock(g_openMutex);
    for (AppDatabase* db : *g_open) db->close();
    g_open->clear();
}

void registerOpen(AppDatabase* db) {
    static std::once_flag once;
    std::call_once(once, [] {
        // The exit handlers run in the reverse order of their registration: the static
        // definitions the workers read are built first, so they are destroyed after the handler.
        db::allTables();
        db::schema::allIndexes();
        db::schema::allSearchIndexes();
        std::atexit(closeOpenDatabasesAtExit);
    });
    std::lock_guard lock(g_openMutex);
    g_open->insert(db);
}

void unregisterOpen(AppDatabase* db) {
    std::lock_guard lock(g_openMutex);
    g_open->erase(db);
}

// PRAGMA quick_check(1) on the connection: DamagedDatabaseError (logged) unless it says "ok".
void throwWhenDamaged(db::Db& connection, const QString& path) {
    const auto verdict = connection.query(QStringLiteral("PRAGMA quick_check(1)"));
    const QString first = verdict.isEmpty() ? QString() : db::fromSql<QString>(verdict.front().at(0));
    if (first == QLatin1String("ok")) return;
    AppLogger::error(QStringLiteral("db"), QStringLiteral("archivo dañado (") + first + QStringLiteral("): ") + path);
    throw db::DamagedDatabaseError(QStringLiteral("el archivo está dañado: ") + first);
}

// A file this program cannot write is refused before SQLite opens it: SQLite would open it
// read-only and make its write-ahead log and shared memory beside it, read-only as well, which
// would refuse the next start even once the file itself is writable again. The companions such a
// refusal left with a file that is writable now are given back to the owner.
void refuseUnwritableFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM || errno == EROFS) {
            throw db::NotWritableDatabaseError(QStringLiteral("el archivo no se puede escribir"), SQLITE_READONLY, SQLITE_READONLY);
        }
        return;  // missing: SQLite makes it
    }
    ::close(fd);
    for (const char* suffix : {"-wal", "-shm"}) {
        const QByteArray companion = native + suffix;
        struct stat st {};
        if (::lstat(companion.constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const int c = ::open(companion.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (c >= 0) {
            ::close(c);
            continue;
        }
        if (::chmod(companion.constData(), (st.st_mode & 07777) | S_IRUSR | S_IWUSR) == 0) {
            AppLogger::warn(QStringLiteral("db"), QStringLiteral("se devolvió la escritura a ") + QFile::decodeName(companion));
        }
    }
}

}  // namespace

QString AppDatabase::defaultPath() {
    return QDir(AppPaths::documentsDir()).filePath(QString::fromLatin1(kFileName));
}

namespace {
thread_local const ReadCancel* t_readCancel = nullptr;
}

void ReadCancel::check() const {
    if (cancelled()) throw db::ReadCancelledError();
}

const ReadCancel* ReadCancel::current() { return t_readCancel; }

ReadCancelScope::ReadCancelScope(ReadCancel cancel) : m_cancel(std::move(cancel)), m_outer(t_readCancel) {
    t_readCancel = &*m_cancel;
}

ReadCancelScope::ReadCancelScope(const std::optional<ReadCancel>& cancel) : m_cancel(cancel), m_outer(t_readCancel) {
    if (m_cancel) t_readCancel = &*m_cancel;
}

ReadCancelScope::~ReadCancelScope() { t_readCancel = m_outer; }

AppDatabase::AppDatabase(QString path, QObject* parent)
    : QObject(parent), m_path(std::move(path)), m_tempDir(AppPaths::tempDir()) {
    qRegisterMetaType<QSet<QString>>("QSet<QString>");
    // The upgrade recomputes the catalogue's search texts with the access objects' own rules.
    using Refresh = void (*)(db::Db&);
    m_hooks = {.refreshProductSearch = static_cast<Refresh>(&ProductsDao::refreshSearchColumns),
               .refreshServiceSearch = static_cast<Refresh>(&ServicesDao::refreshSearchColumns)};
    registerOpen(this);
}

AppDatabase::~AppDatabase() {
    m_life.end();  // before close(): the waits it finishes must not resume into this object
    unregisterOpen(this);
    close();
}

const std::vector<const db::TableDef*>& AppDatabase::allTables() {
    return db::allTables();
}

QCoro::Task<void> AppDatabase::verifyIntegrity() {
    // Whoever owns this database may close it while the opening runs: the wait then ends with
    // OwnerGoneError and nothing of it is touched.
    if (!m_integrity) {
        auto opening = run([](Db&) {});
        co_await opening;  // fails as the opening does
        if (!m_integrity) m_integrity = startIntegrityCheck();
    }
    QFuture<void> outcome = *m_integrity;
    co_await futureDone(outcome);
    outcome.waitForFinished();  // rethrows the check's failure
}

QFuture<void> AppDatabase::startIntegrityCheck() {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    if (m_checkedAtOpening.load()) {
        promise->finish();
        return future;
    }
    std::lock_guard lock(m_checkMutex);
    if (m_closing) {
        failClosed(*promise);
        return future;
    }
    m_checkThread = std::thread([this, promise] {
        QElapsedTimer took;
        took.start();
        try {
            db::Db check;
            check.open(m_path, db::OpenMode::ReadOnly, kBusyTimeoutMs, QStringLiteral("check"));
            // Through the map the pages are read where the system keeps them, not copied into a cache.
            check.mapFile(db::Db::kFirstRowsMapBytes);
            {
                std::lock_guard held(m_checkMutex);
                if (m_closing) throw db::DatabaseClosedError();
                m_checking = &check;
            }
            try {
                throwWhenDamaged(check, m_path);
            } catch (...) {
                std::lock_guard held(m_checkMutex);
                m_checking = nullptr;
                throw;
            }
            {
                std::lock_guard held(m_checkMutex);
                m_checking = nullptr;
            }
            check.close();
            AppLogger::info(QStringLiteral("db"),
                            QStringLiteral("archivo revisado: sin daños (%1 ms)").arg(took.elapsed()));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

void AppDatabase::close() {
    {
        // A check still reading the file stops at once; its outcome is then a failure nobody reads.
        std::lock_guard lock(m_checkMutex);
        m_closing = true;
        if (m_checking) m_checking->interrupt();
    }
    if (m_checkThread.joinable()) m_checkThread.join();
    // The readers first: the write connection, closed last, folds the write-ahead log back into
    // the file and removes it.
    if (!m_hereClosed.exchange(true)) m_here.close();
    closeLane(m_firstRows);
    closeLane(m_reader);
    closeLane(m_writer);
}

void AppDatabase::closeLane(Lane& lane) {
    {
        std::lock_guard lock(lane.mutex);
        if (lane.closed) return;
        lane.closed = true;
        if (!lane.thread.joinable()) return;  // never started: nothing is open
        // After every job already queued.
        lane.jobs.push_back([&lane] {
            lane.db.close();
            lane.stop = true;
        });
    }
    lane.cv.notify_one();
    lane.thread.join();
}

bool AppDatabase::enqueue(Lane& lane, Job job) {
    {
        std::lock_guard lock(lane.mutex);
        if (lane.closed) return false;
        lane.jobs.push_back(std::move(job));
        if (!lane.thread.joinable()) lane.thread = std::thread([this, &lane] { workerLoop(lane); });
    }
    lane.cv.notify_one();
    return true;
}

void AppDatabase::workerLoop(Lane& lane) {
    while (true) {
        Job job;
        {
            std::unique_lock lock(lane.mutex);
            lane.cv.wait(lock, [&lane] { return !lane.jobs.empty(); });
            job = std::move(lane.jobs.front());
            lane.jobs.pop_front();
        }
        job();
        if (lane.stop) return;
        bool idle = false;
        {
            std::lock_guard lock(lane.mutex);
            idle = lane.jobs.empty();
        }
        // The write connection's pages (the check at opening, the start-up counts, a pull's batch)
        // are not kept while it waits: its own small writes do not need them. The readers keep
        // theirs: a word search scans the catalogue, and with its pages gone every search read the
        // file again (3.5 times its raw peer instead of 1.2).
        if (idle && &lane == &m_writer) lane.db.releaseCacheAbove(db::Db::kIdleCacheKiB);
    }
}

void AppDatabase::ensureOpen() {
    if (m_writer.db.isOpen()) return;
    setSqliteTempDirOnce(m_tempDir);
    // SQLite takes a missing or empty file for a new database and would make the schema in it;
    // checked before anything is made, its folder included.
    // A registered terminal's file is never missing: the lock of a start makes a missing one empty.
    if (const QFileInfo file(m_path); m_emptyFileIsLost && (!file.exists() || file.size() == 0)) {
        AppLogger::error(QStringLiteral("db"), QStringLiteral("archivo ausente o vacío con el terminal registrado: ") +
                                                   m_path);
        throw db::EmptyDatabaseError(QStringLiteral("el archivo no está o está vacío"));
    }
    AppPaths::ensure(QFileInfo(m_path).absolutePath());
    refuseUnwritableFile(m_path);
    m_writer.db.open(m_path, db::OpenMode::ReadWrite, kBusyTimeoutMs, QStringLiteral("write"));
    try {
        // A file to be created or upgraded has its pages checked before anything writes it (the
        // check only reads). A file already at this version is checked by verifyIntegrity, beside
        // the start-up instead of before it: reading every page of a large catalogue takes seconds.
        if (m_writer.db.userVersion() != kSchemaVersion) {
            throwWhenDamaged(m_writer.db, m_path);
            m_checkedAtOpening.store(true);
            // The check read every page into this connection's cache that the small writes to come
            // do not need: they are given back now.
            m_writer.db.releaseCacheAbove(0);
        }
        // Before the upgrade writes anything: a file this program cannot write (read-only, or
        // held by another program) is refused as it is, instead of failing at its first write.
        m_writer.db.proveWritable();
        // An upgrade is copied first: a program that cannot read the upgraded file (the version
        // an update replaced, when it takes the new one back) opens that copy again.
        if (const int found = m_writer.db.userVersion(); found > 0 && found < kSchemaVersion) {
            try {
                db::makeUpgradeCopy(m_path);
            } catch (const db::DatabaseError& e) {
                AppLogger::error(QStringLiteral("db"), QStringLiteral("sin copia antes de actualizar el esquema: ") + e.message());
            }
        }
        db::schema::migrate(m_writer.db, kSchemaVersion, m_hooks);
        // Nothing has been read before the schema is complete, so the creation's own writes
        // (seeds, upgrades) have no live query to wake; announcing them only re-ran queries.
        m_writer.db.takeCommittedWrites();
        if (!m_writer.db.useWriteAheadLog()) {
            AppLogger::warn(QStringLiteral("db"), QStringLiteral("sin registro de escritura anticipada: ") + m_path);
        }
    } catch (...) {
        // The file keeps its old version; the next statement opens and tries again.
        m_writer.db.close();
        throw;
    }
    m_schemaReady.store(true, std::memory_order_release);
}

db::Db* AppDatabase::hereConnection() {
    if (m_hereClosed.load() || !m_schemaReady.load(std::memory_order_acquire) || QThread::currentThread() != thread()) {
        return nullptr;
    }
    if (!m_here.isOpen()) {
        // A short wait: a read that would queue behind another program's lock goes to the worker.
        m_here.open(m_path, db::OpenMode::ReadOnly, kHereBusyTimeoutMs, QStringLiteral("here"));
    }
    return &m_here;
}

void AppDatabase::ensureReaderOpen(Lane& lane) {
    if (lane.db.isOpen()) return;
    lane.db.open(m_path, db::OpenMode::ReadOnly, kBusyTimeoutMs,
                 &lane == &m_firstRows ? QStringLiteral("firstRows") : QStringLiteral("read"));
    // A first screenful of a text never searched before reads thousands of rows once. Copied into
    // a fresh cache, each page costs new heap on this worker: about 115 ms for "leche" in 100,000
    // products, 50 ms through the map (the file's pages are already in the system's cache).
    if (&lane == &m_firstRows) lane.db.mapFile(db::Db::kFirstRowsMapBytes);
}

void AppDatabase::watchReaderCancel(Lane& lane, const std::shared_ptr<ReadCancel>& cancel) {
    if (lane.db.isOpen()) lane.db.setInterruptFlag(cancel ? cancel->flag() : nullptr);
}

void AppDatabase::announceWrites() {
    QSet<QString> changed = m_writer.db.takeCommittedWrites();
    if (changed.isEmpty()) return;
    QMetaObject::invokeMethod(
        this, [this, changed] { Q_EMIT tablesChanged(changed); }, Qt::QueuedConnection);
}

}  // namespace palvenor

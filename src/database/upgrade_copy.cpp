/*
 * Copies SQLite databases around a schema upgrade and reads the version number a file carries.
 * Copying and restoring share one path: open both ends, then run SQLite's backup between them. A
 * copy is built under a temporary name and only renamed once it is closed and synced, while a
 * restore writes straight into the existing file. Failures in either direction end as
 * DatabaseError, whereas the version reader answers -1.
 */
#include "database/upgrade_copy.h"

#include "database/database_errors.h"

#include <QFile>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

namespace palvenor::db {

namespace {

struct Connection {
    sqlite3* handle = nullptr;
    // SQLite usually hands back a handle even when opening fails, so this also covers that path;
    // closing null does nothing.
    ~Connection() { sqlite3_close_v2(handle); }
};

[[noreturn]] void fail(const QString& what, sqlite3* handle, int code) {
    const QString detail = handle ? QString::fromUtf8(sqlite3_errmsg(handle)) : QString::fromUtf8(sqlite3_errstr(code));
    // The low byte of an extended SQLite code is its primary code: 517 (busy snapshot) gives 5
    // (busy). Both are kept in the error.
    throw DatabaseError(what + QStringLiteral(" (") + detail + QLatin1Char(')'), code & 0xff, code);
}

void open(Connection& c, const QString& path, int flags, const QString& what) {
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &c.handle, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) fail(what, c.handle, rc);
    sqlite3_busy_timeout(c.handle, 5000);
}

// Every page of `from` into `to`, in one pass.
void backup(Connection& from, Connection& to, const QString& what) {
    sqlite3_backup* b = sqlite3_backup_init(to.handle, "main", from.handle, "main");
    // SQLite leaves the reason for a failed init on the destination handle, so that is the one
    // asked.
    if (!b) fail(what, to.handle, sqlite3_errcode(to.handle));
    // -1 asks for all remaining pages at once, and success is SQLITE_DONE rather than SQLITE_OK.
    const int step = sqlite3_backup_step(b, -1);
    // Has to run even after a failed step, since it releases the backup object; the step's error
    // is then reported first.
    const int finish = sqlite3_backup_finish(b);
    if (step != SQLITE_DONE) fail(what, to.handle, step);
    if (finish != SQLITE_OK) fail(what, to.handle, finish);
}

bool syncFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

QString upgradeCopyPath(const QString& databasePath) {
    return databasePath + QStringLiteral(".before-upgrade");
}

int fileSchemaVersion(const QString& path) {
    if (!QFile::exists(path)) return -1;
    Connection c;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &c.handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        return -1;
    }
    sqlite3_busy_timeout(c.handle, 5000);
    sqlite3_stmt* st = nullptr;
    int version = -1;
    // SQLite reads a file lazily, so one that is not a database can open without error and fail
    // only here, leaving -1. A database whose version was never set gives 0.
    if (sqlite3_prepare_v2(c.handle, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
        version = sqlite3_column_int(st, 0);
    }
    sqlite3_finalize(st);
    return version;
}

void copyDatabase(const QString& from, const QString& to) {
    const QString what = QStringLiteral("no se pudo copiar la base de datos en ") + to;
    const QString partial = to + QStringLiteral(".part");
    // The empty suffix is the partial file itself. Leftovers of an interrupted run must go first,
    // or SQLite could apply an old journal or log to the new file.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) QFile::remove(partial + QLatin1String(suffix));
    try {
        {
            // This inner scope closes both connections before the side files are removed and the
            // file is renamed.
            Connection source;
            open(source, from, SQLITE_OPEN_READONLY, what);
            Connection target;
            open(target, partial, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, what);
            backup(source, target, what);
        }
        // The copy is one file: a log the backup left is folded back when the target closes.
        for (const char* suffix : {"-journal", "-wal", "-shm"}) QFile::remove(partial + QLatin1String(suffix));
        QFile::setPermissions(partial, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // Synced before the rename, so that a power cut does not leave the final name on data that
        // never reached the disk.
        if (!syncFile(partial)) throw DatabaseError(what + QStringLiteral(" (no se pudo asegurar en disco)"));
        // POSIX rename replaces an existing target in one step, which QFile::rename refuses to do.
        // Until it succeeds, an earlier copy stays as it was.
        if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(to).constData()) != 0) {
            throw DatabaseError(what + QStringLiteral(" (no se pudo renombrar)"));
        }
    } catch (...) {
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) QFile::remove(partial + QLatin1String(suffix));
        throw;
    }
}

void restoreDatabaseInPlace(const QString& from, const QString& into) {
    const QString what = QStringLiteral("no se pudo devolver la base de datos desde ") + from;
    Connection source;
    open(source, from, SQLITE_OPEN_READONLY, what);
    Connection target;
    // Opened without the create flag: a missing target is an error, not a new empty database.
    open(target, into, SQLITE_OPEN_READWRITE, what);
    backup(source, target, what);
    // Folded into the file before it is opened again.
    sqlite3_wal_checkpoint_v2(target.handle, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

void makeUpgradeCopy(const QString& databasePath) {
    copyDatabase(databasePath, upgradeCopyPath(databasePath));
}

}  // namespace palvenor::db

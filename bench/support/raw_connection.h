#pragma once

// The raw peers' connection: a plain read-only SQLite connection with the layer's own page cache
// size and busy time-out, so a peer differs from the layer only by what the layer adds.

#include "database/app_database.h"
#include "database/db.h"

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

namespace palvenor::bench {

inline sqlite3* openRawReader(const QString& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_busy_timeout(db, AppDatabase::kBusyTimeoutMs);
    const QByteArray cache = "PRAGMA cache_size = -" + QByteArray::number(db::Db::kPageCacheKiB);
    sqlite3_exec(db, cache.constData(), nullptr, nullptr, nullptr);
    return db;
}

}  // namespace palvenor::bench

#pragma once

// The raw peer of a catalogue page: the organisation's active products by name, LIMIT and OFFSET,
// with one statement on a plain read-only SQLite connection (the layer's page cache size), every
// column read.

#include "raw_connection.h"

#include <QByteArray>
#include <QString>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>

namespace palvenor::bench {

// The page's time in ms (opening the connection and preparing not included).
inline double rawProductsPageMs(const QString& path, const QString& orgId, int limit, qint64 offset) {
    sqlite3* db = openRawReader(path);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM products WHERE org_id = ? AND active = 1 ORDER BY name, rowid LIMIT ? OFFSET ?",
                       -1, &st, nullptr);
    const QByteArray org = orgId.toUtf8();
    const auto start = std::chrono::steady_clock::now();
    sqlite3_bind_text(st, 1, org.constData(), int(org.size()), SQLITE_STATIC);
    sqlite3_bind_int(st, 2, limit);
    sqlite3_bind_int64(st, 3, offset);
    long long bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0, n = sqlite3_column_count(st); c < n; ++c) {
            sqlite3_column_text(st, c);
            bytes += sqlite3_column_bytes(st, c);
        }
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(bytes);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ms;
}

}  // namespace palvenor::bench

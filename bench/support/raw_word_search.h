#pragma once

// The raw peer of the products word search: the statement the access object runs for a query
// (active rows of the organisation, the trigram candidates, every word in the search text, rows
// whose name holds every word first, then by name), prepared once per query text on a plain
// read-only SQLite connection with the layer's page cache size (the layer's connection keeps its
// statements too), and stepped to its end with every column read. No worker, no mapping. A limit
// asks for the first rows only, as a first screenful does (byFoldedName: in the till's list order,
// by search_name, as ProductsDao::searchFirstByFoldedName reads them).

#include "raw_connection.h"

#include "core/utils/search_text.h"
#include "database/like_search.h"
#include "database/query.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

#include <chrono>
#include <map>
#include <variant>

namespace palvenor::bench {

class RawWordSearch {
public:
    explicit RawWordSearch(const QString& path) {
        m_db = openRawReader(path);
    }
    ~RawWordSearch() {
        for (auto& [sql, st] : m_statements) sqlite3_finalize(st);
        sqlite3_close(m_db);
    }
    RawWordSearch(const RawWordSearch&) = delete;
    RawWordSearch& operator=(const RawWordSearch&) = delete;

    // The ids of the matching rows in the search's order (the first `limit` when above 0); *ms is
    // the time of binding and stepping (the statement is prepared on the first run of its text).
    QStringList run(const QString& orgId, const QString& text, double* ms, qint64 limit = 0, bool byFoldedName = false) {
        const QStringList words = searchWords(text);
        db::Query q{.where = {db::rawCond(QStringLiteral("+\"org_id\" = ?"), {orgId}),
                              db::rawCond(QStringLiteral("+\"active\" = 1"))}};
        if (auto c = db::trigramCandidates(QStringLiteral("products_fts"), words)) q.where.push_back(*c);
        for (auto& c : db::containsEveryWord(QStringLiteral("search_text"), words)) q.where.push_back(c);
        const db::Cond inName = db::allOf(db::containsEveryWord(QStringLiteral("search_name"), words));
        q.orderBy = {db::rawOrder(inName.sql + QStringLiteral(" DESC"), inName.args), db::asc(byFoldedName ? QStringLiteral("search_name") : QStringLiteral("name")),
                     db::rawOrder(QStringLiteral("rowid"))};
        if (limit > 0) q.limit = limit;
        QList<db::SqlValue> args;
        const QByteArray sql = (QStringLiteral("SELECT * FROM \"products\"") + q.clauses(args)).toUtf8();
        QList<QByteArray> texts;
        for (const auto& a : args) {
            if (const auto* s = std::get_if<QString>(&a)) texts.append(s->toUtf8());
        }
        sqlite3_stmt*& st = m_statements[sql];
        if (!st) sqlite3_prepare_v3(m_db, sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr);
        const auto start = std::chrono::steady_clock::now();
        int i = 1;
        int t = 0;
        for (const auto& a : args) {
            if (std::get_if<QString>(&a)) {
                sqlite3_bind_text(st, i, texts[t].constData(), int(texts[t].size()), SQLITE_STATIC);
                ++t;
            } else if (const auto* n = std::get_if<qint64>(&a)) {
                sqlite3_bind_int64(st, i, *n);
            } else if (const auto* d = std::get_if<double>(&a)) {
                sqlite3_bind_double(st, i, *d);
            }
            ++i;
        }
        QStringList ids;
        long long bytes = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0, n = sqlite3_column_count(st); c < n; ++c) {
                sqlite3_column_text(st, c);
                bytes += sqlite3_column_bytes(st, c);
            }
            ids.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))));
        }
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        m_bytes += bytes;
        return ids;
    }

    sqlite3* handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
    std::map<QByteArray, sqlite3_stmt*> m_statements;
    long long m_bytes = 0;
};

}  // namespace palvenor::bench

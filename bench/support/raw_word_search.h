#pragma once

// The raw peer of the products word search: the statement the access object runs for a query
// (active rows of the organisation, the trigram candidates, every word in the search text, rows
// whose name holds every word first, then by name), prepared once per query text on a plain
// read-only SQLite connection with the layer's page cache size (the layer's connection keeps its
// statements too), and stepped to its end with every column read. No worker, no mapping.
//
// firstPage is the raw peer of a first screenful (ProductsDao::searchFirstByFoldedName): the same
// statements the access object runs, taken from ProductsDao::firstPageQuery, with the same choice
// between them (the counts of the short words' pieces, the bounded count of trigram candidates,
// then the sorted candidates or the two walks of the search index). sortedFirstPage is the single statement a first screenful used to
// be (every match sorted, then the limit), for comparison in the same run.

#include "raw_connection.h"

#include "core/utils/search_text.h"
#include "database/daos/products_dao.h"
#include "database/like_search.h"
#include "database/query.h"
#include "database/search_pieces.h"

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
    // The first-screenful connection's setting: the file read through a memory map.
    void mapFileAsFirstRows() {
        const QByteArray sql = "PRAGMA mmap_size = " + QByteArray::number(db::Db::kFirstRowsMapBytes);
        sqlite3_exec(m_db, sql.constData(), nullptr, nullptr, nullptr);
    }
    ~RawWordSearch() {
        for (auto& [sql, st] : m_statements) sqlite3_finalize(st);
        sqlite3_close(m_db);
    }
    RawWordSearch(const RawWordSearch&) = delete;
    RawWordSearch& operator=(const RawWordSearch&) = delete;

    // The ids of the matching rows in the search's order (the first `limit` when above 0); *ms is
    // the time of binding and stepping (the statement is prepared on the first run of its text).
    QStringList run(const QString& orgId, const QString& text, double* ms, qint64 limit = 0) {
        const QStringList words = searchWords(text);
        db::Query q{.where = {db::rawCond(QStringLiteral("+\"org_id\" = ?"), {orgId}),
                              db::rawCond(QStringLiteral("+\"active\" = 1"))}};
        if (auto c = db::trigramCandidates(QStringLiteral("products_fts"), words)) q.where.push_back(*c);
        for (auto& c : db::containsEveryWord(QStringLiteral("search_text"), words)) q.where.push_back(c);
        const db::Cond inName = db::allOf(db::containsEveryWord(QStringLiteral("search_name"), words));
        q.orderBy = {db::rawOrder(inName.sql + QStringLiteral(" DESC"), inName.args), db::asc(QStringLiteral("name")),
                     db::rawOrder(QStringLiteral("rowid"))};
        if (limit > 0) q.limit = limit;
        const Statement st = select(q);
        QStringList ids;
        const auto start = std::chrono::steady_clock::now();
        stepAll(st, ids);
        *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return ids;
    }

    // The first `limit` ids of a first screenful, read as the access object reads them. The
    // statements are prepared and their arguments made before the timing, as run() does.
    QStringList firstPage(const QString& orgId, const QString& text, double* ms, qint64 limit) {
        using Step = ProductsDao::FirstPageStep;
        const QStringList words = searchWords(text);
        const std::optional<db::SqlTerm> count = ProductsDao::firstPageCandidatesCount(words);
        std::optional<Statement> counting;
        if (count) counting = statement(count->sql.toUtf8(), count->args);
        const std::optional<db::SqlTerm> pieces = db::search_pieces::heldQuery(words);
        std::optional<Statement> held;
        if (pieces) held = statement(pieces->sql.toUtf8(), pieces->args);
        const Statement candidates = select(ProductsDao::firstPageQuery(Step::Candidates, orgId, words, limit));
        const Statement inName = select(ProductsDao::firstPageQuery(Step::InName, orgId, words, limit));
        // Its limit is the last argument, set once the first walk's rows are known.
        Statement elsewhere = select(ProductsDao::firstPageQuery(Step::Elsewhere, orgId, words, limit));
        return timed(ms, [&](QStringList& ids) {
            // The counts of the short words' pieces: in no search text, no rows; in no name, no
            // walk of the rows whose name holds them.
            bool inNames = true;
            if (held) {
                const auto [inText, inName] = heldRow(*held);
                if (!inText) return;
                inNames = inName;
            }
            if (counting && scalar(*counting) <= ProductsDao::kFirstPageSortedCandidates) {
                stepAll(candidates, ids);
                return;
            }
            if (inNames) stepAll(inName, ids);
            if (!words.isEmpty() && ids.size() < limit) {
                elsewhere.args.back() = qint64(limit - ids.size());
                stepAll(elsewhere, ids);
            }
        });
    }

    // The same first screenful as one statement sorting every match.
    QStringList sortedFirstPage(const QString& orgId, const QString& text, double* ms, qint64 limit) {
        const QStringList words = searchWords(text);
        db::Query q{.where = {db::rawCond(QStringLiteral("+\"org_id\" = ?"), {orgId}),
                              db::rawCond(QStringLiteral("+\"active\" = 1"))},
                    .limit = limit};
        if (auto c = db::trigramCandidates(QStringLiteral("products_fts"), words)) q.where.push_back(*c);
        for (auto& c : db::containsEveryWord(QStringLiteral("search_text"), words)) q.where.push_back(c);
        if (!words.isEmpty()) {
            const db::Cond inName = db::allOf(db::containsEveryWord(QStringLiteral("search_name"), words));
            q.orderBy.push_back(db::rawOrder(inName.sql + QStringLiteral(" DESC"), inName.args));
        }
        q.orderBy.push_back(db::asc(QStringLiteral("search_name")));
        q.orderBy.push_back(db::asc(QStringLiteral("search_text")));
        q.orderBy.push_back(db::rawOrder(QStringLiteral("rowid")));
        const Statement sorted = select(q);
        return timed(ms, [&](QStringList& ids) { stepAll(sorted, ids); });
    }

    sqlite3* handle() const { return m_db; }

private:
    // A prepared statement with its arguments, the texts already in UTF-8.
    struct Statement {
        sqlite3_stmt* st = nullptr;
        QList<db::SqlValue> args;
        QList<QByteArray> texts;
    };

    template <class F>
    QStringList timed(double* ms, F&& body) {
        QStringList ids;
        const auto start = std::chrono::steady_clock::now();
        body(ids);
        *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return ids;
    }

    // Prepared on the first use of its text; the layer keeps its statements too.
    sqlite3_stmt* prepared(const QByteArray& sql) {
        sqlite3_stmt*& st = m_statements[sql];
        if (!st) sqlite3_prepare_v3(m_db, sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr);
        return st;
    }

    Statement statement(const QByteArray& sql, QList<db::SqlValue> args) {
        Statement s{prepared(sql), std::move(args), {}};
        for (const auto& a : s.args) {
            if (const auto* t = std::get_if<QString>(&a)) s.texts.append(t->toUtf8());
        }
        return s;
    }

    Statement select(const db::Query& q) {
        QList<db::SqlValue> args;
        const QByteArray sql = (QStringLiteral("SELECT * FROM \"products\"") + q.clauses(args)).toUtf8();
        return statement(sql, std::move(args));
    }

    static void bind(const Statement& s) {
        int i = 1;
        int t = 0;
        for (const auto& a : s.args) {
            if (std::get_if<QString>(&a)) {
                sqlite3_bind_text(s.st, i, s.texts[t].constData(), int(s.texts[t].size()), SQLITE_STATIC);
                ++t;
            } else if (const auto* n = std::get_if<qint64>(&a)) {
                sqlite3_bind_int64(s.st, i, *n);
            } else if (const auto* d = std::get_if<double>(&a)) {
                sqlite3_bind_double(s.st, i, *d);
            }
            ++i;
        }
    }

    static void finish(sqlite3_stmt* st) {
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
    }

    // Bound and stepped to its end, every column of every row read, as the layer reads whole rows.
    void stepAll(const Statement& s, QStringList& ids) {
        bind(s);
        long long bytes = 0;
        while (sqlite3_step(s.st) == SQLITE_ROW) {
            for (int c = 0, n = sqlite3_column_count(s.st); c < n; ++c) {
                sqlite3_column_text(s.st, c);
                bytes += sqlite3_column_bytes(s.st, c);
            }
            ids.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s.st, 0))));
        }
        finish(s.st);
        m_bytes += bytes;
    }

    // The row of search_pieces::heldQuery: in_text, in_name.
    std::pair<bool, bool> heldRow(const Statement& s) {
        bind(s);
        std::pair<bool, bool> out{true, true};
        if (sqlite3_step(s.st) == SQLITE_ROW) out = {sqlite3_column_int64(s.st, 0) != 0, sqlite3_column_int64(s.st, 1) != 0};
        finish(s.st);
        return out;
    }

    qint64 scalar(const Statement& s) {
        bind(s);
        const qint64 n = sqlite3_step(s.st) == SQLITE_ROW ? sqlite3_column_int64(s.st, 0) : 0;
        finish(s.st);
        return n;
    }

    sqlite3* m_db = nullptr;
    std::map<QByteArray, sqlite3_stmt*> m_statements;
    long long m_bytes = 0;
};

}  // namespace palvenor::bench

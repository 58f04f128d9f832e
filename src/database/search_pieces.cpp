#include "database/search_pieces.h"

#include "database/db.h"
#include "database/database_errors.h"

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <algorithm>

namespace palvenor::db {

namespace search_pieces {

const char* const kTable = "product_search_pieces";

namespace {

QString piecesTable() { return quoteIdentifier(QString::fromLatin1(kTable)); }

// The distinct pieces of one value of a trigger (new.x or old.x), as pieceKeys cuts them: SQLite's
// length and substr count characters as LIKE does, lower folds ASCII only, as LIKE does.
QString piecesSelect(const QString& value) {
    return QStringLiteral(
               "SELECT \"piece\" FROM (WITH RECURSIVE \"i\"(\"n\") AS (SELECT 1 UNION ALL SELECT \"n\" + 1 FROM \"i\" "
               "WHERE \"n\" < length(%1)) SELECT substr(lower(%1), \"n\", 1) AS \"piece\" FROM \"i\" UNION "
               "SELECT substr(lower(%1), \"n\", 2) FROM \"i\" WHERE \"n\" < length(%1)) "
               "WHERE \"piece\" <> '' AND instr(\"piece\", ' ') = 0")
        .arg(value);
}

// The value's pieces counted once more in `column` (in_name or in_text).
QString addSql(const QString& value, const char* column) {
    // WHERE true: without it "ON" would be read as the select's join.
    return QStringLiteral("INSERT INTO %1 (\"piece\", \"%2\") SELECT \"piece\", 1 FROM (%3) WHERE true ON CONFLICT "
                          "(\"piece\") DO UPDATE SET \"%2\" = \"%2\" + 1;")
        .arg(piecesTable(), QString::fromLatin1(column), piecesSelect(value));
}

QString removeSql(const QString& value, const char* column) {
    return QStringLiteral("UPDATE %1 SET \"%2\" = \"%2\" - 1 WHERE \"piece\" IN (%3);")
        .arg(piecesTable(), QString::fromLatin1(column), piecesSelect(value));
}

QString pieceTrigger(const char* suffix) { return quoteIdentifier(QString::fromLatin1(kTable) + QLatin1String(suffix)); }

// The number of characters as SQLite counts them in UTF-8: every byte that is not a continuation.
int utf8Characters(const QByteArray& utf8) {
    int n = 0;
    for (const char c : utf8) n += (uchar(c) & 0xC0) != 0x80;
    return n;
}

// The distinct pieces of the short words (the words are folded already).
QList<QByteArray> shortPieces(const QStringList& words) {
    QList<QByteArray> out;
    for (const QString& w : words) {
        if (!isShort(w)) continue;
        // A word's own text, cut as a stored text would be: the word itself is one of its pieces.
        QByteArray piece = w.toUtf8();
        for (char& c : piece) {
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        }
        if (!out.contains(piece)) out.append(piece);
    }
    return out;
}

}  // namespace

QStringList triggerNames() {
    return {QString::fromLatin1(kTable) + QStringLiteral("_ai"), QString::fromLatin1(kTable) + QStringLiteral("_ad"),
            QString::fromLatin1(kTable) + QStringLiteral("_name_au"),
            QString::fromLatin1(kTable) + QStringLiteral("_text_au")};
}

QStringList createSql() {
    const QString name = QStringLiteral("\"search_name\"");
    const QString text = QStringLiteral("\"search_text\"");
    const auto of = [](const char* row, const QString& column) { return QString::fromLatin1(row) + u'.' + column; };
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (\"piece\" TEXT NOT NULL PRIMARY KEY, \"in_name\" INTEGER NOT "
                       "NULL DEFAULT 0, \"in_text\" INTEGER NOT NULL DEFAULT 0) WITHOUT ROWID")
            .arg(piecesTable()),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER INSERT ON \"products\" BEGIN %2 %3 END")
            .arg(pieceTrigger("_ai"), addSql(of("new", name), "in_name"), addSql(of("new", text), "in_text")),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER DELETE ON \"products\" BEGIN %2 %3 END")
            .arg(pieceTrigger("_ad"), removeSql(of("old", name), "in_name"), removeSql(of("old", text), "in_text")),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER UPDATE OF %2 ON \"products\" WHEN old.%2 IS NOT new.%2 "
                       "BEGIN %3 %4 END")
            .arg(pieceTrigger("_name_au"), name, removeSql(of("old", name), "in_name"), addSql(of("new", name), "in_name")),
        QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER UPDATE OF %2 ON \"products\" WHEN old.%2 IS NOT new.%2 "
                       "BEGIN %3 %4 END")
            .arg(pieceTrigger("_text_au"), text, removeSql(of("old", text), "in_text"), addSql(of("new", text), "in_text")),
    };
}

bool complete(Db& db) {
    QList<SqlValue> args{QString::fromLatin1(kTable)};
    for (const QString& t : triggerNames()) args.append(t);
    const auto n = db.scalar<qint64>(
        QStringLiteral("SELECT count(*) FROM sqlite_master WHERE (type = 'table' AND name = ?) OR "
                       "(type = 'trigger' AND tbl_name = 'products' AND name IN (?, ?, ?, ?))"),
        args);
    return n.value_or(0) == 1 + triggerNames().size();
}

bool ensure(Db& db) {
    if (complete(db)) return false;
    db.transaction([](Db& d) {
        // Counts kept without all their triggers may be stale: counted again from the rows.
        for (const QString& t : triggerNames()) d.execute(QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(quoteIdentifier(t)));
        d.execute(QStringLiteral("DROP TABLE IF EXISTS %1").arg(piecesTable()));
        for (const QString& sql : createSql()) d.execute(sql);
        recount(d);
    });
    return true;
}

void recount(Db& db) {
    db.transaction([](Db& d) {
        d.execute(QStringLiteral("DELETE FROM %1").arg(piecesTable()));
        SearchPieceCounts counts;
        // The stored UTF-8 straight from the statement: pieces are cut from those bytes, so no text
        // is made per row (a large catalogue's rows made as texts cost more than the cutting).
        sqlite3* h = d.connection().getHandle();
        const char* sql = "SELECT \"search_name\", \"search_text\" FROM \"products\"";
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(h, sql, -1, &st, nullptr);
        const auto bytesAt = [&st](int column) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
            return text ? QByteArray::fromRawData(text, sqlite3_column_bytes(st, column)) : QByteArray();
        };
        while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
            rc = SQLITE_OK;
            counts.add(bytesAt(0), bytesAt(1), 1);
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) {
            throw DatabaseError(QString::fromUtf8(sqlite3_errmsg(h)) + QStringLiteral(" [") + QString::fromUtf8(sql) + u']',
                                rc & 0xff, rc);
        }
        counts.write(d);
    });
}

void pieceKeys(const QByteArray& utf8, std::vector<quint64>& keys) {
    keys.clear();
    // As SQLite's length(): the text ends at its first NUL.
    const qsizetype nul = utf8.indexOf('\0');
    const qsizetype size = nul < 0 ? utf8.size() : nul;
    const char* data = utf8.constData();
    // A piece's bytes packed from the lowest byte up; a character is at most four bytes, so two fit.
    const auto key = [data](qsizetype from, qsizetype to) {
        quint64 k = 0;
        for (qsizetype i = from; i < to; ++i) {
            uchar c = uchar(data[i]);
            if (c >= 'A' && c <= 'Z') c = uchar(c - 'A' + 'a');
            k |= quint64(c) << (8 * (i - from));
        }
        return k;
    };
    const auto hasSpace = [data](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) {
            if (data[i] == ' ') return true;
        }
        return false;
    };
    // Starts of the previous and the current character.
    qsizetype previous = -1;
    qsizetype current = -1;
    const auto characterEnds = [&](qsizetype end) {
        if (current < 0) return;
        if (end - current <= 8 && !hasSpace(current, end)) keys.push_back(key(current, end));
        if (previous >= 0 && end - previous <= 8 && !hasSpace(previous, end)) keys.push_back(key(previous, end));
    };
    for (qsizetype i = 0; i < size; ++i) {
        if ((uchar(data[i]) & 0xC0) == 0x80) continue;
        characterEnds(i);
        previous = current;
        current = i;
    }
    characterEnds(size);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

QByteArray pieceOfKey(quint64 key) {
    QByteArray out;
    for (; key != 0; key >>= 8) out.append(char(key & 0xFF));
    return out;
}

bool isShort(const QString& word) {
    const int n = utf8Characters(word.toUtf8());
    return n > 0 && n <= 2;
}

std::optional<SqlTerm> heldQuery(const QStringList& words) {
    const QList<QByteArray> pieces = shortPieces(words);
    if (pieces.isEmpty()) return std::nullopt;
    // A piece no row ever held has no entry: every piece must be found.
    SqlTerm q{QStringLiteral("SELECT count(*) = ? AND min(\"in_text\") > 0 AS \"in_text\", count(*) = ? AND "
                             "min(\"in_name\") > 0 AS \"in_name\" FROM %1 WHERE \"piece\" IN (")
                  .arg(piecesTable()),
              {qint64(pieces.size()), qint64(pieces.size())}};
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        q.sql += i == 0 ? QStringLiteral("?") : QStringLiteral(", ?");
        q.args.append(QString::fromUtf8(pieces[i]));
    }
    q.sql += u')';
    return q;
}

Held held(Db& db, const SqlTerm& query) {
    const QList<SqlRow> rows = db.query(query.sql, query.args);
    if (rows.isEmpty()) return {};
    const SqlRow& r = rows.front();
    return {.inText = !r.isNull(u"in_text") && r.integer(u"in_text") != 0,
            .inName = !r.isNull(u"in_name") && r.integer(u"in_name") != 0};
}

}  // namespace search_pieces

void SearchPieceCounts::add(const QByteArray& name, const QByteArray& text, int sign) {
    search_pieces::pieceKeys(name, m_keys);
    for (const quint64 k : m_keys) m_changes[k].first += sign;
    search_pieces::pieceKeys(text, m_keys);
    for (const quint64 k : m_keys) m_changes[k].second += sign;
}

void SearchPieceCounts::merge(const SearchPieceCounts& other) {
    for (const auto& [key, change] : other.m_changes) {
        auto& mine = m_changes[key];
        mine.first += change.first;
        mine.second += change.second;
    }
}

void SearchPieceCounts::write(Db& db) {
    if (m_changes.empty()) return;
    const QString sql = QStringLiteral("INSERT INTO %1 (\"piece\", \"in_name\", \"in_text\") VALUES (?, ?, ?) ON CONFLICT "
                                       "(\"piece\") DO UPDATE SET \"in_name\" = \"in_name\" + excluded.\"in_name\", "
                                       "\"in_text\" = \"in_text\" + excluded.\"in_text\"")
                            .arg(search_pieces::piecesTable());
    for (const auto& [key, change] : m_changes) {
        if (change.first == 0 && change.second == 0) continue;
        db.execute(sql, {QString::fromUtf8(search_pieces::pieceOfKey(key)), change.first, change.second});
    }
    m_changes.clear();
}

}  // namespace palvenor::db

#include "database/daos/products_dao.h"

#include "database/daos/dao_tasks.h"
#include "database/daos/brands_dao.h"
#include "core/async/future_take.h"
#include "core/utils/search_text.h"
#include "database/like_search.h"
#include "database/schema.h"
#include "database/search_pieces.h"

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <future>
#include <unordered_map>

namespace palvenor {

using namespace db;

namespace {

// Ids bound per statement; well under SQLite's limit on bound parameters.
constexpr qsizetype kIdsPerQuery = 500;

const QString kProducts = QString::fromUtf8("products");

// From this many rows a batch writes the trigram index itself (see ManualSearchIndex).
constexpr qsizetype kManualIndexRows = 256;

// A batch of at least this share of the rows already stored writes its rows alone and makes the
// trigram index and the counts of search pieces again once at its end (see UpsertWriter): making
// them from every row costs less than keeping them row by row once the batch is that large.
constexpr qsizetype kBulkIndexShare = 2;  // the batch holds at least half as many rows as the table

// The entry of one column in a write, or none when the column is absent.
const SqlValue* entryOf(const TableDef::Assignments& a, int column) {
    for (const auto& [i, v] : a) {
        if (i == column) return &v;
    }
    return nullptr;
}

int columnIndex(const TableDef& t, const QString& name) {
    const auto& cols = t.columns();
    for (int i = 0; i < int(cols.size()); ++i) {
        if (cols[i].name == name) return i;
    }
    throw std::invalid_argument("no column " + name.toStdString());
}

// The triggers of the connection off for one batch, back as they were at scope exit. Statements
// prepared meanwhile carry no trigger code; SQLite prepares the cached ones again on their next
// run, as the setting changed.
class TriggersOff {
public:
    explicit TriggersOff(sqlite3* h) : m_h(h) {
        sqlite3_db_config(h, SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &m_previous);
        sqlite3_db_config(h, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    }
    ~TriggersOff() { sqlite3_db_config(m_h, SQLITE_DBCONFIG_ENABLE_TRIGGER, m_previous, nullptr); }
    TriggersOff(const TriggersOff&) = delete;
    TriggersOff& operator=(const TriggersOff&) = delete;

private:
    sqlite3* m_h;
    int m_previous = 1;
};

const QString kProductsIndex = QString::fromUtf8("products_fts");
const QString kSearchText = QString::fromUtf8("search_text");
const QString kSearchName = QString::fromUtf8("search_name");

// A search column's value as stored (a text), for cutting its pieces.
QByteArray storedUtf8(const SqlValue* v) {
    const QString* text = v ? std::get_if<QString>(v) : nullptr;
    return text ? text->toUtf8() : QByteArray();
}

// A large batch keeps the trigram index and the counts of search pieces in step by hand. With the
// triggers on, every upsert statement opens a savepoint in the index and FTS5 writes out its
// pending terms at each one, which makes a row about ten times dearer than the write itself, and
// the counts' triggers write a hundred or so counts per row; by hand the terms and the counts of
// the whole batch are written together at its end. Only for a table whose triggers are exactly
// those two's (their work is what this does), so no other trigger is skipped.
class ManualSearchIndex {
public:
    static bool usable(Db& db, const QString& table, const QString& fts) {
        QList<SqlValue> args{table, fts, fts, fts};
        for (const QString& t : search_pieces::triggerNames()) args.append(t);
        const auto n = db.scalar<qint64>(
            QString::fromUtf8("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ? AND "
                              "name NOT IN (? || '_ai', ? || '_ad', ? || '_au', ?, ?, ?, ?)"),
            args);
        // The index complete with its triggers: without them (no trigram support) it is not written.
        return n.value_or(1) == 0 && schema::searchIndexReady(db, fts);
    }

    ManualSearchIndex(Db& db, const TableDef& t, const QString& fts, const QString& column)
        : m_db(db),
          m_h(db.connection().getHandle()),
          m_idColumn(columnIndex(t, t.primaryKey().front())),
          m_textColumn(columnIndex(t, column)),
          m_nameColumn(columnIndex(t, kSearchName)),
          m_pieces(search_pieces::complete(db)),
          m_lookup(db, QString::fromUtf8("SELECT rowid, %1, %4 FROM %2 WHERE %3 = ?")
                          .arg(quoteIdentifier(column), quoteIdentifier(t.name()),
                               quoteIdentifier(t.primaryKey().front()), quoteIdentifier(kSearchName))),
          m_remove(db, QString::fromUtf8("INSERT INTO %1 (%1, rowid, %2) VALUES ('delete', ?, ?)")
                          .arg(quoteIdentifier(fts), quoteIdentifier(column))),
          m_add(db, QString::fromUtf8("INSERT INTO %1 (rowid, %2) VALUES (?, ?)")
                       .arg(quoteIdentifier(fts), quoteIdentifier(column))) {}

    // Before the row's upsert: its stored rowid and text, if it exists.
    void before(const TableDef::Assignments& a) {
        const SqlValue* id = entryOf(a, m_idColumn);
        m_existed = false;
        if (!id) return;
        m_existed = m_lookup.fetch({*id}, [&](sqlite3_stmt* st) {
            m_rowid = sqlite3_column_int64(st, 0);
            m_oldText = columnValue(st, 1);
            m_oldName = columnValue(st, 2);
        });
    }
    // After it: the index gets the row's new text (an inserted row, or a changed text), the counts
    // its new pieces.
    void after(const TableDef::Assignments& a) {
        const SqlValue* text = entryOf(a, m_textColumn);
        const SqlValue* name = entryOf(a, m_nameColumn);
        if (m_existed) {
            const bool textChanged = text && !(*text == m_oldText);
            const bool nameChanged = name && !(*name == m_oldName);
            if (m_pieces && (textChanged || nameChanged)) {
                m_counts.add(nameChanged ? storedUtf8(&m_oldName) : QByteArray(),
                             textChanged ? storedUtf8(&m_oldText) : QByteArray(), -1);
                m_counts.add(nameChanged ? storedUtf8(name) : QByteArray(), textChanged ? storedUtf8(text) : QByteArray(), 1);
            }
            if (!textChanged) return;
            m_remove.run(QList<SqlValue>{m_rowid, m_oldText});
            m_add.run(QList<SqlValue>{m_rowid, *text});
            return;
        }
        // Inserted: triggers are off, so the last insert is the row's own.
        const qint64 rowid = sqlite3_last_insert_rowid(m_h);
        SqlValue storedText;
        SqlValue storedName;
        if (!text || (m_pieces && !name)) {
            // A column took its default; read them back.
            PreparedStatement read(m_db, QString::fromUtf8("SELECT %1, %3 FROM %2 WHERE rowid = ?")
                                         .arg(quoteIdentifier(kSearchText), quoteIdentifier(kProducts),
                                              quoteIdentifier(kSearchName)));
            read.fetch({rowid}, [&](sqlite3_stmt* st) {
                storedText = columnValue(st, 0);
                storedName = columnValue(st, 1);
            });
        }
        m_add.run(QList<SqlValue>{rowid, text ? *text : storedText});
        if (m_pieces) m_counts.add(storedUtf8(name ? name : &storedName), storedUtf8(text ? text : &storedText), 1);
    }
    // At the batch's end: the counts written.
    void finish() { m_counts.write(m_db); }

private:
    Db& m_db;
    sqlite3* m_h;
    int m_idColumn;
    int m_textColumn;
    int m_nameColumn;
    bool m_pieces;  // the file keeps counts of search pieces
    SearchPieceCounts m_counts;
    PreparedStatement m_lookup;
    PreparedStatement m_remove;
    PreparedStatement m_add;
    bool m_existed = false;
    qint64 m_rowid = 0;
    SqlValue m_oldText;
    SqlValue m_oldName;
};

// The trigram index made again from every row and the counts of search pieces written anew, after a
// write with the triggers off that kept neither (inside the caller's transaction). `counted`, when
// given, holds the pieces of every row now stored (a batch into an empty table adds them up as it
// writes); otherwise they are counted again from the rows.
void rebuildProductSearch(Db& db, SearchPieceCounts* counted = nullptr) {
    db.execute(QString::fromUtf8("INSERT INTO \"products_fts\" (\"products_fts\") VALUES ('rebuild')"));
    if (!search_pieces::complete(db)) return;
    if (counted) {
        db.execute(QString::fromUtf8("DELETE FROM \"%1\"").arg(QString::fromLatin1(search_pieces::kTable)));
        counted->write(db);
    } else {
        search_pieces::recount(db);
    }
}

// Column mask of a write (the products table has fewer than 64 columns).
quint64 maskOf(const TableDef::Assignments& a) {
    quint64 m = 0;
    for (const auto& [i, v] : a) m |= quint64(1) << i;
    return m;
}

// INSERT of the present columns with an upsert on the primary key (the engine's upsert).
QString upsertSql(const TableDef& t, const TableDef::Assignments& a) {
    const auto& cols = t.columns();
    QStringList names, marks, sets, keys;
    for (const auto& [i, v] : a) {
        const QString q = quoteIdentifier(cols[i].name);
        names.append(q);
        marks.append(QString::fromUtf8("?"));
        sets.append(q + QString::fromUtf8(" = excluded.") + q);
    }
    for (const auto& k : t.primaryKey()) keys.append(quoteIdentifier(k));
    return QString::fromUtf8("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT (%4) DO UPDATE SET %5")
        .arg(quoteIdentifier(t.name()), names.join(", "), marks.join(", "), keys.join(", "), sets.join(", "));
}

// The rows of a batch made ready for SQL: their assignments, checked.
struct PreparedRows {
    std::vector<TableDef::Assignments> rows;
    std::exception_ptr error;  // the first row that failed its check; the rows before it are kept
    std::optional<SearchPieceCounts> pieces;  // the rows' search pieces, when counted ahead
};

template <class T, class Comp, class Make>
PreparedRows prepareRows(const T& t, const QList<Comp>& rows, qsizetype from, qsizetype end, Make& make) {
    PreparedRows c;
    c.rows.reserve(size_t(std::max<qsizetype>(0, end - from)));
    try {
        for (qsizetype i = from; i < end; ++i) {
            TableDef::Assignments a = make(rows[i]);
            t.validate(a, true);
            c.rows.push_back(std::move(a));
        }
    } catch (...) {
        c.error = std::current_exception();
    }
    return c;
}

// Writes upserts of one table inside the caller's transaction, keeping one prepared statement per
// set of present columns. On the products table the triggers are off and the trigram index and the
// counts of search pieces are written by hand (see ManualSearchIndex) from kManualIndexRows
// expected rows, and for any batch where the file keeps those counts: their triggers cut every
// new text into its pieces in SQL, about a millisecond a row, far more than the same in C++.
//
// A batch into an empty table, or one large beside the rows already there (kBulkIndexShare), writes
// its rows alone: the index is made again from the table with FTS5's 'rebuild' at its end, and the
// counts are written once (added up as the rows go into an empty table, else counted again from
// the rows). The first pull of a terminal is that batch; by row its index writes and look-ups took
// about as long as the rows themselves.
class UpsertWriter {
public:
    UpsertWriter(Db& db, const TableDef& t, qsizetype expectedRows) : m_db(db), m_t(t) {
        if (t.name() != kProducts) return;
        const bool pieces = search_pieces::complete(db);
        if (!(expectedRows >= kManualIndexRows || pieces) || !ManualSearchIndex::usable(db, kProducts, kProductsIndex)) {
            return;
        }
        m_triggersOff.emplace(db.connection().getHandle());
        // A small batch (a product saved) asks only whether the table holds anything: counting the
        // rows of a large catalogue would cost it more than its own write.
        const auto scalar = [&db](const char* sql) { return db.scalar<qint64>(QString::fromUtf8(sql)).value_or(0); };
        const bool empty = scalar("SELECT EXISTS (SELECT 1 FROM \"products\")") == 0;
        m_rebuild = expectedRows > 0 && (empty || (expectedRows >= kManualIndexRows &&
                                                   expectedRows * kBulkIndexShare >= scalar("SELECT count(*) FROM \"products\"")));
        if (!m_rebuild) {
            m_index.emplace(db, t, kProductsIndex, kSearchText);
        } else if (empty) {
            // Into an empty table each row's pieces are counted as it is written, as by hand.
            m_textColumn = columnIndex(t, kSearchText);
            m_nameColumn = columnIndex(t, kSearchName);
            m_counting.emplace();
        }
    }

    // Counts the search pieces of prepared rows when this writer adds them up (rows going into an
    // empty table), so the thread that prepares them does it rather than the writer's. Safe beside
    // write(): it reads only what the constructor set.
    void countAhead(PreparedRows& c) const {
        if (!m_counting) return;
        c.pieces.emplace();
        for (const auto& a : c.rows) {
            c.pieces->add(storedUtf8(entryOf(a, m_nameColumn)), storedUtf8(entryOf(a, m_textColumn)), 1);
        }
    }

    // Writes prepared rows in order, their pieces counted ahead or here.
    void writeAll(const PreparedRows& c) {
        if (m_counting && c.pieces) {
            for (const auto& a : c.rows) writeRow(a);
            m_counting->merge(*c.pieces);
            m_written += qint64(c.rows.size());
        } else {
            for (const auto& a : c.rows) write(a);
        }
    }

    void write(const TableDef::Assignments& a) {
        writeRow(a);
        if (m_counting) {
            m_counting->add(storedUtf8(entryOf(a, m_nameColumn)), storedUtf8(entryOf(a, m_textColumn)), 1);
            ++m_written;
        }
    }

    // Declares the write, so the live queries reading the table run again after the commit.
    void finish() {
        if (m_index) m_index->finish();
        // A row given twice updated what it inserted: its first texts were counted too, so the rows
        // are counted again instead.
        const bool counted =
            m_counting && m_db.scalar<qint64>(QString::fromUtf8("SELECT count(*) FROM \"products\"")).value_or(-1) == m_written;
        if (m_rebuild) rebuildProductSearch(m_db, counted ? &*m_counting : nullptr);
        m_db.noteWritten(m_t.name());
    }

private:
    void writeRow(const TableDef::Assignments& a) {
        const quint64 mask = maskOf(a);
        if (!m_last || mask != m_lastMask) {
            auto& st = m_statements[mask];
            if (!st) st = std::make_unique<PreparedStatement>(m_db, upsertSql(m_t, a));
            m_last = st.get();
            m_lastMask = mask;
        }
        if (m_index) m_index->before(a);
        m_last->run(a);
        if (m_index) m_index->after(a);
    }

    Db& m_db;
    const TableDef& m_t;
    std::optional<TriggersOff> m_triggersOff;
    std::optional<ManualSearchIndex> m_index;
    bool m_rebuild = false;  // the index and the counts made again at the end
    std::optional<SearchPieceCounts> m_counting;  // the pieces of the rows written into an empty table
    qint64 m_written = 0;
    int m_textColumn = -1;
    int m_nameColumn = -1;
    std::unordered_map<quint64, std::unique_ptr<PreparedStatement>> m_statements;
    quint64 m_lastMask = 0;
    PreparedStatement* m_last = nullptr;
};

// Runs one upsert per row on the worker, inside the caller's transaction, in list order.
//
// Making a row's values (search columns, checks) costs about half as much as SQLite's own work
// on it, so large batches make the next chunk of rows on a helper thread while this one writes
// the current chunk. A row that fails its check stops the batch when its turn comes, after the
// rows before it, exactly as one pass would; the caller's transaction then rolls everything back.
template <class Row, class Comp, class Make>
void upsertEach(Db& db, const Table<Row, Comp>& t, const QList<Comp>& rows, Make make) {
    constexpr qsizetype kChunk = 2048;
    const qsizetype n = rows.size();
    auto assign = [&t, &make](const Comp& r) { return t.assignments(make(r)); };
    UpsertWriter writer(db, t, n);
    auto prepare = [&t, &rows, &assign, &writer, n](qsizetype from) {
        PreparedRows c = prepareRows(t, rows, from, std::min(n, from + kChunk), assign);
        writer.countAhead(c);
        return c;
    };
    std::future<PreparedRows> next;
    for (qsizetype from = 0; from < n; from += kChunk) {
        PreparedRows current = next.valid() ? next.get() : prepare(from);
        if (!current.error && from + kChunk < n) next = std::async(std::launch::async, prepare, from + kChunk);
        writer.writeAll(current);
        if (current.error) std::rethrow_exception(current.error);
    }
    writer.finish();
}

// org_id = ? AND active = 1 for reads that go through the organisation's active rows anyway
// (word search, categories). On a terminal the organisation's rows are nearly
// the whole table, and without statistics SQLite would walk the partial indexes on org_id and
// fetch every row through them, several times slower than one pass over the table; unary +
// keeps the planner off those indexes.
std::vector<Cond> activeOfOrgScan(const QString& orgId) {
    return {rawCond(QString::fromUtf8("+\"org_id\" = ?"), {orgId}), rawCond(QString::fromUtf8("+\"active\" = 1"))};
}

// org_id = ? AND active = 1 with the activity as a literal, so the partial indexes on the active
// rows (idx_products_org_active, idx_products_org_name) can serve the read.
std::vector<Cond> activeOfOrg(const QString& orgId) {
    return {eq("org_id", orgId), rawCond(QString::fromUtf8("\"active\" = 1"))};
}

// The active row of the organisation with this code; LIMIT 1 (a scale PLU may be shared). A fixed
// text per column: a scan pays the look-up, not the building of its SQL.
QString byCodeSql(const char* column) {
    return QString::fromUtf8("SELECT * FROM \"products\" WHERE \"org_id\" = ? AND \"%1\" = ? AND \"active\" = 1 LIMIT 1")
        .arg(QString::fromLatin1(column));
}
const QString kByBarcode = byCodeSql("barcode");
const QString kBySku = byCodeSql("sku");
const QString kByScalePlu = byCodeSql("scale_plu");

// The same with the row's entry in its organisation's list of product prices (searchWithListPrices'
// join).
QString byCodeWithListPriceSql(const char* column) {
    return QString::fromUtf8("SELECT \"products\".*, \"l\".\"net_price_cents\", \"l\".\"unit_price_cents\" FROM \"products\" "
                             "LEFT JOIN \"price_list_items\" AS \"l\" ON \"l\".\"org_id\" = \"products\".\"org_id\" AND "
                             "\"l\".\"kind\" = 'product' AND \"l\".\"active\" = 1 AND \"l\".\"item_id\" = \"products\".\"id\" "
                             "WHERE \"products\".\"org_id\" = ? AND \"products\".\"%1\" = ? AND \"products\".\"active\" = 1 LIMIT 1")
        .arg(QString::fromLatin1(column));
}
const QString kByBarcodeWithListPrice = byCodeWithListPriceSql("barcode");
const QString kBySkuWithListPrice = byCodeWithListPriceSql("sku");
const QString kByScalePluWithListPrice = byCodeWithListPriceSql("scale_plu");

}  // namespace

// ---- search helpers ----------------------------------------------------------------------------

std::vector<Cond> ProductsDao::_matchesAll(const QStringList& words) {
    return db::containsEveryWord(QString::fromUtf8("search_text"), words);
}

std::vector<Order> ProductsDao::_order(const QStringList& words) {
    std::vector<Order> order;
    if (!words.isEmpty()) {
        const Cond inName = allOf(db::containsEveryWord(QString::fromUtf8("search_name"), words));
        order.push_back(rawOrder(inName.sql + QString::fromUtf8(" DESC"), inName.args));
    }
    order.push_back(asc(QString::fromUtf8("name")));
    // Equal names keep one order from page to page (the name index holds them by rowid too).
    order.push_back(rawOrder(QString::fromUtf8("rowid")));
    return order;
}

std::vector<Cond> ProductsDao::searchFilter(const QString& orgId, const QStringList& words) {
    // Without words the partial indexes on the active rows of the organisation serve: counts read
    // idx_products_org_active alone and pages come in name order from idx_products_org_name. The
    // planner only takes a partial index when the query states its condition as a literal.
    if (words.isEmpty()) return activeOfOrg(orgId);
    // Word patterns have to test every active row of the organisation.
    std::vector<Cond> where = activeOfOrgScan(orgId);
    // Words of three characters or more narrow the rows through the trigram index first.
    if (auto candidates = db::trigramCandidates(QString::fromUtf8("products_fts"), words)) {
        where.push_back(std::move(*candidates));
    }
    for (auto& c : _matchesAll(words)) where.push_back(std::move(c));
    return where;
}

// ---- reads -------------------------------------------------------------------------------------

bool ProductsDao::noRowHolds(Db& db, const QStringList& words) {
    const auto pieces = search_pieces::heldQuery(words);
    return pieces && !search_pieces::held(db, *pieces).inText;
}

QCoro::Task<QList<Product>> ProductsDao::search(QString orgId, QString query) {
    const QStringList words = searchWords(query);
    if (words.isEmpty()) return listByOrg(orgId);
    return m_db.committed().read([q = Query{.where = searchFilter(orgId, words), .orderBy = _order(words)}, words](Db& db) {
        return noRowHolds(db, words) ? QList<Product>{} : db.select(productsTable(), q);
    });
}

QString ProductsDao::searchWithListPricesSql(const QString& orgId, const QStringList& words, QList<SqlValue>& args) {
    // The search's conditions and order with the product's columns named with their table: the
    // price list has an organisation, an activity and row ids of its own.
    const QString p = QString::fromUtf8("\"products\".");
    Query q;
    if (words.isEmpty()) {
        // As listByOrg: the partial index of the organisation's active rows serves.
        q.where = {rawCond(p + QString::fromUtf8("\"org_id\" = ?"), {orgId}), rawCond(p + QString::fromUtf8("\"active\" = 1"))};
        q.orderBy = {rawOrder(p + QString::fromUtf8("\"name\""))};
    } else {
        // As searchFilter and _order.
        q.where = {rawCond(u'+' + p + QString::fromUtf8("\"org_id\" = ?"), {orgId}),
                   rawCond(u'+' + p + QString::fromUtf8("\"active\" = 1"))};
        if (db::trigramIndexesEnabled()) {
            if (const QString match = db::trigramQuery(words); !match.isEmpty()) {
                q.where.push_back(rawCond(
                    p + QString::fromUtf8("rowid IN (SELECT rowid FROM \"products_fts\" WHERE \"products_fts\" MATCH ?)"),
                    {match}));
            }
        }
        for (auto& c : _matchesAll(words)) q.where.push_back(std::move(c));
        const Cond inName = allOf(db::containsEveryWord(QString::fromUtf8("search_name"), words));
        q.orderBy = {rawOrder(inName.sql + QString::fromUtf8(" DESC"), inName.args), rawOrder(p + QString::fromUtf8("\"name\"")),
                     rawOrder(p + QString::fromUtf8("rowid"))};
    }
    // The entry of the row's own organisation: the rows are of orgId alone.
    args.append(orgId);
    return QString::fromUtf8("SELECT \"products\".*, \"l\".\"net_price_cents\", \"l\".\"unit_price_cents\" FROM \"products\" "
                             "LEFT JOIN \"price_list_items\" AS \"l\" ON \"l\".\"org_id\" = ? AND \"l\".\"kind\" = 'product' "
                             "AND \"l\".\"active\" = 1 AND \"l\".\"item_id\" = \"products\".\"id\"") +
           q.clauses(args);
}

std::optional<ProductWithListPrice> ProductsDao::findWithListPriceInOrg(Db& db, Code code, const QString& orgId,
                                                                       const QString& text) {
    const QString& sql = code == Code::Barcode ? kByBarcodeWithListPrice
                         : code == Code::Sku   ? kBySkuWithListPrice
                                               : kByScalePluWithListPrice;
    std::optional<ProductWithListPrice> out;
    db.selectJoined(productsTable(), sql, {orgId, text}, 2, [&](Product&& row, sqlite3_stmt* st, int first) {
        if (!out) out = ProductWithListPrice{std::move(row), listPriceAt(st, first)};
    });
    return out;
}

std::optional<ListPrice> ProductsDao::listPriceAt(sqlite3_stmt* st, int first) {
    if (sqlite3_column_type(st, first + 1) == SQLITE_NULL) return std::nullopt;
    return ListPrice{.netPriceCents = sqlite3_column_int64(st, first),
                     .unitPriceCents = sqlite3_column_int64(st, first + 1)};
}

QCoro::Task<QList<Product>> ProductsDao::searchPaged(QString orgId, QString query, qint64 limit, qint64 offset) {
    const QStringList words = searchWords(query);
    const Query q{.where = searchFilter(orgId, words), .orderBy = _order(words), .limit = limit, .offset = offset};
    return m_db.committed().read([q, words](Db& db) {
        return noRowHolds(db, words) ? QList<Product>{} : db.select(productsTable(), q);
    });
}

QCoro::Task<QList<Product>> ProductsDao::searchFirstByFoldedName(QString orgId, QString query, qint64 limit) {
    // The first screenful's own read-only connection; its statements share one read transaction.
    return takeWhenDone(m_db.postFirstRows([orgId = std::move(orgId), words = searchWords(query), limit](Db& db) {
        return firstPage(db, orgId, words, limit);
    }), Owners{m_db.lifeToken()});
}

Query ProductsDao::firstPageQuery(FirstPageStep step, const QString& orgId, const QStringList& words, qint64 limit) {
    Query q{.limit = limit};
    const Cond inName = allOf(db::containsEveryWord(QString::fromUtf8("search_name"), words));
    if (step == FirstPageStep::Candidates) {
        q.where = searchFilter(orgId, words);
        q.orderBy.push_back(rawOrder(inName.sql + QString::fromUtf8(" DESC"), inName.args));
    } else {
        // Stated with the literal activity, so idx_products_org_search serves the order; every
        // condition reads only columns of its entries.
        q.where = activeOfOrg(orgId);
        if (!words.isEmpty()) {
            q.where.push_back(step == FirstPageStep::InName ? inName : notCond(inName));
            for (auto& c : _matchesAll(words)) q.where.push_back(std::move(c));
        }
    }
    // The index's own order: equal names by their search text, then as written.
    q.orderBy.push_back(asc(QString::fromUtf8("search_name")));
    q.orderBy.push_back(asc(QString::fromUtf8("search_text")));
    q.orderBy.push_back(rawOrder(QString::fromUtf8("rowid")));
    return q;
}

std::optional<SqlTerm> ProductsDao::firstPageCandidatesCount(const QStringList& words) {
    if (!db::trigramIndexesEnabled()) return std::nullopt;
    const QString match = db::trigramQuery(words);
    if (match.isEmpty()) return std::nullopt;
    // Stops at one past the bound: past it the exact number does not matter.
    return SqlTerm{QString::fromUtf8("SELECT count(*) FROM (SELECT 1 FROM \"products_fts\" WHERE \"products_fts\" "
                                     "MATCH ? LIMIT ?)"),
                   {match, kFirstPageSortedCandidates + 1}};
}

QList<Product> ProductsDao::firstPage(Db& db, const QString& orgId, const QStringList& words, qint64 limit,
                                     qint64 sortedCandidates) {
    using Step = FirstPageStep;
    if (limit <= 0) return {};
    search_pieces::Held held;
    if (!words.isEmpty()) {
        // A word of one or two characters has no trigrams: what no row holds is known here instead
        // of at the end of a walk through every row.
        if (const auto pieces = search_pieces::heldQuery(words)) held = search_pieces::held(db, *pieces);
        if (!held.inText) return {};
        if (const auto count = firstPageCandidatesCount(words);
            count && db.scalar<qint64>(count->sql, count->args).value_or(0) <= sortedCandidates) {
            return db.select(productsTable(), firstPageQuery(Step::Candidates, orgId, words, limit));
        }
    }
    QList<Product> rows;
    if (held.inName) rows = db.select(productsTable(), firstPageQuery(Step::InName, orgId, words, limit));
    if (!words.isEmpty() && rows.size() < limit) {
        rows.append(db.select(productsTable(), firstPageQuery(Step::Elsewhere, orgId, words, limit - rows.size())));
    }
    return rows;
}

QCoro::Task<qint64> ProductsDao::searchCount(QString orgId, QString query) {
    const QStringList words = searchWords(query);
    const Query q{.where = searchFilter(orgId, words)};
    return m_db.committed().read([q, words](Db& db) {
        if (noRowHolds(db, words)) return qint64(0);
        QList<SqlValue> args;
        // COUNT(*) (id is never null): an index that proves the conditions answers without the rows.
        const QString sql = QString::fromUtf8("SELECT COUNT(*) AS n FROM \"products\"") + q.clauses(args, false);
        const auto rows = db.query(sql, args);
        return rows.isEmpty() || rows.front().isNull(u"n") ? qint64(0) : rows.front().integer(u"n");
    });
}

QCoro::Task<ProductSearchPage> ProductsDao::searchPage(QString orgId, QString query, qint64 limit, qint64 offset) {
    const QStringList words = searchWords(query);
    Query q{.where = searchFilter(orgId, words), .orderBy = _order(words)};
    if (limit > 0) {
        q.limit = limit;
        q.offset = offset;
    }
    return m_db.committed().read([q, words](Db& db) {
        ProductSearchPage page;
        if (noRowHolds(db, words)) return page;
        page.rows = db.select(productsTable(), q);
        QSet<QString> brandIds;
        QStringList packIds;
        for (const Product& r : page.rows) {
            if (r.brandId) brandIds.insert(*r.brandId);
            if (r.isPack) packIds.append(r.id);
        }
        if (!brandIds.isEmpty()) page.brandNames = _brandNames(db, brandIds);
        // A whole catalogue can hold more packs than one statement may bind.
        for (qsizetype i = 0; i < packIds.size(); i += kIdsPerQuery) {
            page.packItems.append(
                db.select(productPackItemsTable(), {.where = {in("pack_product_id", packIds.mid(i, kIdsPerQuery))}}));
        }
        return page;
    });
}

QCoro::Task<QList<Product>> ProductsDao::listByOrg(QString orgId) {
    // A whole catalogue: the committed state, never queued behind a pull's batch.
    return m_db.committed().select(productsTable(), Query{.where = activeOfOrg(orgId), .orderBy = {asc("name")}});
}

QCoro::Task<std::optional<Product>> ProductsDao::findById(QString id) {
    return m_db.selectOptional(productsTable(), Query{.where = {eq("id", id)}, .limit = 1});
}

QCoro::Task<QList<Product>> ProductsDao::findByIds(QStringList ids) {
    if (ids.isEmpty()) return dao_tasks::ready(QList<Product>{});
    return m_db.read([ids](Db& db) {
        // Long lists (a whole price list) are split to stay under SQLite's parameter limit; an id
        // given twice still yields its row once.
        QStringList unique = ids;
        unique.removeDuplicates();
        QList<Product> out;
        for (qsizetype i = 0; i < unique.size(); i += kIdsPerQuery) {
            out.append(db.select(productsTable(), {.where = {in("id", unique.mid(i, kIdsPerQuery))}}));
        }
        return out;
    });
}

QCoro::Task<std::optional<Product>> ProductsDao::findBySkuInOrg(QString orgId, QString sku) {
    return m_db.committed().lookupFirst(productsTable(), kBySku, {orgId, sku});
}

QCoro::Task<std::optional<Product>> ProductsDao::findByBarcodeInOrg(QString orgId, QString barcode) {
    return m_db.committed().lookupFirst(productsTable(), kByBarcode, {orgId, barcode});
}

QCoro::Task<std::optional<Product>> ProductsDao::findByScalePluInOrg(QString orgId, QString scalePlu) {
    return m_db.committed().lookupFirst(productsTable(), kByScalePlu, {orgId, scalePlu});
}

QCoro::Task<QList<Product>> ProductsDao::pinnedByOrg(QString orgId) {
    // The conditions of idx_products_pinned written as literals, so the planner can use that index
    // (a bound value would not prove them): its few rows come already in search_name order.
    return m_db.select(productsTable(), Query{.where = {eq("org_id", orgId), rawCond(QString::fromUtf8("\"is_pinned\" = 1")),
                                                        rawCond(QString::fromUtf8("\"active\" = 1"))},
                                              .orderBy = {asc("search_name")}});
}

std::optional<QString> ProductsDao::rootOfPath(const std::optional<QString>& path) {
    if (!path) return std::nullopt;
    const qsizetype cut = path->indexOf(QString::fromUtf8(" / "));
    const QString root = (cut < 0 ? *path : path->left(cut)).trimmed();
    if (root.isEmpty()) return std::nullopt;
    return root;
}

QList<RootCategory> ProductsDao::rootsOf(const QStringList& paths) {
    QHash<QString, qint64> counts;
    QStringList order;  // roots in first-seen order
    for (const auto& p : paths) {
        const auto root = rootOfPath(p);
        if (!root) continue;
        auto it = counts.find(*root);
        if (it == counts.end()) {
            counts.insert(*root, 1);
            order.append(*root);
        } else {
            ++*it;
        }
    }
    QList<std::pair<QString, RootCategory>> keyed;
    keyed.reserve(order.size());
    for (const auto& name : order) keyed.append({foldSearch(name), RootCategory{counts.value(name), name}});
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    QList<RootCategory> out;
    out.reserve(keyed.size());
    for (auto& [key, rc] : keyed) out.append(std::move(rc));
    return out;
}

QCoro::Task<QList<RootCategory>> ProductsDao::rootCategories(QString orgId) {
    return m_db.read([orgId](Db& db) {
        QStringList paths;
        for (const auto& r : db.query(QString::fromUtf8("SELECT \"category_path\" FROM \"products\" WHERE +\"org_id\" = ? "
                                                     "AND +\"active\" = 1 AND \"category_path\" IS NOT NULL"),
                                      {orgId})) {
            paths.append(r.text(u"category_path"));
        }
        return rootsOf(paths);
    });
}

QCoro::Task<QList<Product>> ProductsDao::byRootCategory(QString orgId, QString root) {
    return m_db.read([orgId, root](Db& db) {
        std::vector<Cond> where = activeOfOrgScan(orgId);
        where.push_back(isNotNull("category_path"));
        const QList<Product> rows =
            db.select(productsTable(), Query{.where = std::move(where), .orderBy = {asc("search_name")}});
        QList<Product> out;
        for (const auto& p : rows) {
            if (rootOfPath(p.categoryPath) == root) out.append(p);
        }
        return out;
    });
}

QCoro::Task<QHash<QString, QString>> ProductsDao::weighedStockUnits() {
    return m_db.read([](Db& db) {
        QHash<QString, QString> out;
        for (const auto& r : db.query(QString::fromUtf8(
                 "SELECT \"id\", \"stock_unit\" FROM \"products\" WHERE NOT (\"stock_unit\" = 'unit')"))) {
            out.insert(r.text(u"id"), r.text(u"stock_unit"));
        }
        return out;
    });
}

QCoro::Task<qint64> ProductsDao::countByOrg(QString orgId) {
    return m_db.read([orgId](Db& db) {
        const auto rows =
            db.query(QString::fromUtf8("SELECT COUNT(\"id\") AS n FROM \"products\" WHERE \"org_id\" = ?"), {orgId});
        return rows.isEmpty() || rows.front().isNull(u"n") ? qint64(0) : rows.front().integer(u"n");
    });
}

// ---- writes ------------------------------------------------------------------------------------

QHash<QString, QString> ProductsDao::_brandNames(Db& db, const QSet<QString>& brandIds) {
    return BrandsDao::namesByIds(db, brandIds);
}

ProductsCompanion ProductsDao::_withSearch(const ProductsCompanion& row, const QHash<QString, QString>& brandNames) {
    const QString name = row.name.hasValue() ? row.name.value() : QString();
    QString brand;
    if (row.brandId.hasValue()) brand = brandNames.value(row.brandId.value());
    const auto valueOf = [](const Value<QString>& v) { return v.hasValue() ? v.value() : QString(); };
    ProductsCompanion copy = row;
    copy.searchName = foldSearch(name);
    copy.searchText = productSearchText(valueOf(row.categoryPath), name, brand, valueOf(row.sku), valueOf(row.barcode));
    return copy;
}

QCoro::Task<void> ProductsDao::upsertAll(QList<ProductsCompanion> rows) {
    if (rows.isEmpty()) return dao_tasks::done();
    return m_db.run([rows](Db& db) {
        QSet<QString> brandIds;
        for (const auto& r : rows) {
            if (r.brandId.hasValue()) brandIds.insert(r.brandId.value());
        }
        // Read before the batch, outside its transaction.
        const QHash<QString, QString> names = _brandNames(db, brandIds);
        // A row that fails its check rolls the whole batch back: nothing of the call is stored.
        db.transaction([&](Db& tx) {
            upsertEach(tx, productsTable(), rows, [&](const ProductsCompanion& r) { return _withSearch(r, names); });
        });
    });
}

QCoro::Task<void> ProductsDao::deleteById(QString id) {
    return m_db.run([id](Db& db) { db.remove(productsTable(), {eq("id", id)}); });
}

QCoro::Task<void> ProductsDao::replacePackItems(QString packProductId, QList<ProductPackItemsCompanion> items) {
    return m_db.transaction([packProductId, items](Db& db) {
        db.remove(productPackItemsTable(), {eq("pack_product_id", packProductId)});
        db.insertAll(productPackItemsTable(), items);
    });
}

QCoro::Task<void> ProductsDao::upsertBatchWithPacks(std::shared_ptr<ProductBatchSource> source) {
    return m_db.run([source](Db& db) {
        // Read before the batch, outside its transaction (the brands are few; their ids are not
        // known before the pieces arrive).
        const QHash<QString, QString> names = BrandsDao::allNames(db);
        db.transaction([&](Db& tx) {
            const auto& t = productsTable();
            // Packs that have component rows now: a row that is no longer a pack loses them.
            QSet<QString> withComponents;
            for (const auto& r : tx.query(QString::fromUtf8("SELECT DISTINCT \"pack_product_id\" FROM \"product_pack_items\""))) {
                withComponents.insert(r.text(u"pack_product_id"));
            }
            // Component changes wait until the rows are written: the products' triggers are off
            // while the writer lives, and no other table's triggers may be skipped with them.
            struct PackChange {
                QString packId;
                QList<ProductPackItemsCompanion> items;  // none for a row that is no longer a pack
            };
            std::vector<PackChange> packChanges;
            auto assign = [&t, &names](const ProductsCompanion& r) { return t.assignments(_withSearch(r, names)); };
            // The next piece is taken and made ready on a helper thread while this one writes.
            struct Ready {
                std::optional<ProductBatchPiece> piece;
                PreparedRows prepared;
            };
            {
                UpsertWriter writer(tx, t, source->expectedRows());
                auto take = [&source, &t, &assign, &writer]() {
                    Ready ready;
                    ready.piece = source->next();
                    if (ready.piece) {
                        ready.prepared = prepareRows(t, ready.piece->rows, 0, ready.piece->rows.size(), assign);
                        writer.countAhead(ready.prepared);
                    }
                    return ready;
                };
                std::future<Ready> next = std::async(std::launch::async, take);
                while (true) {
                    Ready current = next.get();
                    if (!current.piece) break;
                    if (!current.prepared.error) next = std::async(std::launch::async, take);
                    writer.writeAll(current.prepared);
                    if (current.prepared.error) std::rethrow_exception(current.prepared.error);
                    for (const ProductsCompanion& row : current.piece->rows) {
                        if (!row.id.hasValue() || !row.isPack.hasValue()) continue;
                        const QString& id = row.id.value();
                        const bool isPack = row.isPack.value();
                        if (!isPack && !withComponents.contains(id)) continue;
                        packChanges.push_back({id, isPack ? current.piece->packItems.value(id)
                                                          : QList<ProductPackItemsCompanion>{}});
                        withComponents.remove(id);
                        if (isPack) withComponents.insert(id);
                    }
                }
                writer.finish();
            }
            PreparedStatement dropComponents(
                tx, QString::fromUtf8("DELETE FROM \"product_pack_items\" WHERE \"pack_product_id\" = ?"));
            for (const PackChange& change : packChanges) {
                dropComponents.run(QList<SqlValue>{change.packId});
                tx.insertAll(productPackItemsTable(), change.items);
            }
            const bool componentsWritten = !packChanges.empty();
            if (componentsWritten) tx.noteWritten(QString::fromUtf8("product_pack_items"));
        });
    });
}

QCoro::Task<QList<ProductPackItem>> ProductsDao::packItemsFor(QString packProductId) {
    return m_db.select(productPackItemsTable(), Query{.where = {eq("pack_product_id", packProductId)}});
}

QCoro::Task<QList<ProductPackItem>> ProductsDao::packItemsForAll(QStringList packProductIds) {
    if (packProductIds.isEmpty()) return dao_tasks::ready(QList<ProductPackItem>{});
    return m_db.read([ids = packProductIds](Db& db) {
        QStringList unique = ids;
        unique.removeDuplicates();
        QList<ProductPackItem> out;
        for (qsizetype i = 0; i < unique.size(); i += kIdsPerQuery) {
            out.append(db.select(productPackItemsTable(), {.where = {in("pack_product_id", unique.mid(i, kIdsPerQuery))}}));
        }
        return out;
    });
}

QCoro::Task<QList<Product>> ProductsDao::packsContaining(QString productId) {
    return m_db.read([productId](Db& db) {
        QList<Product> out;
        for (const auto& r : db.query(QString::fromUtf8("SELECT p.* FROM \"products\" AS p "
                                                     "INNER JOIN \"product_pack_items\" AS i ON i.\"pack_product_id\" = p.\"id\" "
                                                     "WHERE i.\"component_product_id\" = ? AND p.\"active\" = 1"),
                                      {productId})) {
            out.append(productsTable().map(r));
        }
        return out;
    });
}

void ProductsDao::refreshSearchColumns(Db& db) {
    struct Source {
        QString id, name, sku;
        std::optional<QString> brandId, barcode, categoryPath;
    };
    std::vector<Source> rows;
    QSet<QString> brandIds;
    for (const auto& r : db.query(QString::fromUtf8("SELECT \"id\", \"name\", \"sku\", \"brand_id\", \"barcode\", "
                                                 "\"category_path\" FROM \"products\""))) {
        Source s{r.text(u"id"),
                 r.text(u"name"),
                 r.text(u"sku"),
                 r.get<std::optional<QString>>(u"brand_id"),
                 r.get<std::optional<QString>>(u"barcode"),
                 r.get<std::optional<QString>>(u"category_path")};
        if (s.brandId) brandIds.insert(*s.brandId);
        rows.push_back(std::move(s));
    }
    if (rows.empty()) return;
    const QHash<QString, QString> names = _brandNames(db, brandIds);
    db.transaction([&](Db& tx) {
        // Every row is rewritten: the trigram index is made again once from the new texts, with the
        // per-row triggers off (when they are only the index's own).
        const bool rebuild = ManualSearchIndex::usable(tx, kProducts, kProductsIndex);
        {
            std::optional<TriggersOff> off;
            if (rebuild) off.emplace(tx.connection().getHandle());
            PreparedStatement update(tx,
                                     QString::fromUtf8("UPDATE \"products\" SET \"search_name\" = ?, \"search_text\" = ? "
                                                 "WHERE \"id\" = ?"));
            for (const auto& s : rows) {
                const QString brand = s.brandId ? names.value(*s.brandId) : QString();
                update.run({foldSearch(s.name),
                            productSearchText(s.categoryPath.value_or(QString()), s.name, brand, s.sku,
                                              s.barcode.value_or(QString())),
                            s.id});
            }
        }
        if (rebuild) rebuildProductSearch(tx);
        tx.noteWritten(kProducts);
    });
}

void ProductsDao::deleteAll(Db& db) {
    db.transaction([](Db& tx) {
        // Row by row the triggers would undo each row's trigram entries and pieces; both are
        // emptied at once instead, when they are all the triggers there are.
        std::optional<TriggersOff> off;
        const bool whole = ManualSearchIndex::usable(tx, kProducts, kProductsIndex);
        if (whole) off.emplace(tx.connection().getHandle());
        tx.execute(QString::fromUtf8("DELETE FROM \"products\""), {}, {kProducts});
        if (!whole) return;
        tx.execute(QString::fromUtf8("INSERT INTO \"products_fts\" (\"products_fts\") VALUES ('delete-all')"));
        if (search_pieces::complete(tx)) search_pieces::recount(tx);
    });
}

QCoro::Task<void> ProductsDao::refreshSearchColumns() {
    // The block opens its own transaction, and none for an empty table.
    return m_db.run([](Db& db) { refreshSearchColumns(db); });
}

}  // namespace palvenor

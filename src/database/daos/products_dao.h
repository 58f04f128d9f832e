#pragma once

#include "database/app_database.h"
#include "database/daos/price_list_dao.h"
#include "database/tables/product_pack_items_table.h"
#include "database/tables/products_table.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

namespace palvenor {

// A root category of the catalogue and how many active products sit under it.
struct RootCategory {
    qint64 count = 0;
    QString name;

    bool operator==(const RootCategory&) const = default;
};

// Access to the product catalogue copy (tables "products" and "product_pack_items").
//
// Word searches: the query becomes folded words; a row matches when its search_text holds every
// word (as literal text: % and _ typed by the user match only themselves). Rows whose
// search_name holds every word come first, then the rest, each group by name.
// One piece of a large product batch: rows, and the components of the rows that are packs
// (by pack id; a pack missing here keeps no components).
struct ProductBatchPiece {
    QList<ProductsCompanion> rows;
    QHash<QString, QList<ProductPackItemsCompanion>> packItems;
};

// Hands a batch over piece by piece on the database worker, while the pieces are still being made
// elsewhere: next() waits for the following piece, gives none after the last one, and throws when
// the batch cannot be completed.
class ProductBatchSource {
public:
    virtual ~ProductBatchSource() = default;
    // How many rows the batch will hold, as far as known before the first piece.
    virtual qsizetype expectedRows() const = 0;
    virtual std::optional<ProductBatchPiece> next() = 0;
};

// One page of a word search with what turning its rows into products needs, read in one pass:
// the rows, the names of their brands and the components of the packs among them.
struct ProductSearchPage {
    QList<Product> rows;
    QHash<QString, QString> brandNames;  // brand id -> name, for the rows' brands
    QList<ProductPackItem> packItems;    // of the rows that are packs
};

// A product row with its entry in its organisation's list of product prices, when it has one.
struct ProductWithListPrice {
    Product row;
    std::optional<ListPrice> listPrice;
};

class ProductsDao {
public:
    explicit ProductsDao(AppDatabase& db) : m_db(db) {}

    // ---- reads -------------------------------------------------------------------------------
    // Active products of the organisation matching every word; no words: listByOrg.
    QCoro::Task<QList<Product>> search(QString orgId, QString query);
    // search's rows (no words: listByOrg's), each with its active entry of kind "product" in the
    // organisation's price list, read with one statement that joins the rows to their prices, on
    // the connection given (inside the caller's read). What `onRow` makes of each row is listed.
    template <class T, class F>
    static QList<T> searchWithListPrices(db::Db& db, const QString& orgId, const QStringList& words, F&& onRow) {
        QList<T> out;
        if (noRowHolds(db, words)) return out;
        QList<db::SqlValue> args;
        const QString sql = searchWithListPricesSql(orgId, words, args);
        db.selectJoined(productsTable(), sql, args, 2, [&](Product&& row, sqlite3_stmt* st, int first) {
            out.append(onRow(ProductWithListPrice{std::move(row), listPriceAt(st, first)}));
        });
        return out;
    }
    // Whether some word of one or two characters is in no product's search text (the counts of
    // search pieces): then nothing matches, known without testing every row. Words that long have
    // no trigrams to narrow the rows, so every search of them would read the whole catalogue.
    static bool noRowHolds(db::Db& db, const QStringList& words);
    // Its statement; appends its values to args.
    static QString searchWithListPricesSql(const QString& orgId, const QStringList& words, QList<db::SqlValue>& args);
    // The code look-ups below with the row's list price, in one statement (the row joined to its
    // price) on the connection given: a scan reads one statement instead of two.
    enum class Code { Barcode, Sku, ScalePlu };
    static std::optional<ProductWithListPrice> findWithListPriceInOrg(db::Db& db, Code code, const QString& orgId,
                                                                      const QString& text);
    // The same filter and order, one page (no words: by name only).
    QCoro::Task<QList<Product>> searchPaged(QString orgId, QString query, qint64 limit, qint64 offset);
    // The first `limit` matches in the order the till's search list shows its products (those
    // whose name holds every word first, then by folded name): its first screenful.
    QCoro::Task<QList<Product>> searchFirstByFoldedName(QString orgId, QString query, qint64 limit);
    // How searchFirstByFoldedName reads, public so the plans can be checked and a raw peer can run
    // the same statements. Every way gives the same rows in the same order: rows whose name holds
    // every word first, then by search_name, search_text and rowid.
    //  - a word of one or two characters that no row's search text holds (search_pieces): no rows,
    //    and no walk; one that no row's name holds: no walk of the rows whose name holds the words;
    //  - no words: idx_products_org_search in its order, up to the limit;
    //  - words with trigrams matching at most kFirstPageSortedCandidates rows: those candidates,
    //    sorted (sorting that many costs about what walking a large catalogue's index does, and a
    //    rare word's few candidates far less);
    //  - otherwise two walks of idx_products_org_search, each stopping at its limit: the rows whose
    //    name holds every word, then, only when fewer than the limit came, the other matches.
    enum class FirstPageStep { InName, Elsewhere, Candidates };
    static constexpr qint64 kFirstPageSortedCandidates = 20000;
    static db::Query firstPageQuery(FirstPageStep step, const QString& orgId, const QStringList& words, qint64 limit);
    // "SELECT count(*) ..." of the words' trigram candidates, counting at most
    // kFirstPageSortedCandidates + 1; none when no word has trigrams or the indexes are off.
    static std::optional<db::SqlTerm> firstPageCandidatesCount(const QStringList& words);
    // The first page itself, on a connection (inside the caller's read transaction); the bound on
    // the candidates worth sorting may be given.
    static QList<Product> firstPage(db::Db& db, const QString& orgId, const QStringList& words, qint64 limit,
                                    qint64 sortedCandidates = kFirstPageSortedCandidates);
    // Every product gone, with its trigram entries and counts of search pieces, inside the caller's
    // transaction (a wipe of the terminal's data).
    static void deleteAll(db::Db& db);
    // How many rows searchPaged pages through.
    QCoro::Task<qint64> searchCount(QString orgId, QString query);
    // searchPaged with the brand names and pack components of its rows, from one read of the last
    // committed state (no count: the catalogue shows its rows before the count is known). A limit
    // of 0 or less reads every match.
    QCoro::Task<ProductSearchPage> searchPage(QString orgId, QString query, qint64 limit, qint64 offset);
    // Active products of the organisation by name.
    QCoro::Task<QList<Product>> listByOrg(QString orgId);
    // The row with this id, of any organisation, active or not.
    QCoro::Task<std::optional<Product>> findById(QString id);
    // Rows whose id is in the list, active or not, in no defined order; no ids makes no query.
    QCoro::Task<QList<Product>> findByIds(QStringList ids);
    // Active row of the organisation with exactly this code (case-sensitive, untrimmed).
    QCoro::Task<std::optional<Product>> findBySkuInOrg(QString orgId, QString sku);
    QCoro::Task<std::optional<Product>> findByBarcodeInOrg(QString orgId, QString barcode);
    QCoro::Task<std::optional<Product>> findByScalePluInOrg(QString orgId, QString scalePlu);
    // Active pinned products of the organisation by search_name.
    QCoro::Task<QList<Product>> pinnedByOrg(QString orgId);
    // One record per root of the active products' category paths, by folded name.
    QCoro::Task<QList<RootCategory>> rootCategories(QString orgId);
    // Active products whose category path has exactly this root, by search_name.
    QCoro::Task<QList<Product>> byRootCategory(QString orgId, QString root);
    // The first segment of a path split at " / ", trimmed; none for no path or an empty segment.
    static std::optional<QString> rootOfPath(const std::optional<QString>& path);
    // Product id -> stock_unit of every product not counted in "unit" (all organisations).
    QCoro::Task<QHash<QString, QString>> weighedStockUnits();
    // Rows of the organisation, inactive ones included.
    QCoro::Task<qint64> countByOrg(QString orgId);

    // ---- writes and pack compositions ----------------------------------------------------------
    // Inserts or updates each row by id, with both search columns computed, in one transaction.
    QCoro::Task<void> upsertAll(QList<ProductsCompanion> rows);
    // Every piece of the source as upsertAll writes rows, each row's pack components kept in step
    // (a pack gets exactly its given components, a row that is no longer a pack loses its own; a
    // row without the pack flag keeps them), all in one transaction: a failed check or a failing
    // source stores nothing. Used for large pulls, which make pieces while earlier ones are written.
    QCoro::Task<void> upsertBatchWithPacks(std::shared_ptr<ProductBatchSource> source);
    // Deletes the product row; its pack component rows stay.
    QCoro::Task<void> deleteById(QString id);
    // Deletes the pack's component rows and inserts the given ones, in one transaction.
    QCoro::Task<void> replacePackItems(QString packProductId, QList<ProductPackItemsCompanion> items);
    QCoro::Task<QList<ProductPackItem>> packItemsFor(QString packProductId);
    // No ids makes no query.
    QCoro::Task<QList<ProductPackItem>> packItemsForAll(QStringList packProductIds);
    // Active products that list the product as a component.
    QCoro::Task<QList<Product>> packsContaining(QString productId);
    // Recomputes search_name and search_text of every row.
    QCoro::Task<void> refreshSearchColumns();

    // Worker-side form of refreshSearchColumns, for the schema upgrade (joins its transaction).
    static void refreshSearchColumns(db::Db& db);

private:
    // The two price columns of a joined row from column `first` on; none when the row has no entry.
    static std::optional<ListPrice> listPriceAt(sqlite3_stmt* st, int first);
    static QHash<QString, QString> _brandNames(db::Db& db, const QSet<QString>& brandIds);
    static ProductsCompanion _withSearch(const ProductsCompanion& row, const QHash<QString, QString>& brandNames);
    static std::vector<db::Cond> _matchesAll(const QStringList& words);
    static std::vector<db::Order> _order(const QStringList& words);
    static QList<RootCategory> rootsOf(const QStringList& paths);
    static std::vector<db::Cond> searchFilter(const QString& orgId, const QStringList& words);

    AppDatabase& m_db;
};

}  // namespace palvenor

/*
 * Exercises the products dao end to end: writes that derive the folded search columns, word
 * searches in several forms, code lookups, categories and packs. Fixtures build on one another:
 * the base one opens a database and seeds it from short P rows, the search ones add data chosen so
 * that a wrong condition or order shows in the ids. Fast paths are checked against slower
 * independent answers, such as one plain SQL statement or pieces counted by hand. StatementLog
 * records the SQL that connections run, for tests about which tables are read rather than what is
 * found. It must be installed before those connections open.
 */
#include "database/app_database.h"
#include "database/daos/brands_dao.h"
#include "database/daos/products_dao.h"
#include "database/like_search.h"
#include "database/search_pieces.h"
#include "core/utils/search_text.h"
#include "support/run_task.h"
#include "support/test_env.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <gtest/gtest.h>
#include <functional>
#include <utility>
#include <map>
#include <sqlite3.h>

namespace palvenor {
namespace {

using namespace palvenor::db;
using test::runTask;

// Day d of one fixed month, so stored times can be compared and do not depend on when the test
// runs.
QDateTime productsAt(int d) { return QDateTime(QDate(2026, 3, d), QTime(10, 0), Qt::LocalTime); }

// What the writers give: every column but the two search columns.
struct P {
    QString id;
    QString name;
    QString org = QStringLiteral("org-1");
    // Empty stands for "SKU-" plus the id. SKUs are unique within an organisation, so rows written
    // without one do not clash, and their search text contains "sku-" and the id.
    QString sku = {};
    // A null here is written as null and clears a stored barcode; leaving a column untouched needs
    // an absent value, which companion() does not produce.
    std::optional<QString> barcode = std::nullopt;
    std::optional<QString> brandId = std::nullopt;
    std::optional<QString> categoryPath = std::nullopt;
    bool active = true;
    bool pinned = false;
    QString stockUnit = QStringLiteral("unit");
    std::optional<QString> scalePlu = std::nullopt;
    qint64 price = 1000;

    // The two search columns are left out because the dao computes them on writing. The net price
    // is an integer division: the default price of 1000 gives 840.
    ProductsCompanion companion() const {
        return {.id = id,
                .orgId = org,
                .sku = sku.isEmpty() ? QStringLiteral("SKU-") + id : sku,
                .name = name,
                .barcode = barcode,
                .brandId = brandId,
                .unitPriceCents = price,
                .netPriceCents = price * 100 / 119,
                .costCents = qint64(500),
                .taxRatePct = 19.0,
                .isTaxExempt = false,
                .isPack = false,
                .saleType = QStringLiteral("unit"),
                .priceUnit = QStringLiteral("unit"),
                .stockUnit = stockUnit,
                .saleUnit = QStringLiteral("unit"),
                .scalePlu = scalePlu,
                .isPinned = pinned,
                .minSaleQty = std::nullopt,
                .categoryId = std::nullopt,
                .categoryName = std::nullopt,
                .categoryPath = categoryPath,
                .categorySlug = std::nullopt,
                .imagePath = std::nullopt,
                .active = active,
                .createdAt = productsAt(1),
                .updatedAt = productsAt(2)};
    }
};

ProductPackItemsCompanion item(const QString& pack, const QString& component, double qty) {
    return {.packProductId = pack, .componentProductId = component, .quantity = qty};
}

// Keeps the order of the rows, so comparing its result with a list also checks the sorting.
QStringList idsOf(const QList<Product>& rows) {
    QStringList out;
    for (const auto& p : rows) out.append(p.id);
    return out;
}

// For results whose order is not part of what a test checks.
QStringList sortedIdsOf(const QList<Product>& rows) {
    QStringList out = idsOf(rows);
    out.sort();
    return out;
}

class ProductsDaoTest : public ::testing::Test {
protected:
    test::TempRoot root;
    // Declared after root and before dao: the path comes from root, and the reference in dao is
    // taken from the open database.
    AppDatabase db{root.file("products.sqlite")};
    ProductsDao& dao = db.dao<ProductsDao>();

    void seed(const QList<P>& rows) {
        QList<ProductsCompanion> cs;
        for (const auto& p : rows) cs.append(p.companion());
        runTask(dao.upsertAll(cs));
    }
    // Meant for ids known to be stored; tests that expect no row use findById, which returns an
    // optional.
    Product stored(const QString& id) { return stored(db, id); }
    // Takes the database as an argument for tests that open a file of their own beside the
    // fixture's.
    Product stored(AppDatabase& file, const QString& id) {
        return runTask(file.selectOne(productsTable(), Query{.where = {eq("id", id)}}));
    }
    // The brand goes to org-1. It has to be written before the products that use it, as their
    // search text takes the brand name when they are written.
    void addBrand(const QString& id, const QString& name) {
        runTask(db.dao<BrandsDao>().upsertAll(
            {{.id = id, .orgId = QStringLiteral("org-1"), .name = name, .imagePath = std::nullopt, .active = true,
              .updatedAt = productsAt(1)}}));
    }
};

// ---- search columns and writes ----------------------------------------------------------------

TEST_F(ProductsDaoTest, UpsertAllFillsBothSearchColumnsWithTheBrandOfTheTimeOfWriting) {
    addBrand("br-1", QStringLiteral("Ñandú"));
    seed({{.id = "p1", .name = QStringLiteral("Té Verde"), .sku = "A-1", .barcode = "780",
           .categoryPath = QStringLiteral("Bebidas / Gaseosas")},
          {.id = "p2", .name = QStringLiteral("Té Verde"), .sku = "A-2", .barcode = "781", .brandId = "br-1",
           .categoryPath = QStringLiteral("Bebidas / Gaseosas")},
          {.id = "p3", .name = QStringLiteral("Pan AMASADO"), .brandId = "br-missing"}});

    // Folding drops accents and lowers case: "Té Verde" becomes "te verde".
    EXPECT_EQ(stored("p1").searchName, QStringLiteral("te verde"));
    // The search text joins folded name, brand, SKU, barcode and category path with single blanks
    // and skips the parts that are missing. Here there is no brand; p2 below has "nandu" between
    // the name and the SKU.
    EXPECT_EQ(stored("p1").searchText, QStringLiteral("te verde a-1 780 bebidas / gaseosas"));
    EXPECT_EQ(stored("p2").searchText, QStringLiteral("te verde nandu a-2 781 bebidas / gaseosas"));
    // A brand id without a local row leaves the brand out, until the product is written again.
    EXPECT_EQ(stored("p3").searchText, QStringLiteral("pan amasado sku-p3"));
    addBrand("br-missing", QStringLiteral("Castaño"));
    // Storing the brand does not reach back into products already written, so the text is still
    // the one without it.
    EXPECT_EQ(stored("p3").searchText, QStringLiteral("pan amasado sku-p3"));
    // The same row written again now finds its brand, and "castano" appears after the name.
    seed({{.id = "p3", .name = QStringLiteral("Pan AMASADO"), .brandId = "br-missing"}});
    EXPECT_EQ(stored("p3").searchText, QStringLiteral("pan amasado castano sku-p3"));
}

TEST_F(ProductsDaoTest, ARowWithOnlyTheRequiredColumnsTakesTheDefaults) {
    // Columns not named here stay absent in the companion, so the table's defaults apply instead
    // of a null.
    runTask(dao.upsertAll({{.id = QStringLiteral("p1"), .orgId = QStringLiteral("org-1"), .sku = QStringLiteral("S"),
                            .name = QStringLiteral("Ñoquis"), .unitPriceCents = qint64(990), .createdAt = productsAt(1),
                            .updatedAt = productsAt(1)}}));
    const Product p = stored("p1");
    EXPECT_EQ(p.netPriceCents, 0);
    EXPECT_EQ(p.taxRatePct, 19.0);
    EXPECT_FALSE(p.isPack || p.isPinned || p.isTaxExempt);
    EXPECT_EQ(p.saleUnit, QStringLiteral("unit"));
    EXPECT_TRUE(p.active);
    EXPECT_EQ(p.searchName, QStringLiteral("noquis"));
    // Name and SKU alone, both folded; the missing barcode, brand and category leave no extra
    // blanks.
    EXPECT_EQ(p.searchText, QStringLiteral("noquis s"));
}

TEST_F(ProductsDaoTest, UpsertingAnExistingIdReplacesItsColumnsAndRecomputesTheSearchColumns) {
    seed({{.id = "p1", .name = QStringLiteral("Leche"), .sku = "L1", .barcode = "111"}});
    // The barcode is given as null, not left absent, so the stored "111" has to disappear from the
    // column and from the search text.
    seed({{.id = "p1", .name = QStringLiteral("Leche Descremada"), .sku = "L2", .barcode = std::nullopt, .price = 1500},
          // Two rows with one id in one call: the second updates what the first inserted.
          {.id = "p2", .name = QStringLiteral("Queso"), .sku = "Q1"},
          {.id = "p2", .name = QStringLiteral("Queso Mantecoso"), .sku = "Q1"}});
    const Product p1 = stored("p1");
    EXPECT_EQ(p1.name, QStringLiteral("Leche Descremada"));
    EXPECT_EQ(p1.barcode, std::nullopt);
    EXPECT_EQ(p1.unitPriceCents, 1500);
    EXPECT_EQ(p1.searchText, QStringLiteral("leche descremada l2"));
    EXPECT_EQ(stored("p2").searchName, QStringLiteral("queso mantecoso"));
    // p1 and p2: neither the repeated write of p1 nor the double p2 added a row.
    EXPECT_EQ(runTask(dao.countByOrg("org-1")), 2);
}

TEST_F(ProductsDaoTest, AFailingRowRollsBackTheWholeCall) {
    seed({{.id = "p1", .name = "Uno", .sku = "S1", .barcode = "B1"}});

    // SKU, then barcode, of another product of the same organisation.
    for (const auto& clash : {P{.id = "p9", .name = "Otro", .sku = "S1"}, P{.id = "p9", .name = "Otro", .barcode = "B1"}}) {
        // EXPECT_THROW checks the type alone, so the exception is caught by hand to look at its
        // SQLite code as well. FAIL() covers the case where nothing is thrown.
        try {
            // The valid p2 goes first, so it has been accepted by the time the second row clashes.
            // In the second round the SKU of p9 defaults to "SKU-p9", which leaves the barcode as
            // the sole clash.
            seed({{.id = "p2", .name = "Dos"}, clash});
            FAIL() << "expected a unique-constraint error";
        } catch (const DatabaseError& e) {
            EXPECT_EQ(e.code(), SQLITE_CONSTRAINT) << e.what();
        }
        EXPECT_EQ(runTask(dao.findById("p2")), std::nullopt);
    }
    // The same codes in another organisation are fine.
    seed({{.id = "p3", .name = "Tres", .org = "org-2", .sku = "S1", .barcode = "B1"}});

    auto incomplete = P{.id = "p4", .name = "Cuatro"}.companion();
    // A required column without a value raises InvalidDataError, unlike the unique clashes above,
    // which come from SQLite as DatabaseError.
    incomplete.unitPriceCents = Value<qint64>::absent();
    EXPECT_THROW(runTask(dao.upsertAll({P{.id = "p5", .name = "Cinco"}.companion(), incomplete})), InvalidDataError);
    // p5 was complete and stood before the bad row, and is not stored either.
    EXPECT_EQ(runTask(dao.findById("p5")), std::nullopt);
}

TEST_F(ProductsDaoTest, ALargeBatchFailsWholeWhereverItsBadRowSits) {
    QList<ProductsCompanion> rows;
    // Enough rows that the bad ones below sit deep inside the batch, with thousands of valid rows
    // before them.
    for (int i = 0; i < 7000; ++i) rows.append(P{.id = QStringLiteral("p%1").arg(i), .name = QStringLiteral("Producto %1").arg(i)}.companion());

    auto incomplete = rows;
    incomplete[6500].createdAt = Value<QDateTime>::absent();
    EXPECT_THROW(runTask(dao.upsertAll(incomplete)), InvalidDataError);
    auto clash = rows;
    // Row 10 has the default code "SKU-p10", so row 5000 now repeats it within the same batch.
    clash[5000].sku = QStringLiteral("SKU-p10");
    EXPECT_THROW(runTask(dao.upsertAll(clash)), DatabaseError);
    // Both failed calls must leave nothing behind, whether the row was refused for a missing value
    // or by the unique index.
    EXPECT_EQ(runTask(dao.countByOrg("org-1")), 0);

    // Rows of different column sets in one batch.
    rows[3000].imagePath = Value<QString>::absent();
    // Absent here and given in the neighbouring rows, so one prepared column list cannot serve the
    // whole batch. The row must end with the default, which is checked last.
    rows[3001].isPinned = Value<bool>::absent();
    runTask(dao.upsertAll(rows));
    EXPECT_EQ(runTask(dao.countByOrg("org-1")), 7000);
    EXPECT_EQ(stored("p6999").searchText, QStringLiteral("producto 6999 sku-p6999"));
    EXPECT_FALSE(stored("p3001").isPinned);
}

TEST_F(ProductsDaoTest, WritesWakeTheLiveQueriesOfTheProductsTable) {
    auto live = db.watch(productsTable(), Query{.where = {eq("org_id", "org-1")}});
    // The first result has to be in before the write; otherwise the later size check could read an
    // empty optional.
    ASSERT_TRUE(test::waitUntil([&] { return live->value().has_value(); }));
    seed({{.id = "p1", .name = "Uno"}});
    ASSERT_TRUE(test::waitUntil([&] { return live->value()->size() == 1; }));
    // A refresh between the writes must not stop the query from noticing the delete that follows.
    runTask(dao.refreshSearchColumns());
    runTask(dao.deleteById("p1"));
    EXPECT_TRUE(test::waitUntil([&] { return live->value()->isEmpty(); }));
}

TEST_F(ProductsDaoTest, EmptyCallsTouchNoTable) {
    runTask(dao.countByOrg("org-1"));  // the file is created first
    // Delivers announcements still queued from creating the file, before the counter is connected.
    QCoreApplication::processEvents();
    int announced = 0;
    QObject::connect(&db, &AppDatabase::tablesChanged, [&] { ++announced; });
    runTask(dao.upsertAll({}));
    runTask(dao.refreshSearchColumns());  // empty table: no update
    EXPECT_TRUE(runTask(dao.findByIds({})).isEmpty());
    EXPECT_TRUE(runTask(dao.packItemsForAll({})).isEmpty());
    // One more read and another round of events give a late announcement the chance to be counted
    // before the check.
    runTask(dao.countByOrg("org-1"));
    QCoreApplication::processEvents();
    EXPECT_EQ(announced, 0);
}

TEST_F(ProductsDaoTest, RefreshSearchColumnsRestoresOnlyTheSearchColumns) {
    addBrand("br-1", QStringLiteral("Soprole"));
    // The rows lie in two organisations, since the refresh takes no organisation and has to cover
    // both.
    seed({{.id = "p1", .name = QStringLiteral("Yogur Batido"), .sku = "Y1", .brandId = "br-1"},
          {.id = "p2", .name = QStringLiteral("Maní"), .org = "org-2", .barcode = "7801"}});
    const Product p1 = stored("p1"), p2 = stored("p2");
    // Plain SQL goes past the dao, so both columns really hold wrong texts when the refresh
    // starts. The last argument names the table that changed.
    runTask(db.execute("UPDATE products SET search_name = 'x', search_text = 'x'", {}, {"products"}));
    runTask(dao.refreshSearchColumns());
    // Whole rows are compared, so a refresh that altered another column, such as the update time,
    // would fail here.
    EXPECT_EQ(stored("p1"), p1);
    EXPECT_EQ(stored("p2"), p2);
    EXPECT_EQ(p1.searchText, QStringLiteral("yogur batido soprole y1"));
}

// ---- word search ------------------------------------------------------------------------------

class ProductSearchTest : public ProductsDaoTest {
protected:
    // The rows place "café" in a name, a brand, a category and a SKU, and also in an inactive row
    // and another organisation that must stay out. The pairs pct/mil and under/axb tell a literal
    // % or _ from a wildcard: taken as wildcards, "100%" would also find "Leche 1000" and "a_b"
    // would also find "Jugo AXB".
    void SetUp() override {
        addBrand("br-caf", QStringLiteral("Cafetal"));
        seed({{.id = "molido", .name = QStringLiteral("Café Molido")},
              {.id = "grano", .name = QStringLiteral("café en grano")},
              {.id = "azucar", .name = QStringLiteral("Azúcar Rubia"), .brandId = "br-caf"},
              {.id = "te", .name = QStringLiteral("Té Negro"), .categoryPath = QStringLiteral("Bebidas / Café")},
              {.id = "sku", .name = QStringLiteral("Arroz"), .sku = QStringLiteral("CAFE-9")},
              {.id = "viejo", .name = QStringLiteral("Café Viejo"), .active = false},
              {.id = "otro", .name = QStringLiteral("Café Otro"), .org = "org-2"},
              {.id = "pct", .name = QStringLiteral("Leche 100% Natural")},
              {.id = "mil", .name = QStringLiteral("Leche 1000 Natural")},
              {.id = "under", .name = QStringLiteral("Jugo A_B")},
              {.id = "axb", .name = QStringLiteral("Jugo AXB")}});
    }
};

// For "cafe", molido and grano hold the word in their names and come first. The other three follow
// by name: Arroz, Azúcar Rubia, Té Negro.
TEST_F(ProductSearchTest, NameMatchesComeFirstThenTheRestEachByName) {
    const struct {
        const char* query;
        QStringList expected;
    } cases[] = {
        // Name matches by byte order ("C" before "c"), then brand, SKU and category matches by name.
        {"cafe", {"molido", "grano", "sku", "azucar", "te"}},
        {"  CAFÉ ", {"molido", "grano", "sku", "azucar", "te"}},
        {"molido cafe", {"molido"}},
        {"cafe zzz", {}},
        // Words in the name and elsewhere: only a name holding every word ranks first.
        {"negro cafe", {"te"}},
        // Wildcards typed by the user match only themselves.
        {"100%", {"pct"}},
        {"%", {"pct"}},
        {"a_b", {"under"}},
        {"_", {"under"}},
    };
    for (const auto& c : cases) {
        // The table holds UTF-8 bytes, so accented queries have to be decoded before they are
        // folded.
        const QString q = QString::fromUtf8(c.query);
        // Four ways of asking the same question; the limit of 100 is above the number of rows, so
        // the paged forms must return the whole result too.
        EXPECT_EQ(idsOf(runTask(dao.search("org-1", q))), c.expected) << c.query;
        EXPECT_EQ(idsOf(runTask(dao.searchPaged("org-1", q, 100, 0))), c.expected) << c.query;
        EXPECT_EQ(idsOf(runTask(dao.searchPage("org-1", q, 100, 0)).rows), c.expected) << c.query;
        EXPECT_EQ(runTask(dao.searchCount("org-1", q)), c.expected.size()) << c.query;
    }
    // The page carries the names of its rows' brands (and nothing for rows without one).
    EXPECT_EQ(runTask(dao.searchPage("org-1", "cafe", 100, 0)).brandNames,
              (QHash<QString, QString>{{QStringLiteral("br-caf"), QStringLiteral("Cafetal")}}));
    EXPECT_TRUE(runTask(dao.searchPage("org-1", "molido", 100, 0)).brandNames.isEmpty());
}

TEST_F(ProductSearchTest, AQueryWithoutWordsListsTheActiveProductsByName) {
    // Bytes: "X" (0x58) sorts before "_" (0x5F), upper case before lower case.
    const QStringList byName{"sku", "azucar", "molido", "axb", "under", "pct", "mil", "te", "grano"};
    EXPECT_EQ(idsOf(runTask(dao.search("org-1", "   "))), byName);
    EXPECT_EQ(idsOf(runTask(dao.listByOrg("org-1"))), byName);
    EXPECT_EQ(runTask(dao.searchCount("org-1", "")), byName.size());
    // The arguments are limit, then offset: three rows after skipping three are axb, under and
    // pct.
    EXPECT_EQ(idsOf(runTask(dao.searchPaged("org-1", "", 3, 3))), byName.mid(3, 3));
}

TEST_F(ProductSearchTest, PagesCoverTheSearchExactlyOnce) {
    QStringList paged;
    // Five hits in pages of two, at offsets 0, 2 and 4, fill the pages with 2, 2 and 1 rows.
    for (int page = 1; page <= 3; ++page) paged += idsOf(runTask(dao.searchPaged("org-1", "cafe", 2, 2 * (page - 1))));
    EXPECT_EQ(paged, idsOf(runTask(dao.search("org-1", "cafe"))));
    // An offset past the end gives an empty page, not an error.
    EXPECT_TRUE(runTask(dao.searchPaged("org-1", "cafe", 2, 50)).isEmpty());
}

// Without a last sort key that tells equal names apart, a row could show up on two pages and
// another on none.
TEST_F(ProductsDaoTest, EqualNamesKeepOneOrderFromPageToPage) {
    // Written in this order: the pages follow it among equal names, with or without words.
    const QStringList written{"p4", "p1", "p5", "p2", "p3"};
    QList<P> rows;
    for (const QString& id : written) rows.append({.id = id, .name = QStringLiteral("Pan Amasado")});
    seed(rows);
    for (const char* query : {"", "pan"}) {
        QStringList paged;
        // Five rows in pages of two; any change of order between the calls would make the joined
        // pages differ from the written order.
        for (int page = 0; page < 3; ++page) paged += idsOf(runTask(dao.searchPage("org-1", query, 2, 2 * page)).rows);
        EXPECT_EQ(paged, written) << query;
    }
}

// ---- the till's first screenful ---------------------------------------------------------------

class FirstScreenfulTest : public ProductsDaoTest {
protected:
    // Well above the page of 24 used in the tests, so the common word fills a page many times
    // over.
    static constexpr int kCommon = 300;

    void SetUp() override {
        addBrand("br-kit", QStringLiteral("Kitchen"));
        QList<P> rows;
        for (int i = 0; i < kCommon; ++i) {
            // "vela" in every name; "kit" only in the SKUs. Names repeat, so the order among equal
            // names shows; ids are written out of name order.
            const int n = (i * 7919) % kCommon;
            // The factor has no common divisor with 300, so n takes each value from 0 to 299 once,
            // in mixed order. For i = 1, n is 119: id v00119, name "Vela 119", SKU "KIT-181".
            rows.append({.id = QStringLiteral("v%1").arg(n, 5, 10, QLatin1Char('0')),
                         .name = QStringLiteral("Vela %1").arg(n % 900),
                         .sku = QStringLiteral("KIT-%1").arg(kCommon - n)});
        }
        rows.append({.id = "molido", .name = QStringLiteral("Café Molido")});
        rows.append({.id = "grano", .name = QStringLiteral("café en grano"), .barcode = QStringLiteral("7801")});
        // The brand Kitchen puts "kit" into this row's search text, as a hit that comes neither
        // from the name nor from the SKU.
        rows.append({.id = "azucar", .name = QStringLiteral("Azúcar Rubia"), .brandId = "br-kit"});
        rows.append({.id = "te", .name = QStringLiteral("Té Negro"), .categoryPath = QStringLiteral("Bebidas / Café")});
        rows.append({.id = "sku", .name = QStringLiteral("Arroz"), .sku = QStringLiteral("CAFE-9")});
        // Equal names, written in the reverse order of their search texts.
        rows.append({.id = "twin-b", .name = QStringLiteral("Pan Amasado"), .sku = QStringLiteral("PB")});
        // Its search text ends in "pa" and that of twin-b in "pb", so the text places it first
        // although it was written second.
        rows.append({.id = "twin-a", .name = QStringLiteral("Pan Amasado"), .sku = QStringLiteral("PA")});
        rows.append({.id = "under", .name = QStringLiteral("Jugo A_B")});
        rows.append({.id = "viejo", .name = QStringLiteral("Café Viejo"), .active = false});
        // Not visible to searches in org-1, though its name still goes into the counts of short
        // pieces.
        rows.append({.id = "otro", .name = QStringLiteral("Vela Otra"), .org = "org-2"});
        seed(rows);
    }

    // The whole search in the list's order as one statement, cut at the limit.
    QStringList sortedOnce(const QString& text, qint64 limit) {
        QString where = QStringLiteral("org_id = 'org-1' AND active = 1");
        QString inName = QStringLiteral("1 = 1");  // a bare 1 would name the first column
        QList<SqlValue> args;
        // Kept apart from args because the placeholders of the ORDER BY come after those of the
        // WHERE; joining them word by word would bind the wrong values.
        QList<SqlValue> nameArgs;
        for (const QString& w : searchWords(text)) {
            where += QStringLiteral(" AND search_text LIKE ? ESCAPE '\\'");
            args.append(containsPattern(w));
            // The joined condition yields 1 or 0, so sorting it downwards puts the rows whose name
            // holds all the words first.
            inName += QStringLiteral(" AND search_name LIKE ? ESCAPE '\\'");
            nameArgs.append(containsPattern(w));
        }
        QStringList ids;
        for (const SqlRow& r : runTask(db.query(
                 QStringLiteral("SELECT id FROM products WHERE %1 ORDER BY (%2) DESC, search_name, search_text, rowid LIMIT ?")
                     .arg(where, inName),
                 args + nameArgs + QList<SqlValue>{limit}))) {
            ids.append(r.text(u"id"));
        }
        return ids;
    }

    QStringList planOf(ProductsDao::FirstPageStep step, const QString& text, qint64 limit) {
        QList<SqlValue> args;
        const Query q = ProductsDao::firstPageQuery(step, "org-1", searchWords(text), limit);
        // clauses() fills args while it builds the text, so this has to happen before the query is
        // run. The statement is then explained, not executed.
        const QString sql = QStringLiteral("EXPLAIN QUERY PLAN SELECT * FROM \"products\"") + q.clauses(args);
        QStringList details;
        for (const SqlRow& r : runTask(db.query(sql, args))) details.append(r.text(u"detail"));
        return details;
    }
};

TEST_F(FirstScreenfulTest, IsTheSearchInTheListsOrderForEveryKindOfText) {
    const char* texts[] = {
        "v", "ve",          // one and two letters: almost every name
        "vela", "VELA 1",   // a common word in the name, with a second word
        "kit",              // a common word only in the SKUs (and one brand), in no name
        "cafe", "negro cafe",  // a rare word: in names, in a SKU, a category; words in name and category
        "780", "78", "7",   // the start of a barcode, shorter than a trigram
        "pan", "a_b", "_",  // equal names; a typed wildcard matches only itself
        "zzz", "zq", "",    // no hits, with and without trigrams; no words
        // One or two characters: in names only, in codes only (and a brand), in both, in neither;
        // accents and ñ typed are folded as the stored texts are; uppercase as lowercase.
        "mo", "gr", "ki", "KI", "k", "ca", "c", "qx", "ñ", "É", "ú", "az",
        "vi",               // only in an inactive row's name
        "ot", "ot vela",    // only in another organisation's name
        "ve 7", "ki ve", "78 zq", "cafe ki", "cafe mo",  // short words beside others
    };
    for (const char* t : texts) {
        const QString text = QString::fromUtf8(t);
        // A page of one row, a usual page, and 350 rows, which is more than the 308 active
        // products of org-1 and so returns the full result.
        for (const qint64 limit : {qint64(1), qint64(24), qint64(kCommon + 50)}) {
            const QStringList expected = sortedOnce(text, limit);
            EXPECT_EQ(idsOf(runTask(dao.searchFirstByFoldedName("org-1", text, limit))), expected)
                << t << " limit " << limit;
            // Whichever way the page is read: candidates sorted, or walks of the search index.
            for (const qint64 sortedCandidates : {qint64(0), qint64(1'000'000)}) {
                const QStringList words = searchWords(text);
                // The lambda refers to locals, which works because runTask waits for the result
                // before the loop goes on.
                EXPECT_EQ(idsOf(runTask(db.read([&](Db& d) {
                              return ProductsDao::firstPage(d, "org-1", words, limit, sortedCandidates);
                          }))),
                          expected)
                    << t << " limit " << limit << " sorting at most " << sortedCandidates;
            }
        }
    }
    // Written as twin-b, twin-a: the search text decides between equal names before the order of
    // writing does.
    EXPECT_EQ(idsOf(runTask(dao.searchFirstByFoldedName("org-1", "pan", 24))), (QStringList{"twin-a", "twin-b"}));
}

TEST_F(FirstScreenfulTest, TheWalksReadTheSearchIndexInItsOrderWithoutSortingTheMatches) {
    using Step = ProductsDao::FirstPageStep;
    for (const char* t : {"", "l", "ve", "vela", "kit", "negro cafe", "zq"}) {
        for (const Step step : {Step::InName, Step::Elsewhere}) {
            const QStringList plan = planOf(step, QString::fromUtf8(t), 24);
            // SQLite reports a separate sort as a further plan row, so exactly one row means that
            // the index already delivers the order.
            EXPECT_EQ(plan.size(), 1) << t << ": " << plan.join(" | ").toStdString();
            // The index is entered by organisation alone, and the words are checked along the
            // walk. value(0) gives an empty text if there is no plan row, so the check fails
            // instead of reading past the end.
            EXPECT_TRUE(plan.value(0).startsWith("SEARCH products USING INDEX idx_products_org_search (org_id=?)"))
                << t << ": " << plan.join(" | ").toStdString();
        }
    }
    // A rare word sorts only its few trigram candidates.
    const QString candidates = planOf(Step::Candidates, "cafe", 24).join(" | ");
    // The candidates must come from the trigram index, not from a walk over the organisation's
    // rows.
    EXPECT_TRUE(candidates.contains("products_fts")) << candidates.toStdString();
}

// Takes the statements of the connections opened while it is installed.
class StatementLog : public StatementObserver {
public:
    StatementLog() { Db::observeStatements(this); }
    // Unregisters before the members go away, so no later statement is reported to a destroyed
    // object.
    ~StatementLog() override { Db::observeStatements(nullptr); }
    bool taking() const override { return true; }
    void seen(const SeenStatement& s) override {
        // The lock lets seen() and take() run on different threads.
        const QMutexLocker lock(&m_mutex);
        m_seen.append(s);
    }
    // The statements seen since the last call.
    QList<SeenStatement> take() {
        const QMutexLocker lock(&m_mutex);
        // Hands over the list and leaves an empty one in a single step under the lock, so a
        // statement arriving meanwhile lands in the next call's list.
        return std::exchange(m_seen, {});
    }

private:
    QMutex m_mutex;
    QList<SeenStatement> m_seen;
};

// Checks the work done, not just the result: which steps the first page goes through for a given
// text. A text whose pieces occur in no product should stop after the counts.
TEST_F(FirstScreenfulTest, AShortTextNoNameOrNoTextHoldsWalksNoRowsItCannotFind) {
    using Step = ProductsDao::FirstPageStep;
    StatementLog log;
    // The first-screenful connection opens now, watched.
    const auto what = [&](const QString& text) {
        const QStringList words = searchWords(text);
        QStringList steps;
        for (const SeenStatement& seen : log.take()) {
            // Statements of other connections, such as those of sortedOnce, do not belong to the
            // first page.
            if (seen.connection != QLatin1String("firstRows")) continue;
            const QByteArray& sql = seen.sql;
            if (sql.contains("\"product_search_pieces\"")) {
                steps.append("pieces");
                continue;
            }
            for (const auto& [step, name] : {std::pair{Step::InName, "in name"}, std::pair{Step::Elsewhere, "elsewhere"},
                                             std::pair{Step::Candidates, "candidates"}}) {
                QList<SqlValue> args;
                // The clauses are built again just as the dao builds them, and a logged statement
                // that ends with them is that step. They hold placeholders, so args is filled but
                // not used.
                const QString clauses = ProductsDao::firstPageQuery(step, "org-1", words, 24).clauses(args);
                if (sql.endsWith(clauses.toUtf8())) steps.append(QString::fromLatin1(name));
            }
        }
        return steps;
    };
    const struct {
        const char* text;
        QStringList steps;  // what the first screenful of 24 reads
        // Empty means that the ids are compared with sortedOnce alone. For "78" the names come
        // first (Vela 178, 278 and 78), then grano by its barcode 7801, and Vela 122, 22 and 222
        // by their SKUs KIT-178, KIT-278 and KIT-78.
        QStringList ids;
    } cases[] = {
        // In no product at all: nothing but the counts.
        {"zq", {"pieces"}, {}},
        {"78 zq", {"pieces"}, {}},
        {"cafe zq", {"pieces"}, {}},
        // In no name: the rows whose name holds it are not looked for.
        {"ki", {"pieces", "elsewhere"}, {}},  // the SKUs and a brand
        {"sk", {"pieces", "elsewhere"}, {}},  // the SKUs written by default
        // In names: both walks as before, the second only when the first leaves room.
        {"mo", {"pieces", "in name", "elsewhere"}, {"molido"}},
        {"78", {"pieces", "in name", "elsewhere"}, {"v00178", "v00278", "v00078", "grano", "v00122", "v00022", "v00222"}},
        {"ve", {"pieces", "in name"}, {}},
        // Only in another organisation's name: counted, so walked, and found in none of ours.
        {"ot", {"pieces", "in name", "elsewhere"}, {}},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        // Drops whatever the previous round logged after its own check, so that the steps read
        // below belong to this search.
        log.take();
        const QStringList ids = idsOf(runTask(dao.searchFirstByFoldedName("org-1", text, 24)));
        EXPECT_EQ(what(text).join(", ").toStdString(), c.steps.join(", ").toStdString()) << c.text;
        // The steps may differ from text to text, but the rows must still be those of the full
        // sort.
        EXPECT_EQ(ids.join(", ").toStdString(), sortedOnce(text, 24).join(", ").toStdString()) << c.text;
        if (!c.ids.isEmpty()) { EXPECT_EQ(ids.join(", ").toStdString(), c.ids.join(", ").toStdString()) << c.text; }
    }
}

TEST_F(FirstScreenfulTest, EverySearchOfATextNoProductHoldsReadsOnlyTheCounts) {
    // Declared before the second database object, so it is in place when that one opens
    // connections and outlives it.
    StatementLog log;
    // The file opened again, so every connection is watched.
    AppDatabase db{root.file("products.sqlite")};
    ProductsDao& dao = db.dao<ProductsDao>();
    // Returns the logged statements that read the products table and empties the log. The closing
    // quote in the pattern keeps products_fts and product_search_pieces from counting.
    const auto productReads = [&] {
        QStringList out;
        for (const SeenStatement& seen : log.take()) {
            if (seen.sql.contains("FROM \"products\"")) out.append(QString::fromUtf8(seen.sql));
        }
        return out;
    };
    const struct {
        const char* what;
        // Brings searches with different results to one number, so the same checks run for rows,
        // pages, counts and joined prices.
        std::function<qsizetype(const QString&)> search;
    } searches[] = {
        {"search", [&](const QString& t) { return runTask(dao.search("org-1", t)).size(); }},
        {"searchPaged", [&](const QString& t) { return runTask(dao.searchPaged("org-1", t, 50, 0)).size(); }},
        {"searchPage", [&](const QString& t) { return runTask(dao.searchPage("org-1", t, 50, 0)).rows.size(); }},
        {"searchCount", [&](const QString& t) { return qsizetype(runTask(dao.searchCount("org-1", t))); }},
        {"with list prices", [&](const QString& t) {
             return runTask(db.read([t](Db& d) {
                        return ProductsDao::searchWithListPrices<QString>(d, "org-1", searchWords(t),
                                                                          [](ProductWithListPrice&& r) { return r.row.id; });
                    })).size();
         }},
    };
    for (const auto& s : searches) {
        // "cafe qx" and "7 zq" pair a piece that occurs with one that does not; a single piece
        // without a product is enough to skip the table.
        for (const char* t : {"zq", "Ñx", "cafe qx", "7 zq"}) {
            // Called for its side effect: it empties the log before the search.
            productReads();
            EXPECT_EQ(s.search(QString::fromUtf8(t)), 0) << s.what << " " << t;
            EXPECT_EQ(productReads().join(" | ").toStdString(), "") << s.what << " " << t;
        }
        // A text some product holds reads them as before.
        productReads();
        // The counterpart: "ki" occurs in the SKUs and in a brand, so the products must be read.
        // Without it, a log that recorded nothing would pass the checks above.
        EXPECT_GT(s.search(QStringLiteral("ki")), 0) << s.what;
        EXPECT_FALSE(productReads().isEmpty()) << s.what;
    }
}

// ---- the counts of short search pieces ----------------------------------------------------------

// The pieces of one stored text counted independently of the program's code: every one or two
// Unicode characters of it, ASCII letters lowered, those with a space left out.
QSet<QString> piecesOfText(const QString& stored) {
    QList<uint> cs;
    // Works on whole code points, so an emoji is one character and not a surrogate pair. ASCII
    // letters alone are lowered, as LIKE folds those and leaves "Ñ" and "ñ" apart.
    for (const uint c : stored.toUcs4()) cs.append(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    QSet<QString> out;
    for (qsizetype i = 0; i < cs.size(); ++i) {
        // Lengths one and two from each start; the bound leaves the last character with its single
        // piece.
        for (qsizetype n = 1; n <= 2 && i + n <= cs.size(); ++n) {
            const QList<uint> piece = cs.mid(i, n);
            // Drops the blank itself and any pair that reaches across two words.
            if (piece.contains(uint(' '))) continue;
            out.insert(QString::fromUcs4(reinterpret_cast<const char32_t*>(piece.constData()), piece.size()));
        }
    }
    return out;
}

// Pieces handed over one by one, as a pull makes them; optionally failing at one piece.
class ListedBatchSource : public ProductBatchSource {
public:
    // The default of -1 matches no position, since m_next starts at 0 and only grows. With failAt
    // 1 the first piece is handed over and the second call throws.
    ListedBatchSource(QList<ProductBatchPiece> pieces, int failAt = -1) : m_pieces(std::move(pieces)), m_failAt(failAt) {}
    // Adds up the product rows of all pieces; pack components are not included.
    qsizetype expectedRows() const override {
        qsizetype n = 0;
        for (const auto& p : m_pieces) n += p.rows.size();
        return n;
    }
    // Hands out the pieces in order and then keeps returning nothing. The position does not go
    // back, so each write needs a new source.
    std::optional<ProductBatchPiece> next() override {
        // Tested before the piece is handed out, so the failure falls between two pieces, when the
        // earlier ones may already be written.
        if (m_next == m_failAt) throw std::runtime_error("piece unreadable");
        if (m_next >= m_pieces.size()) return std::nullopt;
        return m_pieces[m_next++];
    }

private:
    QList<ProductBatchPiece> m_pieces;
    int m_failAt;
    int m_next = 0;
};

// Compares the kept table of piece counts with counts made afresh from the stored rows. Both sides
// become sorted lines of text, so a mismatch shows the piece and its two numbers.
class SearchPiecesTest : public ProductsDaoTest {
protected:
    // "piece name text" for every piece held by some row, from the rows as stored.
    QStringList expected() { return expected(db); }
    QStringList expected(AppDatabase& file) {
        // First the number of rows with the piece in search_name, then in search_text. A lone row
        // with name "te" and text "te 1" gives "te 1 1", but "1 0 1".
        std::map<QString, std::pair<int, int>> counts;
        for (const SqlRow& r : runTask(file.query("SELECT search_name, search_text FROM products"))) {
            // A missing piece starts at 0 and 0 when it is first looked up, so pieces found only
            // in the longer text still get a line.
            for (const QString& p : piecesOfText(r.text(u"search_name"))) ++counts[p].first;
            for (const QString& p : piecesOfText(r.text(u"search_text"))) ++counts[p].second;
        }
        QStringList out;
        for (const auto& [p, n] : counts) out.append(QStringLiteral("%1 %2 %3").arg(p).arg(n.first).arg(n.second));
        out.sort();
        return out;
    }
    QStringList kept() { return kept(db); }
    // Lines with both counts at zero are left out: a piece that no longer occurs may keep its row,
    // and expected() has no line for it.
    QStringList kept(AppDatabase& file) {
        QStringList out;
        for (const SqlRow& r : runTask(file.query("SELECT piece, in_name, in_text FROM product_search_pieces "
                                               "WHERE in_name <> 0 OR in_text <> 0"))) {
            out.append(QStringLiteral("%1 %2 %3").arg(r.text(u"piece")).arg(r.integer(u"in_name")).arg(r.integer(u"in_text")));
        }
        out.sort();
        return out;
    }
    // The name must contain %1 for the number. Ids depend on the number alone, so a second batch
    // over the same range updates the earlier rows.
    QList<P> batch(int from, int n, const QString& name) {
        QList<P> rows;
        for (int i = from; i < from + n; ++i) {
            rows.append({.id = QStringLiteral("b%1").arg(i), .name = name.arg(i), .sku = QStringLiteral("Sk-%1").arg(i),
                         .barcode = QStringLiteral("78%1").arg(i)});
        }
        return rows;
    }
};

// The steps build on one another: each works on the rows the earlier ones left, so their order
// matters. b7 and b8, for instance, must exist before they are changed as SQL.
TEST_F(SearchPiecesTest, EveryWriteKeepsTheCountsOfTheRowsAsStored) {
    // Each step, one way of writing; the counts must equal those of the rows after it.
    const struct {
        const char* what;
        std::function<void()> write;
    } steps[] = {
        {"a small batch",
         [&] {
             // The small rows bring in the difficult characters: accents, an emoji outside the
             // basic plane and a category with slashes.
             seed({{.id = "p1", .name = QStringLiteral("Ñandú Añejo"), .brandId = std::nullopt},
                   {.id = "p2", .name = QStringLiteral("Cerveza 🍺 Lager"), .barcode = QStringLiteral("990")},
                   {.id = "p3", .name = QStringLiteral("Té"), .categoryPath = QStringLiteral("Bebidas / Té")}});
         }},
        {"a large batch of new rows (written by hand)", [&] { seed(batch(0, 300, QStringLiteral("Vela %1"))); }},
        {"a large batch renaming some rows, the rest as they were",
         [&] {
             // The same 300 ids again: 100 get a new name, 43 lose their barcode, and the rest
             // come back with unchanged texts, whose counts must not move.
             QList<P> rows = batch(0, 300, QStringLiteral("Vela %1"));
             for (int i = 0; i < 300; i += 3) rows[i].name = QStringLiteral("Jabón Ñ %1").arg(i);
             for (int i = 1; i < 300; i += 7) rows[i].barcode = std::nullopt;
             seed(rows);
         }},
        {"a small batch renaming a row", [&] { seed({{.id = "p2", .name = QStringLiteral("Cerveza Stout")}}); }},
        {"a row deleted", [&] { runTask(dao.deleteById("p1")); }},
        {"texts written as SQL: uppercase ASCII and letters LIKE does not fold",
         [&] {
             // Plain SQL goes past the dao's folding, so "ÑU KX Zq" is stored as it is. The counts
             // then lower K, X and Z but keep "Ñ".
             runTask(db.execute("UPDATE products SET search_name = 'ÑU KX', search_text = 'ÑU KX Zq' WHERE id = 'p3'", {},
                                {"products"}));
             // Changes the search text alone; the update of b8 after it changes the name alone.
             // The two counts of a piece must be able to move separately.
             runTask(db.execute("UPDATE products SET search_text = search_text || ' QW' WHERE id = 'b7'", {}, {"products"}));
             runTask(db.execute("UPDATE products SET search_name = 'solo nombre' WHERE id = 'b8'", {}, {"products"}));
         }},
        {"rows deleted as SQL", [&] { runTask(db.execute("DELETE FROM products WHERE id GLOB 'b1*'", {}, {"products"})); }},
        {"a row inserted as SQL",
         [&] {
             runTask(db.execute("INSERT INTO products (id, org_id, sku, name, unit_price_cents, created_at, updated_at, "
                                "search_name, search_text) SELECT 'sql', org_id, 'x', 'Yerba', 1, created_at, updated_at, "
                                "'yerba mate', 'yerba mate ÄÖ xy' FROM products LIMIT 1",
                                {}, {"products"}));
         }},
        {"every search column rewritten from the rows", [&] { runTask(dao.refreshSearchColumns()); }},
    };
    for (const auto& step : steps) {
        step.write();
        EXPECT_EQ(kept(), expected()) << step.what;
    }
    // Two empty lists would also be equal, so this makes sure that the steps had something to
    // count.
    EXPECT_FALSE(expected().isEmpty());
    // Counted again from the rows, as an upgraded file is, they come out the same.
    const QStringList before = kept();
    runTask(db.run([](Db& d) {
        // With one of its triggers gone, ensure() has to set things up again and arrive at the
        // same counts as before.
        d.execute("DROP TRIGGER product_search_pieces_ai");
        search_pieces::ensure(d);
    }));
    EXPECT_EQ(kept(), before);
    // Every product gone at once (the wipe): nothing is counted, and every search knows it.
    runTask(db.transaction([](Db& d) { ProductsDao::deleteAll(d); }));
    EXPECT_EQ(kept(), QStringList{});
    // The trigram index has to be emptied too, not just the counts.
    EXPECT_EQ(runTask(db.query("SELECT count(*) AS n FROM products_fts WHERE products_fts MATCH 'vel'")).value(0).integer(u"n"), 0);
    // Two letters are too short for a trigram and are answered through the counts; "vela" in the
    // next check is long enough for the index.
    EXPECT_EQ(runTask(dao.searchCount("org-1", "ve")), 0);
    EXPECT_EQ(runTask(dao.searchCount("org-1", "vela")), 0);
}

// A batch can update index and counts row by row or rebuild them once at its end. The test checks
// that the size of the batch beside the table decides which, and that both ways end in the same
// state.
TEST_F(SearchPiecesTest, ABatchLargeBesideTheTableMakesItsIndexAndCountsOnceAtItsEnd) {
    // Each case on a file of its own: rows stored first, then one batch written as a pull does.
    const struct {
        const char* what;
        int stored;   // rows "Vela i" already in the table
        int from;     // the batch: rows "Jabón Ñ i" from this id on (renames where they exist)
        // With 1000 stored and a batch of 1000 from id 500, ids 500 to 999 are renames and 1000 to
        // 1499 are new.
        int rows;
        // Expected for a batch of 1000 beside 1000 stored rows, but not for 300 beside 3000.
        bool once;    // the index made again and the pieces counted again at the batch's end
        bool twice = false;  // the batch ends with its first row again, renamed
    } cases[] = {
        {"a first pull into an empty table", 0, 0, 3000, true},
        {"a first pull naming one product twice", 0, 0, 600, true, true},
        {"as many rows as the table, half of them new", 1000, 500, 1000, true},
        {"a small batch beside a large table", 3000, 100, 300, false},
    };
    for (const auto& c : cases) {
        StatementLog log;  // the new file's connections open watched
        AppDatabase file{root.file(QStringLiteral("%1.sqlite").arg(c.what))};
        ProductsDao& products = file.dao<ProductsDao>();
        const auto rows = [&](const QList<P>& ps) {
            QList<ProductsCompanion> out;
            for (const P& p : ps) out.append(p.companion());
            return out;
        };
        if (c.stored) runTask(products.upsertAll(rows(batch(0, c.stored, QStringLiteral("Vela %1")))));
        // Forgets the statements that stored the first rows, so the numbers below belong to the
        // batch.
        log.take();
        QList<ProductBatchPiece> pieces(1);
        // One piece holds the whole batch; the source reports its size through expectedRows().
        pieces[0].rows = rows(batch(c.from, c.rows, QStringLiteral("Jabón Ñ %1")));
        // The same id with another name at the very end. The later row must win, in the table as
        // well as in the rebuilt index.
        if (c.twice) pieces[0].rows.append(rows(batch(c.from, 1, QStringLiteral("Cera Ü %1"))));
        runTask(products.upsertBatchWithPacks(std::make_shared<ListedBatchSource>(pieces)));
        int rebuilds = 0;
        int rowEntries = 0;
        for (const SeenStatement& seen : log.take()) {
            // The FTS5 command that makes the whole index again from the table's content.
            if (seen.sql.contains("'rebuild'")) ++rebuilds;
            if (seen.sql.startsWith("INSERT INTO \"products_fts\" (rowid")) ++rowEntries;
        }
        EXPECT_EQ(rebuilds, c.once ? 1 : 0) << c.what;
        // Either no entries row by row, or exactly one for each row of the batch: 300 in the last
        // case.
        EXPECT_EQ(rowEntries, c.once ? 0 : c.rows) << c.what;
        if (c.twice) { EXPECT_EQ(stored(file, QStringLiteral("b%1").arg(c.from)).name, QStringLiteral("Cera Ü %1").arg(c.from)); }
        // Whichever way, the index holds exactly the stored texts, the counts are the rows' own, and
        // every search answers what a plain LIKE over the stored texts answers.
        EXPECT_NO_THROW(runTask(file.execute("INSERT INTO products_fts (products_fts, rank) VALUES ('integrity-check', 1)")))
            << c.what;
        EXPECT_EQ(kept(file), expected(file)) << c.what;
        for (const QString& text : {QStringLiteral("jabon 12"), QStringLiteral("vela 7"), QStringLiteral("ñ 2"),
                                    QStringLiteral("sk-1 jab")}) {
            QStringList like;
            QList<SqlValue> args;
            QString where;
            for (const QString& w : searchWords(text)) {
                where += QStringLiteral(" AND search_text LIKE ?");
                // The words come from the same split and folding as the search, and none of these
                // texts holds a wildcard, so no escape is needed.
                args.append(QStringLiteral("%") + w + QStringLiteral("%"));
            }
            // Needs no condition on organisation or state, because all rows here are active and in
            // org-1.
            for (const SqlRow& r : runTask(file.query(QStringLiteral("SELECT id FROM products WHERE 1") + where, args))) {
                like.append(r.text(u"id"));
            }
            like.sort();
            EXPECT_EQ(sortedIdsOf(runTask(products.search("org-1", text))), like) << c.what << " " << text.toStdString();
        }
        // Ids run from b0 without gaps, so the highest number gives the count: 500 + 1000 makes
        // 1500 in the third case.
        EXPECT_EQ(runTask(products.countByOrg("org-1")), std::max(c.stored, c.from + c.rows)) << c.what;
        file.close();
    }
}

// ---- lookups ----------------------------------------------------------------------------------

TEST_F(ProductsDaoTest, CodeLookupsAreExactActiveAndPerOrganisation) {
    seed({{.id = "p1", .name = "Uno", .sku = "Ab-1", .barcode = "7801", .scalePlu = "21"},
          {.id = "p2", .name = "Dos", .sku = "Ab-2", .barcode = "7802", .active = false, .scalePlu = "22"},
          {.id = "p3", .name = "Tres", .org = "org-2", .sku = "Ab-3", .barcode = "7803"}});
    // Turns a missing row into the text "none", so a failed check prints an id instead of a whole
    // product.
    auto idOf = [](const std::optional<Product>& p) { return p ? p->id : QStringLiteral("none"); };
    EXPECT_EQ(idOf(runTask(dao.findBySkuInOrg("org-1", "Ab-1"))), "p1");
    // Codes are compared exactly: other letter case, and the trailing blank in the next check,
    // both find nothing.
    EXPECT_EQ(idOf(runTask(dao.findBySkuInOrg("org-1", "ab-1"))), "none");
    EXPECT_EQ(idOf(runTask(dao.findBySkuInOrg("org-1", "Ab-1 "))), "none");
    EXPECT_EQ(idOf(runTask(dao.findBySkuInOrg("org-1", "Ab-2"))), "none");  // inactive
    EXPECT_EQ(idOf(runTask(dao.findBySkuInOrg("org-1", "Ab-3"))), "none");  // other organisation
    EXPECT_EQ(idOf(runTask(dao.findByBarcodeInOrg("org-1", "7801"))), "p1");
    EXPECT_EQ(idOf(runTask(dao.findByBarcodeInOrg("org-1", "7802"))), "none");
    EXPECT_EQ(idOf(runTask(dao.findByBarcodeInOrg("org-2", "7803"))), "p3");
    EXPECT_EQ(idOf(runTask(dao.findByScalePluInOrg("org-1", "21"))), "p1");
    EXPECT_EQ(idOf(runTask(dao.findByScalePluInOrg("org-1", "22"))), "none");
    // By id: active or not, any organisation.
    EXPECT_EQ(idOf(runTask(dao.findById("p2"))), "p2");
    EXPECT_EQ(idOf(runTask(dao.findById("nope"))), "none");
}

TEST_F(ProductsDaoTest, FindByIdsReturnsEveryStoredRowOfALongList) {
    QList<P> rows;
    QStringList ids;
    for (int i = 0; i < 1100; ++i) {
        // Rows alternate between two organisations and every third is inactive; lookups by id must
        // return them all the same.
        rows.append({.id = QStringLiteral("p%1").arg(i), .name = QStringLiteral("Producto %1").arg(i),
                     .org = i % 2 ? "org-1" : "org-2", .active = i % 3 != 0});
        ids.append(QStringLiteral("p%1").arg(i));
    }
    seed(rows);
    ids.append("missing");
    // An id already in the list. Neither it nor the unknown one may change the number of rows
    // found.
    ids.append("p5");
    const auto found = runTask(dao.findByIds(ids));
    EXPECT_EQ(found.size(), 1100);
    const QStringList foundIds = idsOf(found);
    // The size alone could hide a row returned twice in place of another, so the distinct ids are
    // counted as well.
    EXPECT_EQ(QSet<QString>(foundIds.begin(), foundIds.end()).size(), 1100);
    EXPECT_EQ(runTask(dao.countByOrg("org-1")), 550);  // inactive rows counted
}

TEST_F(ProductsDaoTest, PinnedProductsAreActiveOnesOfTheOrganisationBySearchName) {
    // By folded name "ambar" stands before "bebida", although "Á" has a higher code than "B". The
    // other three rows are not pinned, not active, or in another organisation.
    seed({{.id = "b", .name = QStringLiteral("Bebida"), .pinned = true},
          {.id = "a", .name = QStringLiteral("Ámbar"), .pinned = true},
          {.id = "c", .name = QStringLiteral("Chicle"), .pinned = false},
          {.id = "d", .name = QStringLiteral("Dulce"), .active = false, .pinned = true},
          {.id = "e", .name = QStringLiteral("Empanada"), .org = "org-2", .pinned = true}});
    EXPECT_EQ(idsOf(runTask(dao.pinnedByOrg("org-1"))), (QStringList{"a", "b"}));
}

TEST_F(ProductsDaoTest, WeighedStockUnitsCoverEveryOrganisationAndInactiveRows) {
    seed({{.id = "p1", .name = "Queso", .stockUnit = "g"},
          {.id = "p2", .name = "Aceite", .org = "org-2", .active = false, .stockUnit = "ml"},
          {.id = "p3", .name = "Lápiz"}});
    // The pencil has the stock unit "unit" and is left out; the rest are keyed by product id.
    const QHash<QString, QString> expected{{"p1", "g"}, {"p2", "ml"}};
    EXPECT_EQ(runTask(dao.weighedStockUnits()), expected);
}

// ---- categories -------------------------------------------------------------------------------

TEST(ProductsDaoRootOfPath, TakesTheTrimmedFirstSegmentAtBlankSlashBlank) {
    // The separator is a slash with a blank on both sides, so "Bebidas/Gaseosas" is one segment. A
    // first segment that is empty after trimming gives no root at all.
    const struct {
        std::optional<QString> path;
        std::optional<QString> root;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral(" / Frutas"), std::nullopt},
        {QStringLiteral("Bebidas/Gaseosas"), QStringLiteral("Bebidas/Gaseosas")},
        {QStringLiteral("  Bebidas  / Jugos"), QStringLiteral("Bebidas")},
        {QStringLiteral("Bebidas / Gaseosas / Cola"), QStringLiteral("Bebidas")},
        {QStringLiteral("Lácteos"), QStringLiteral("Lácteos")},
    };
    for (const auto& c : cases) EXPECT_EQ(ProductsDao::rootOfPath(c.path), c.root) << c.path.value_or("<none>").toStdString();
}

TEST_F(ProductsDaoTest, RootCategoriesCountActiveProductsPerExactRootSortedByFoldedName) {
    EXPECT_TRUE(runTask(dao.rootCategories("org-1")).isEmpty());
    // p1 and p2 share the root "Bebidas" once the blanks are trimmed, while "bebidas" stays a root
    // of its own. p6 and p7 have no root, p8 is inactive and p9 belongs to another organisation.
    seed({{.id = "p1", .name = "Cola", .categoryPath = QStringLiteral("Bebidas / Gaseosas")},
          {.id = "p2", .name = "Jugo", .categoryPath = QStringLiteral("  Bebidas  / Jugos")},
          {.id = "p3", .name = "Agua", .categoryPath = QStringLiteral("bebidas")},
          {.id = "p4", .name = "Leche", .categoryPath = QStringLiteral("Lácteos / Leches")},
          {.id = "p5", .name = "Queso", .categoryPath = QStringLiteral("Lacteos")},
          {.id = "p6", .name = "Pera", .categoryPath = QStringLiteral(" / Frutas")},
          {.id = "p7", .name = "Pan"},
          {.id = "p8", .name = "Té", .categoryPath = QStringLiteral("Bebidas / Té"), .active = false},
          {.id = "p9", .name = "Mate", .org = "org-2", .categoryPath = QStringLiteral("Bebidas")}});
    const auto roots = runTask(dao.rootCategories("org-1"));
    ASSERT_EQ(roots.size(), 4);
    // "Bebidas"/"bebidas" and "Lácteos"/"Lacteos" fold alike: their order among themselves is open.
    QList<RootCategory> bebidas{roots[0], roots[1]}, lacteos{roots[2], roots[3]};
    // Sorting each pair by exact name gives the comparison below a fixed order, whichever way the
    // dao returned them.
    auto byName = [](const RootCategory& a, const RootCategory& b) { return a.name < b.name; };
    std::sort(bebidas.begin(), bebidas.end(), byName);
    std::sort(lacteos.begin(), lacteos.end(), byName);
    EXPECT_EQ(bebidas, (QList<RootCategory>{{2, "Bebidas"}, {1, "bebidas"}}));
    EXPECT_EQ(lacteos, (QList<RootCategory>{{1, "Lacteos"}, {1, QStringLiteral("Lácteos")}}));

    EXPECT_EQ(idsOf(runTask(dao.byRootCategory("org-1", "Bebidas"))), (QStringList{"p1", "p2"}));
    EXPECT_EQ(idsOf(runTask(dao.byRootCategory("org-1", "bebidas"))), (QStringList{"p3"}));
    // The path " / Frutas" has an empty first segment, so its second segment does not become a
    // root.
    EXPECT_TRUE(runTask(dao.byRootCategory("org-1", "Frutas")).isEmpty());
}

// ---- packs ------------------------------------------------------------------------------------

TEST_F(ProductsDaoTest, ReplacePackItemsSwapsTheWholeComposition) {
    seed({{.id = "pack", .name = "Pack"}, {.id = "a", .name = "A"}, {.id = "b", .name = "B"}, {.id = "c", .name = "C"}});
    runTask(dao.replacePackItems("pack", {item("pack", "a", 2), item("pack", "b", 1)}));
    // The new list does not mention a or b, and both must be gone: the call replaces and does not
    // merge.
    runTask(dao.replacePackItems("pack", {item("pack", "c", 3)}));
    const auto items = runTask(dao.packItemsFor("pack"));
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0], (ProductPackItem{"pack", "c", 3.0}));

    // A component named twice fails and keeps the previous composition.
    EXPECT_THROW(runTask(dao.replacePackItems("pack", {item("pack", "a", 1), item("pack", "a", 2)})), DatabaseError);
    EXPECT_EQ(runTask(dao.packItemsFor("pack")).size(), 1);

    // An empty list is how a composition is removed.
    runTask(dao.replacePackItems("pack", {}));
    EXPECT_TRUE(runTask(dao.packItemsFor("pack")).isEmpty());
}


TEST_F(ProductsDaoTest, ABatchInPiecesWritesRowsAndPackComponentsInOneTransaction) {
    seed({{.id = "was-pack", .name = "Antes pack"}, {.id = "kept", .name = "Sin marca de pack"}, {.id = "a", .name = "A"}});
    runTask(dao.replacePackItems("was-pack", {item("was-pack", "a", 1)}));
    runTask(dao.replacePackItems("kept", {item("kept", "a", 2)}));
    // Builds the same three pieces for each write, with the suffix telling the second round's
    // names apart. Each piece gets 2000 plain rows and one special row: a pack that stops being
    // one, a new pack, and a row without the pack flag.
    const auto makePieces = [](const QString& suffix) {
        QList<ProductBatchPiece> pieces(3);
        for (int i = 0; i < 6000; ++i) {
            auto row = P{.id = QStringLiteral("p%1").arg(i), .name = QStringLiteral("Producto %1%2").arg(i).arg(suffix)}.companion();
            // Integer division assigns rows 0 to 1999 to piece 0, 2000 to 3999 to piece 1 and the
            // rest to piece 2.
            pieces[i / 2000].rows.append(row);
        }
        auto becomesPlain = P{.id = "was-pack", .name = "Antes pack"}.companion();  // is_pack false
        pieces[0].rows.append(becomesPlain);
        auto newPack = P{.id = "new-pack", .name = "Pack nuevo"}.companion();
        newPack.isPack = true;
        pieces[1].rows.append(newPack);
        // The components p1 and p2 arrive with the piece before, so a pack may refer to products
        // from another piece.
        pieces[1].packItems.insert("new-pack", {item("new-pack", "p1", 2), item("new-pack", "p2", 0.5)});
        auto unflagged = P{.id = "kept", .name = "Sin marca de pack"}.companion();
        // Absent, not false: the batch says nothing about this row being a pack, so its stored
        // components must stay.
        unflagged.isPack = Value<bool>::absent();
        pieces[2].rows.append(unflagged);
        return pieces;
    };
    auto packLive = db.watch(productPackItemsTable(), Query{});
    ASSERT_TRUE(test::waitUntil([&] { return packLive->value().has_value(); }));
    // Taken before any write of the batch, so that a later run of the query can be told from the
    // first one.
    const int packRuns = packLive->runs();

    // A source that fails after the first piece was written leaves everything as it was.
    EXPECT_THROW(runTask(dao.upsertBatchWithPacks(std::make_shared<ListedBatchSource>(makePieces(QString()), 1))),
                 std::runtime_error);
    EXPECT_EQ(runTask(dao.countByOrg("org-1")), 3);
    EXPECT_EQ(runTask(dao.packItemsFor("was-pack")).size(), 1);

    runTask(dao.upsertBatchWithPacks(std::make_shared<ListedBatchSource>(makePieces(QString()))));
    EXPECT_EQ(runTask(dao.countByOrg("org-1")), 6004);  // the three seeded, 6,000 and the new pack
    // The batch marked this product as no pack, which removes its components; "kept" had no mark
    // and still has its one.
    EXPECT_TRUE(runTask(dao.packItemsFor("was-pack")).isEmpty());
    EXPECT_EQ(runTask(dao.packItemsFor("new-pack")).size(), 2);
    EXPECT_EQ(runTask(dao.packItemsFor("kept")).size(), 1);
    // Both search columns, and the trigram index the word search reads, follow the batch.
    EXPECT_EQ(stored("p5999").searchText, QStringLiteral("producto 5999 sku-p5999"));
    // Four digits are long enough for trigrams, so this search depends on the index having taken
    // in the batch.
    EXPECT_EQ(idsOf(runTask(dao.search("org-1", QStringLiteral("producto 4321")))), QStringList{"p4321"});
    EXPECT_TRUE(test::waitUntil([&] { return packLive->runs() > packRuns; }));

    // Written again, renamed: the index follows the new texts.
    runTask(dao.upsertBatchWithPacks(std::make_shared<ListedBatchSource>(makePieces(QStringLiteral(" bis")))));
    EXPECT_EQ(idsOf(runTask(dao.search("org-1", QStringLiteral("4321 bis")))), QStringList{"p4321"});
    EXPECT_EQ(runTask(dao.packItemsFor("new-pack")).size(), 2);
    EXPECT_EQ(runTask(dao.countByOrg("org-1")), 6004);  // the three seeded, 6,000 and the new pack
}

TEST_F(ProductsDaoTest, PackReadsAndPacksContaining) {
    seed({{.id = "pk1", .name = "Pack 1"}, {.id = "pk2", .name = "Pack 2"},
          {.id = "pk3", .name = "Pack 3", .active = false}, {.id = "a", .name = "A"}, {.id = "b", .name = "B"}});
    runTask(dao.replacePackItems("pk1", {item("pk1", "a", 1), item("pk1", "b", 2)}));
    runTask(dao.replacePackItems("pk2", {item("pk2", "a", 4)}));
    runTask(dao.replacePackItems("pk3", {item("pk3", "b", 1)}));

    // Two components of pk1 and one of pk2; the unknown id adds nothing and is no error.
    EXPECT_EQ(runTask(dao.packItemsForAll({"pk1", "pk2", "none"})).size(), 3);
    EXPECT_EQ(sortedIdsOf(runTask(dao.packsContaining("a"))), (QStringList{"pk1", "pk2"}));
    EXPECT_EQ(sortedIdsOf(runTask(dao.packsContaining("b"))), (QStringList{"pk1"}));  // pk3 is inactive

    // Deleting a pack leaves its component rows.
    runTask(dao.deleteById("pk1"));
    runTask(dao.deleteById("pk1"));  // no row: nothing happens
    EXPECT_EQ(runTask(dao.findById("pk1")), std::nullopt);
    // The component rows outlive the product, so code that reads them cannot assume that the pack
    // still exists.
    EXPECT_EQ(runTask(dao.packItemsFor("pk1")).size(), 2);
    // The remaining component rows of pk1 still name b, but without a product row they lead to no
    // pack.
    EXPECT_TRUE(runTask(dao.packsContaining("b")).isEmpty());  // only the inactive pack is left
}

}  // namespace
}  // namespace palvenor

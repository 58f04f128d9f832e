// The trigram index behind the word searches: results identical to the plain LIKE search, and
// the index kept in step with its table through upserts, updates, deletes and the wipe.

#include "core/utils/search_text.h"
#include "database/app_database.h"
#include "database/daos/brands_dao.h"
#include "database/daos/products_dao.h"
#include "database/daos/services_dao.h"
#include "database/like_search.h"
#include "support/run_task.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace palvenor {
namespace {

using namespace palvenor::db;
using test::runTask;

QDateTime searchIndexAt(int d) { return QDateTime(QDate(2026, 3, d), QTime(10, 0), Qt::LocalTime); }

ProductsCompanion product(const QString& id, const QString& name, const QString& org = QStringLiteral("org-1"),
                          bool active = true, std::optional<QString> path = std::nullopt,
                          std::optional<QString> brandId = std::nullopt, std::optional<QString> barcode = std::nullopt) {
    return {.id = id,
            .orgId = org,
            .sku = QStringLiteral("SKU-") + id,
            .name = name,
            .barcode = barcode,
            .brandId = brandId,
            .unitPriceCents = qint64(1000),
            .netPriceCents = qint64(840),
            .costCents = qint64(500),
            .taxRatePct = 19.0,
            .isTaxExempt = false,
            .isPack = false,
            .saleType = QStringLiteral("unit"),
            .priceUnit = QStringLiteral("unit"),
            .stockUnit = QStringLiteral("unit"),
            .saleUnit = QStringLiteral("unit"),
            .scalePlu = std::nullopt,
            .isPinned = false,
            .minSaleQty = std::nullopt,
            .categoryId = std::nullopt,
            .categoryName = std::nullopt,
            .categoryPath = path,
            .categorySlug = std::nullopt,
            .imagePath = std::nullopt,
            .active = active,
            .createdAt = searchIndexAt(1),
            .updatedAt = searchIndexAt(2)};
}

ServicesCompanion service(const QString& id, const QString& name, std::optional<QString> path = std::nullopt) {
    return {.id = id,
            .orgId = QStringLiteral("org-1"),
            .name = name,
            .description = std::nullopt,
            .unitPriceCents = qint64(1190000),
            .netPriceCents = qint64(1000000),
            .taxRatePct = 19.0,
            .pricingMode = QStringLiteral("fixed"),
            .minDurationHours = std::nullopt,
            .categoryId = std::nullopt,
            .categoryName = path,
            .categoryPath = path,
            .categorySlug = std::nullopt,
            .active = true,
            .createdAt = searchIndexAt(1),
            .updatedAt = searchIndexAt(1)};
}

template <class R>
QStringList idsOf(const QList<R>& rows) {
    QStringList out;
    for (const auto& r : rows) out.append(r.id);
    return out;
}

// Words of every kind: short ones (LIKE only), exactly three characters, a character outside the
// Basic Multilingual Plane (two UTF-16 units, one trigram character), LIKE wildcards, quotes of
// both kinds, the escape character, repeated words, words found only in brand, SKU, barcode or path.
const char* const kQueries[] = {
    "leche", "LECHE entera", "le", "le en", "ent", "lact sin", "ria", "leche leche", "leche LECHE le",
    "cafe", "café mol", "te", "te verde", "de", "e", "ch", "a b c",
    "100%", "%", "0%", "mol%", "_", "snack_mix", "k_m", "k_mi",
    "\"oreo\"", "oreo\"", "\"", "\"\"\"", "'", "o'hi", "o'higgins reserva",
    "\\", "back\\sl", "k\\s",
    "nandu", "ñan", "ÑANDÚ peluche", "mayus", "αβγ", "ΑΒΓ greek",
    "😀a", "😀ab", "ab", "😀", "emoji 😀ab",
    "campo", "dorado leche", "sku-p0", "sku-p01", "780123", "7801234567890", "lacteos / leches", "/",
    "zzz", "leche zzz", "   ",
};

class SearchIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        runTask(db.dao<BrandsDao>().upsertAll({{.id = "br-1", .orgId = QStringLiteral("org-1"),
                                                .name = QStringLiteral("Campo Dorado"), .imagePath = std::nullopt,
                                                .active = true, .updatedAt = searchIndexAt(1)}}));
        runTask(products.upsertAll({
            product("p01", QStringLiteral("Leche Entera 1 L"), "org-1", true, QStringLiteral("Lácteos / Leches"), "br-1"),
            product("p02", QStringLiteral("Leche Descremada Sin Lactosa")),
            product("p03", QStringLiteral("Café Molido 250 g"), "org-1", true, std::nullopt, std::nullopt,
                    QStringLiteral("7801234567890")),
            product("p04", QStringLiteral("Jugo 100% Natural")),
            product("p05", QStringLiteral("Snack_Mix Picante")),
            product("p06", QStringLiteral("Galletas \"Oreo\" Chocolate")),
            product("p07", QStringLiteral("Té Verde"), "org-1", true, QStringLiteral("Desayuno / Café y Té")),
            product("p08", QStringLiteral("Ñandú de Peluche")),
            product("p09", QStringLiteral("Vino O'Higgins Reserva")),
            product("p10", QStringLiteral("Emoji 😀ab Pack")),
            product("p11", QStringLiteral("Back\\slash Item")),
            product("p12", QStringLiteral("ÀÉÎ Mayúsculas")),
            product("p13", QStringLiteral("Leche Vieja"), "org-1", false),
            product("p14", QStringLiteral("Leche Otra"), "org-2"),
            product("p15", QStringLiteral("ΑΒΓ Greek")),
            product("p16", QStringLiteral("leche")),
            product("p17", QStringLiteral("Lechería del Sur")),
            product("p18", QStringLiteral("Molinillo 0% Café \"\"\" raro")),
        }));
    }

    // The search as it was before the index: every word a LIKE on the whole table.
    QStringList likeSearch(const QString& query) {
        const QStringList words = searchWords(query);
        if (words.isEmpty()) return idsOf(runTask(products.listByOrg("org-1")));
        const Cond inName = allOf(containsEveryWord("search_name", words));
        std::vector<Cond> where{eq("org_id", "org-1"), eq("active", true)};
        for (auto& c : containsEveryWord("search_text", words)) where.push_back(std::move(c));
        return idsOf(runTask(db.select(productsTable(), Query{.where = std::move(where),
                                                               .orderBy = {rawOrder(inName.sql + " DESC", inName.args),
                                                                           asc("name")}})));
    }

    void expectSameAsLike(const char* when) {
        for (const char* raw : kQueries) {
            const QString q = QString::fromUtf8(raw);
            const QStringList expected = likeSearch(q);
            const auto text = [](const QStringList& ids) { return ids.join(u' ').toStdString(); };
            EXPECT_EQ(text(idsOf(runTask(products.search("org-1", q)))), text(expected)) << when << ": " << raw;
            EXPECT_EQ(text(idsOf(runTask(products.searchPaged("org-1", q, 10000, 0)))), text(expected))
                << when << ": " << raw;
            EXPECT_EQ(runTask(products.searchCount("org-1", q)), expected.size()) << when << ": " << raw;
        }
    }

    // SQLite's own check of an external-content index against its table (rank 1: against the
    // table's rows too, not only its own structure).
    void expectIndexInStep(const char* fts) {
        EXPECT_NO_THROW(runTask(db.execute(QStringLiteral("INSERT INTO %1 (%1, rank) VALUES ('integrity-check', 1)").arg(fts))))
            << fts;
    }

    // Rows of the index holding every trigram of the word.
    qint64 indexHits(const QString& word) {
        return runTask(db.query("SELECT count(*) AS n FROM products_fts WHERE products_fts MATCH ?", {trigramQuery({word})}))
            .front()
            .integer(u"n");
    }

    test::TempRoot root;
    AppDatabase db{root.file("search.sqlite")};
    ProductsDao& products = db.dao<ProductsDao>();
};

TEST_F(SearchIndexTest, IndexedSearchGivesExactlyTheLikeResults) {
    // The fixture itself must exercise both routes: words found by the index and words it skips.
    EXPECT_EQ(likeSearch("leche"), (QStringList{"p02", "p01", "p17", "p16"}));
    EXPECT_EQ(likeSearch("😀ab"), QStringList{"p10"});
    EXPECT_EQ(likeSearch("\"\"\""), QStringList{"p18"});
    EXPECT_EQ(trigramQuery({"leche", "le", "😀a", "😀ab", "o\"r", "lech", "descremada"}),
              "\"lec\" AND \"che\" AND \"😀ab\" AND \"o\"\"r\" AND \"ech\" AND \"des\" AND \"cre\" AND \"mad\" AND "
              "\"ada\"");
    expectSameAsLike("seeded");
    expectIndexInStep("products_fts");
}

TEST_F(SearchIndexTest, TheIndexFollowsUpsertsUpdatesDeletesAndTheWipe) {
    EXPECT_EQ(indexHits("entera"), 1);
    // A rename through the upsert, a plain update of the text and of another column, a delete.
    runTask(products.upsertAll({product("p01", QStringLiteral("Leche Semidescremada"))}));
    runTask(db.execute("UPDATE products SET search_text = 'queso mantecoso' WHERE id = 'p02'", {}, {"products"}));
    runTask(db.execute("UPDATE products SET unit_price_cents = 5 WHERE id = 'p03'", {}, {"products"}));
    runTask(products.deleteById("p04"));
    EXPECT_EQ(indexHits("entera"), 0);
    EXPECT_EQ(indexHits("mantecoso"), 1);
    EXPECT_EQ(idsOf(runTask(products.search("org-1", "semides"))), QStringList{"p01"});
    EXPECT_EQ(idsOf(runTask(products.search("org-1", "mantecoso"))), QStringList{"p02"});
    EXPECT_TRUE(runTask(products.search("org-1", "100%")).isEmpty());
    expectSameAsLike("after writes");
    expectIndexInStep("products_fts");

    // The wipe empties every table with DELETE; the index empties with it.
    for (const TableDef* t : AppDatabase::allTables()) runTask(db.remove(*t, {}));
    expectIndexInStep("products_fts");
    expectIndexInStep("services_fts");
    EXPECT_EQ(indexHits("leche"), 0);
    EXPECT_TRUE(runTask(products.search("org-1", "leche")).isEmpty());

    // A new catalogue after the wipe is found again.
    runTask(products.upsertAll({product("n1", QStringLiteral("Leche Nueva"))}));
    EXPECT_EQ(idsOf(runTask(products.search("org-1", "leche nue"))), QStringList{"n1"});
    expectIndexInStep("products_fts");
}

TEST_F(SearchIndexTest, LargeBatchesAndTheRefreshKeepTheIndexInStepThemselves) {
    // A batch this large writes the index itself, with the triggers off: new rows, renamed rows,
    // rows given again unchanged, an id given twice.
    QList<ProductsCompanion> batch;
    for (int i = 0; i < 300; ++i) {
        batch.append(product(QStringLiteral("b%1").arg(i), QStringLiteral("Bulk Item %1 Leche").arg(i)));
    }
    batch.append(product("p01", QStringLiteral("Leche Semidescremada")));  // renamed
    batch.append(product("p03", QStringLiteral("Café Molido 250 g"), "org-1", true, std::nullopt, std::nullopt,
                         QStringLiteral("7801234567890")));  // unchanged
    batch.append(product("b7", QStringLiteral("Bulk Renamed Twice")));  // new above, renamed in the same batch
    runTask(products.upsertAll(batch));
    expectIndexInStep("products_fts");
    EXPECT_EQ(indexHits("entera"), 0);
    EXPECT_EQ(idsOf(runTask(products.search("org-1", "item 299 leche"))), QStringList{"b299"});
    EXPECT_TRUE(runTask(products.search("org-1", "item 7 leche")).size() > 1);
    EXPECT_FALSE(idsOf(runTask(products.search("org-1", "bulk item"))).contains("b7"));
    EXPECT_EQ(idsOf(runTask(products.search("org-1", "renamed twice"))), QStringList{"b7"});
    expectSameAsLike("after a large batch");

    // The triggers are back on afterwards.
    runTask(products.deleteById("b8"));
    runTask(db.execute("UPDATE products SET search_text = 'otro texto' WHERE id = 'b9'", {}, {"products"}));
    expectIndexInStep("products_fts");

    // A large batch that fails on its last row leaves table and index as they were.
    QList<ProductsCompanion> failing = batch;
    for (auto& c : failing) c.name = QStringLiteral("Fallido");
    failing.append(ProductsCompanion{.id = "bad"});
    EXPECT_ANY_THROW(runTask(products.upsertAll(failing)));
    EXPECT_TRUE(runTask(products.search("org-1", "fallido")).isEmpty());
    EXPECT_EQ(indexHits("fallido"), 0);
    runTask(products.deleteById("b10"));
    expectIndexInStep("products_fts");

    // The refresh rewrites every text and makes the index again.
    runTask(db.execute("UPDATE products SET search_text = 'stale' WHERE id = 'b11'", {}, {"products"}));
    runTask(products.refreshSearchColumns());
    expectIndexInStep("products_fts");
    EXPECT_EQ(indexHits("stale"), 0);
    expectSameAsLike("after the refresh");
}

TEST_F(SearchIndexTest, ServiceSearchUsesItsOwnIndexWithTheSameResults) {
    auto& services = db.dao<ServicesDao>();
    runTask(services.upsertAll({service("s1", QStringLiteral("Peluquería Canina"), QStringLiteral("Mascotas")),
                                service("s2", QStringLiteral("Baño de perros"), QStringLiteral("Peluquería > Canina")),
                                service("s3", QStringLiteral("Lavado_rapido 50%")),
                                service("s4", QStringLiteral("Corte \"Premium\""))}));
    const struct {
        const char* query;
        QStringList expected;
    } cases[] = {
        {"peluqueria", {"s1", "s2"}}, {"canina pelu", {"s1", "s2"}}, {"perros", {"s2"}}, {"de", {"s2"}},
        {"o_r", {"s3"}},              {"50%", {"s3"}},              {"\"premium\"", {"s4"}}, {"mascotas zzz", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(idsOf(runTask(services.search("org-1", QString::fromUtf8(c.query)))), c.expected) << c.query;
    }
    runTask(services.deleteById("s2"));
    runTask(services.refreshSearchColumns());
    EXPECT_EQ(idsOf(runTask(services.search("org-1", "peluqueria"))), QStringList{"s1"});
    expectIndexInStep("services_fts");
}

}  // namespace
}  // namespace palvenor

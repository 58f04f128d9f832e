// The catalogue screens' rules that need no window: slugs, grid geometry, chips and the results
// line, pack amounts, the form's minimum sale, and the catalogue state over overlapping searches.

#include "core/async/tasks.h"
#include "features/catalog/domain/product_repository.h"
#include "features/catalog/presentation/catalog_notifier.h"
#include "features/catalog/presentation/catalog_page.h"
#include "features/catalog/presentation/pack_components_section.h"
#include "features/catalog/presentation/product_detail_page.h"
#include "features/catalog/presentation/product_form_page.h"
#include "features/categories/presentation/categories_page.h"
#include "features/categories/presentation/category_picker.h"
#include "support/test_env.h"

#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

using palvenor::test::run;
using palvenor::test::waitUntil;

namespace catalog_view_logic_test {
using namespace palvenor;

// Derives the SKU from the id, so id "7" gives "SKU-7". Prices are in cents: 150000 is 1500 pesos.
// Without a category both category fields stay unset, which is how the tests get an uncategorised
// product.
ProductEntity logicProduct(const QString& id, const QString& name, qint64 cents,
                           std::optional<std::pair<QString, QString>> category = std::nullopt) {
    ProductEntity p;
    p.id = id;
    p.sku = QStringLiteral("SKU-") + id;
    p.name = name;
    p.unitPriceCents = cents;
    if (category) {
        p.categoryId = category->first;
        p.category = CategoryEntity{category->first, std::nullopt, category->second, QString(), category->second};
    }
    return p;
}


// Accented Spanish vowels and ñ become plain letters, while letters outside that mapping are
// dropped: "Ação" loses both ç and ã and leaves "ao". Punctuation vanishes without leaving a
// separator, so the slash joins two words. Runs of spaces and hyphens become one hyphen, none
// stays at the ends, and a name with nothing usable gives an empty slug.
TEST(CatalogSlug, FollowsTheNameRules) {
    struct Case {
        const char* name;
        const char* slug;
    };
    const Case cases[] = {
        {"Lácteos y Huevos", "lacteos-y-huevos"},
        {"  Vinos   &   Licores  ", "vinos-licores"},
        {"Niños/Juguetes", "ninosjuguetes"},
        {"Ação", "ao"},
        {"--Oferta--", "oferta"},
        {"ÑANDÚ", "nandu"},
        {"****", ""},
        {"Pan\tdel\u00a0día", "pan-del-dia"},
        {"Año 2026 – Ofertas", "ano-2026-ofertas"},
        {"a - b", "a-b"},
        {"Çà et là", "a-et-la"},
    };
    for (const Case& k : cases) EXPECT_EQ(toSlug(QString::fromUtf8(k.name)), QString::fromUtf8(k.slug)) << k.name;
}

// The tile height is the column width plus 146, where the column width is what remains after 32 of
// margins and 8 between neighbouring columns. At 1000 there are 5 columns: (1000 - 32 - 4 * 8) / 5
// = 187.2, plus 146 gives 333.2. The pairs 599/600 and 1023/1024 pin the widths at which the
// column count changes, with the upper one already in the wider layout.
TEST(CatalogGrid, ColumnsAndTileHeightFollowTheWidth) {
    struct Case {
        double width;
        int columns;
        double tile;
    };
    const Case cases[] = {{599, 3, (599 - 32 - 16) / 3.0 + 146},
                          {600, 5, (600 - 32 - 32) / 5.0 + 146},
                          {1000, 5, 333.2},
                          {1023, 5, (1023 - 32 - 32) / 5.0 + 146},
                          {1024, 7, (1024 - 32 - 48) / 7.0 + 146}};
    for (const Case& k : cases) {
        EXPECT_EQ(catalogGridColumns(k.width), k.columns) << k.width;
        EXPECT_NEAR(catalogTileHeight(k.width), k.tile, 1e-9) << k.width;
    }
}

TEST(CatalogResults, LineChipsAndFilters) {
    const auto soda = std::make_pair(QStringLiteral("c1"), QStringLiteral("Bebidas / Gaseosas"));
    const auto water = std::make_pair(QStringLiteral("c2"), QStringLiteral("Bebidas / Aguas"));
    // The catalogue list works on row keys rather than whole products, so the rows are converted
    // the same way here.
    const auto keys = [](const QList<ProductEntity>& products) {
        QList<CatalogRowKey> out;
        for (const ProductEntity& p : products) out << catalogRowKey(p);
        return out;
    };
    CatalogLoaded loaded;
    loaded.rows = keys({logicProduct("1", "Coca-Cola", 150000, soda), logicProduct("2", "agua mineral", 90000, water),
                        logicProduct("3", "Fanta", 140000, soda), logicProduct("4", "Pan", 20000),
                        logicProduct("5", "Sprite", 160000, soda)});
    loaded.total = 120;
    const QList<CatalogCategoryStat> stats = catalogCategoryStats(loaded.rows);
    ASSERT_EQ(stats.size(), 2);  // the product without category is not counted
    // A chip shows only the last segment of the category path, followed by how many loaded rows
    // belong to it.
    EXPECT_EQ(catalogChipLabel(stats[0]), QStringLiteral("Gaseosas · 3"));
    EXPECT_EQ(catalogChipLabel(stats[1]), QStringLiteral("Aguas · 1"));

    struct Case {
        std::optional<QString> category;
        int total;
        const char* line;
        bool totalKnown = true;
    };
    // With a category chosen, the line counts the loaded rows in it and ignores the total. A
    // category that no loaded row has ("gone") is treated as no choice, so the line still speaks
    // of five products instead of zero. Without a category the total appears only while it differs
    // from the loaded count: 5 of 120, but plain "5 productos" when all five are there.
    const Case cases[] = {{QStringLiteral("c1"), 120, "3 en Gaseosas"},
                          {std::nullopt, 120, "5 de 120 productos cargados"},
                          {std::nullopt, 5, "5 productos"},
                          {QStringLiteral("gone"), 120, "5 de 120 productos cargados"},
                          // still counting: only what is loaded, never a total of the loaded rows
                          {std::nullopt, 5, "5 productos cargados", false},
                          {QStringLiteral("c1"), 5, "3 en Gaseosas", false}};
    for (const Case& k : cases) {
        loaded.total = k.total;
        loaded.totalKnown = k.totalKnown;
        // The shown count comes from the real filter, so the filter and the line are checked to
        // agree, including for the unknown category.
        const int shown = int(applyCatalogFilters(loaded.rows, k.category, CatalogSortOrder::nameAsc).size());
        EXPECT_EQ(catalogResultsLine(loaded, shown, k.category), QString::fromUtf8(k.line));
    }
    CatalogLoaded one;
    one.rows = keys({logicProduct("1", "Uno", 100)});
    one.total = 1;
    EXPECT_EQ(catalogResultsLine(one, 1, std::nullopt), QStringLiteral("1 producto"));

    auto names = [](const QList<CatalogRowKey>& list) {
        QStringList out;
        for (const auto& p : list) out << p.name;
        return out.join(QLatin1Char(','));
    };
    // Lower-cased code-unit order: "agua" among the capitals; an accent after the plain letters.
    QList<CatalogRowKey> accents = loaded.rows;
    // The lower-cased "á" is U+00E1, above every plain letter, so "Ácido" lands after "Sprite" and
    // not at the front. A locale-aware comparison would break this expectation.
    accents.append(catalogRowKey(logicProduct("6", "Ácido", 1000)));
    EXPECT_EQ(names(applyCatalogFilters(accents, std::nullopt, CatalogSortOrder::nameAsc)),
              QString::fromUtf8("agua mineral,Coca-Cola,Fanta,Pan,Sprite,Ácido"));
    // The filter runs together with the sort: of the five rows only the three sodas remain, at
    // 1600, 1500 and 1400 pesos.
    EXPECT_EQ(names(applyCatalogFilters(loaded.rows, QStringLiteral("c1"), CatalogSortOrder::priceDesc)),
              QStringLiteral("Sprite,Coca-Cola,Fanta"));
    EXPECT_EQ(names(applyCatalogFilters(loaded.rows, std::nullopt, CatalogSortOrder::priceAsc)).split(',').first(),
              QStringLiteral("Pan"));
    EXPECT_EQ(productCodeLine(logicProduct("7", "X", 1)), QStringLiteral("SKU: SKU-7"));
    // The barcode joins the line only when the product has one; the product checked just before
    // shows the SKU alone.
    ProductEntity coded = logicProduct("8", "Y", 1);
    coded.barcode = QStringLiteral("7801");
    EXPECT_EQ(productCodeLine(coded), QStringLiteral("SKU: SKU-8  ·  7801"));
}

TEST(CatalogCards, AWeighedPriceShowsItsUnit) {
    // 499000 cents is 4990 pesos, written with a dot between thousands. Only the kilo and litre
    // units add a suffix; "unit" and a missing unit leave the bare price.
    const std::pair<const char*, const char*> cases[] = {
        {"kg", "$4.990/kg"}, {"l", "$4.990/l"}, {"unit", "$4.990"}, {"", "$4.990"}};
    for (const auto& [unit, price] : cases) {
        ProductEntity product = logicProduct("9", "Queso", 499000);
        product.priceUnit = QString::fromUtf8(unit);
        EXPECT_EQ(catalogCardPrice(product), QString::fromUtf8(price)) << unit;
    }
}

// Amounts are cents times quantity, divided by 100 and rounded to whole pesos once, at the end.
// For 199900 cents and 0.5 that is 999.5, which becomes 1000. A cost of zero cents means no
// declared cost and gives nullopt, while any positive cost gives a number even when it rounds to
// 0, as 99 cents times 0.5 does. The last case has a subtotal far beyond 32 bits, so the
// arithmetic has to stay wide.
TEST(PackRowAmounts, RoundHalvesAwayFromZero) {
    struct Case {
        qint64 priceCents;
        qint64 costCents;
        double quantity;
        qint64 subtotal;
        std::optional<qint64> cost;
    };
    const Case cases[] = {{399000, 250000, 3, 11970, 7500},
                          {1250000, 0, 0.25, 3125, std::nullopt},
                          {199900, 99, 0.5, 1000, 0},  // 999.5 rounds up; a cost of 99 cents is a cost
                          {100, 1, 0.001, 0, 0},
                          {33300, 30000, 0.1, 33, 30},
                          {99999999900, 0, 1000, 999999999000, std::nullopt}};
    for (const Case& k : cases) {
        ProductEntity p;
        p.unitPriceCents = k.priceCents;
        p.costCents = k.costCents;
        const PackRow row{p, k.quantity};
        EXPECT_EQ(row.subtotalPesos(), k.subtotal) << k.priceCents << " x " << k.quantity;
        EXPECT_EQ(row.costPesos(), k.cost) << k.costCents << " x " << k.quantity;
    }
    // The flag describes the pack, not the product being added: true means an exempt pack, so the
    // product named in the refusal is the taxed one.
    EXPECT_EQ(packExemptionRefusal(true, QStringLiteral("Bebida")),
              QStringLiteral("Este pack es de productos exentos de IVA: no puede incluir \"Bebida\", que es afecto."));
    EXPECT_EQ(packExemptionRefusal(false, QStringLiteral("Libro")),
              QStringLiteral("Este pack es de productos afectos de IVA: no puede incluir \"Libro\", que es exento."));
    ProductEntity noCost;
    ProductEntity withCost;
    withCost.costCents = 100;
    // The note counts rows, not quantities: here the quantities add up to 3, yet the text says 1
    // of 2. A product left at its default cost counts as having none, and the noun and verb follow
    // the number of rows without a cost.
    EXPECT_EQ(packMissingCostNote({{noCost, 1}, {withCost, 2}}),
              QStringLiteral("1 de 2 producto no tiene costo declarado: el costo del pack queda incompleto"));
    EXPECT_EQ(packMissingCostNote({{noCost, 1}, {noCost, 2}, {withCost, 1}}),
              QStringLiteral("2 de 3 productos no tienen costo declarado: el costo del pack queda incompleto"));
    EXPECT_EQ(packMissingCostNote({{withCost, 1}}), QString());
}

TEST(ProductFormRules, MinimumSalePriceCheckAndPackWarning) {
    struct Case {
        const char* typed;
        const char* saleType;
        const char* saleUnit;
        std::optional<double> sent;
    };
    // The result is in the base unit, so grams and millilitres are divided by 1000: "250,5" g
    // gives 0.2505. The comma is the decimal mark and a dot is accepted only as a thousands
    // separator, so "1.500" ml is 1500 ml, or 1.5, while "0.5" kg gives nothing. Empty, unreadable
    // and zero input give nothing either, and so does a product sold by the unit whatever was
    // typed.
    const Case cases[] = {{"250", "weight", "g", 0.25},     {"250,5", "weight", "g", 0.2505},
                          {"0,5", "weight", "kg", 0.5},     {"1500", "volume", "ml", 1.5},
                          {"0.5", "weight", "kg", std::nullopt}, {"1.500", "volume", "ml", 1.5},
                          {"", "weight", "g", std::nullopt}, {"abc", "weight", "g", std::nullopt},
                          {"0", "weight", "g", std::nullopt}, {"250", "unit", "unit", std::nullopt}};
    for (const Case& k : cases) {
        const auto got = productMinSaleQty(QString::fromUtf8(k.typed), QString::fromUtf8(k.saleType),
                                           QString::fromUtf8(k.saleUnit));
        // The presence check comes first and stops the test on a mismatch, so the comparison below
        // never reads an empty expected value.
        ASSERT_EQ(got.has_value(), k.sent.has_value()) << k.typed;
        if (got) { EXPECT_NEAR(*got, *k.sent, 1e-12) << k.typed; }
    }
    // An empty price and an unreadable one get different messages. Zero is a valid price, and the
    // thousands dot is accepted.
    EXPECT_EQ(productPriceError(QString()), QStringLiteral("El precio de venta es obligatorio"));
    EXPECT_EQ(productPriceError(QStringLiteral("0")), QString());
    EXPECT_EQ(productPriceError(QStringLiteral("1.190")), QString());
    EXPECT_EQ(productPriceError(QStringLiteral("12a")), QStringLiteral("Precio inválido"));
    EXPECT_EQ(productPriceLabel(QStringLiteral("weight")), QStringLiteral("Precio por kg *"));
    EXPECT_EQ(productPriceLabel(QStringLiteral("volume")), QStringLiteral("Precio por litro *"));
    EXPECT_EQ(productPriceLabel(QStringLiteral("unit")), QStringLiteral("Precio (pesos) *"));
    // No packs means an empty string, so a caller can test the text itself to decide whether there
    // is anything to warn about.
    EXPECT_EQ(packsWarning({}), QString());
    EXPECT_EQ(packsWarning({QStringLiteral("Pack A")}),
              QStringLiteral("Este producto forma parte de 1 pack, que seguirá vendiéndose y descontando su stock:\n·  Pack A"));
    EXPECT_EQ(packsWarning({QStringLiteral("Pack A"), QStringLiteral("Pack B")}),
              QStringLiteral("Este producto forma parte de 2 packs, que seguirán vendiéndose y descontando su stock:\n"
                             "·  Pack A\n·  Pack B"));
}

TEST(CategoryPickerRules, LeavesOnlyAndPlainSubstringSearch) {
    auto cat = [](const char* id, const char* parent, const char* name, const char* path, const char* slug) {
        CategoryEntity c;
        c.id = QString::fromUtf8(id);
        // An empty parent leaves parentId unset, which marks a root; an empty string stored there
        // would be a parent id instead.
        if (*parent) c.parentId = QString::fromUtf8(parent);
        c.name = QString::fromUtf8(name);
        c.path = QString::fromUtf8(path);
        c.slug = QString::fromUtf8(slug);
        return c;
    };
    const QList<CategoryEntity> all = {cat("1", "", "Lácteos", "Lácteos", "lacteos"),
                                       cat("2", "1", "Leches", "Lácteos / Leches", "lacteos-leches"),
                                       cat("3", "", "Café", "Café", "cafe"),
                                       cat("4", "missing", "Huérfana", "Huérfana", "huerfana")};
    // Category 1 is left out because category 2 names it as parent. Category 4 names a parent that
    // is not in the list, but nothing names 4 as parent, so it is still a leaf and stays on offer.
    const QList<CategoryEntity> offered = pickableCategories(all);
    QStringList ids;
    for (const auto& c : offered) ids << c.id;
    EXPECT_EQ(ids, (QStringList{"2", "3", "4"}));
    struct Case {
        const char* query;
        int found;
    };
    // A blank query keeps the whole list. "LÁCTEOS" finds Leches through its path, without regard
    // to case, and "lacteos" finds it through its slug; the root itself was already removed.
    const Case cases[] = {{"", 3}, {"  ", 3}, {"LÁCTEOS", 1}, {"lacteos", 1}, {"cafe", 1}, {"café", 1},
                          {"caf", 1}, {"xyz", 0}};
    for (const Case& k : cases) {
        EXPECT_EQ(filterPickableCategories(offered, QString::fromUtf8(k.query)).size(), k.found) << k.query;
    }
    // "cafe" matches the slug, not the accented name: only through "cafe" in the slug.
    EXPECT_EQ(filterPickableCategories({cat("3", "", "Café", "Café", "bebida-caliente")}, QStringLiteral("cafe")).size(), 0);
}

// ---- the catalogue state over overlapping reads ---------------------------------------------------


// Answers after a delay chosen per search text, so an older search can answer last.
class SlowProductRepository : public ProductRepository {
public:
    // Milliseconds by exact search text; a text not listed here waits 0 ms, which still goes
    // through the event loop.
    QHash<QString, int> delayMs;
    QList<ProductEntity> all;
    // Affects pages after the first, so a list can load normally and then fail while scrolling.
    bool failNextPages = false;
    // Log of the reads in call order: "text#page" for a page, "text#count" for a count and
    // "id,id#ids" for a read by ids. The tests compare it to prove that a read did or did not
    // happen.
    QStringList asked;
    // The count alone: its own delay per text, or a failure.
    QHash<QString, int> countDelayMs;
    bool failCounts = false;

    // Reuses the page answer with a page of one row and takes only its total. The delay, the
    // failure flag and the products are copied before the first wait, so a test may change them
    // for later calls without touching one already under way.
    QCoro::Task<int> countProducts(QString, QString search) override {
        asked << search + QStringLiteral("#count");
        const int delay = countDelayMs.value(search, 0);
        const bool fail = failCounts;
        QList<ProductEntity> all = this->all;
        auto call = answer(delay, fail, 1, 1, search, all);
        const ProductPage page = co_await call;
        co_return page.total;
    }

    // Not a coroutine itself: it logs the call and captures the settings at once, then hands back
    // the task of answer.
    QCoro::Task<ProductPage> listProducts(QString, int page, int pageSize, QString search) override {
        asked << search + QLatin1Char('#') + QString::number(page);
        const int delay = delayMs.value(search, 0);
        const bool fail = failNextPages && page > 1;
        QList<ProductEntity> all = this->all;
        return answer(delay, fail, page, pageSize, search, all);
    }
    // Static and with parameters by value, so the coroutine frame holds all it needs across the
    // wait and does not depend on the repository.
    static QCoro::Task<ProductPage> answer(int delay, bool fail, int page, int pageSize, QString search,
                                           QList<ProductEntity> all) {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(delay);
        co_await timer;
        // Thrown after the wait, so the caller sees the failure as a late answer and not as an
        // immediate one.
        if (fail) throw std::runtime_error("disk gone");
        QList<ProductEntity> matching;
        for (const auto& p : all) {
            if (p.name.contains(search, Qt::CaseInsensitive)) matching.append(p);
        }
        ProductPage out;
        out.pageSize = pageSize;
        // The total is taken before the page is cut. With 120 matches and pages of 50, page 3
        // starts at row 100 and holds 20 rows, with a total of 120.
        out.total = int(matching.size());
        out.products = matching.mid(qsizetype(page - 1) * pageSize, pageSize);
        co_return out;
    }
    // Answers without a delay, in the order of the stored products and not of the ids asked for;
    // unknown ids are left out.
    QCoro::Task<QList<ProductEntity>> productsByIds(QStringList ids) override {
        asked << ids.join(QLatin1Char(',')) + QStringLiteral("#ids");
        QList<ProductEntity> out;
        for (const auto& p : all) {
            if (ids.contains(p.id)) out << p;
        }
        co_return out;
    }
    // The four methods here that throw are not coroutines, so the exception leaves at the call
    // itself and an unexpected use shows up at once.
    QCoro::Task<ProductEntity> getProduct(QString) override { throw std::logic_error("unused"); }
    QCoro::Task<ProductEntity> createProduct(ProductFields) override { throw std::logic_error("unused"); }
    QCoro::Task<ProductEntity> updateProduct(QString, bool, ProductFields) override { throw std::logic_error("unused"); }
    QCoro::Task<void> deleteProduct(QString) override { throw std::logic_error("unused"); }
    QCoro::Task<std::optional<ProductEntity>> findByBarcode(QString, QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<ProductEntity>> findBySku(QString, QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<ProductEntity>> findByCode(QString, QString) override { co_return std::nullopt; }
    QCoro::Task<std::optional<ProductEntity>> findByScalePlu(QString, QString) override { co_return std::nullopt; }
    QCoro::Task<QList<ProductEntity>> pinnedProducts(QString) override { co_return {}; }
    QCoro::Task<QList<RootCategory>> rootCategories(QString) override { co_return {}; }
    QCoro::Task<QList<ProductEntity>> productsInRootCategory(QString, QString) override { co_return {}; }
    QCoro::Task<void> storeLocally(QList<ProductEntity>) override { co_return; }
};

// Holds 120 products: the 60 even numbers are "Pan 000" to "Pan 118" and the 60 odd ones "Leche
// 001" to "Leche 119". The number is padded to three digits so that a search such as "pan 0" has a
// predictable count. The repository is declared before the notifier because the notifier is built
// from it.
struct CatalogStateRig {
    std::shared_ptr<SlowProductRepository> repo = std::make_shared<SlowProductRepository>();
    CatalogNotifier notifier{std::make_shared<ListProducts>(repo)};
    CatalogStateRig() {
        for (int i = 0; i < 120; ++i) {
            repo->all.append(logicProduct(QString::number(i), (i % 2 ? QStringLiteral("Leche %1") : QStringLiteral("Pan %1"))
                                                                  .arg(i, 3, 10, QLatin1Char('0')),
                                          1000 + i));
        }
    }
    // Dereferences without a check, so call it only once a load has succeeded.
    const CatalogLoaded& loaded() const { return *notifier.loaded(); }
};


// The 120 products come as pages of 50, 50 and 20. The failed read must leave the page number at
// 2, since the retry after it has to fetch page 3 and bring the list to 120 rows.
TEST(CatalogState, PagesOfFiftyAndASilentFailedNextPage) {
    CatalogStateRig rig;
    run(rig.notifier.load(QStringLiteral("org")));
    ASSERT_NE(rig.notifier.loaded(), nullptr);
    EXPECT_EQ(rig.loaded().rows.size(), 50);
    EXPECT_EQ(rig.loaded().total, 120);
    EXPECT_TRUE(rig.loaded().hasMore);
    run(rig.notifier.loadMore(QStringLiteral("org")));
    EXPECT_EQ(rig.loaded().rows.size(), 100);
    EXPECT_EQ(rig.loaded().page, 2);
    rig.repo->failNextPages = true;
    run(rig.notifier.loadMore(QStringLiteral("org")));
    EXPECT_EQ(rig.loaded().rows.size(), 100);  // kept, no message
    EXPECT_FALSE(rig.loaded().loadingMore);
    rig.repo->failNextPages = false;
    run(rig.notifier.loadMore(QStringLiteral("org")));
    EXPECT_EQ(rig.loaded().rows.size(), 120);
    EXPECT_FALSE(rig.loaded().hasMore);
    // The length of the log is the proof: a loadMore at the end of the list must not reach the
    // repository.
    const qsizetype asked = rig.repo->asked.size();
    run(rig.notifier.loadMore(QStringLiteral("org")));  // nothing more to read
    EXPECT_EQ(rig.repo->asked.size(), asked);
}

// A long scroll keeps a key per loaded row but only the products used last; a row that comes
// back into view has its product read again by id, and a late answer for a replaced list is dropped.
TEST(CatalogState, OnlyTheProductsUsedLastAreHeldAndDroppedOnesAreReadAgain) {
    CatalogStateRig rig;
    // Sixty is more than one page but half of the full list, so loading three pages forces earlier
    // products out.
    rig.notifier.setHeldLimit(60);
    run(rig.notifier.load(QStringLiteral("org")));
    run(rig.notifier.loadMore(QStringLiteral("org")));
    run(rig.notifier.loadMore(QStringLiteral("org")));
    // A copy of the keys, which stays usable after the search further down replaces the list.
    const QList<CatalogRowKey> rows = rig.loaded().rows;
    ASSERT_EQ(rows.size(), 120);
    EXPECT_EQ(rows[7].name, rig.repo->all[7].name);
    EXPECT_EQ(rows[7].unitPriceCents, rig.repo->all[7].unitPriceCents);
    EXPECT_LE(rig.notifier.heldCount(), 60);
    EXPECT_EQ(rig.notifier.product(rows[0].id), nullptr) << "the first page was dropped";
    ASSERT_NE(rig.notifier.product(rows[119].id), nullptr);

    int arrivals = 0;
    QObject::connect(rig.notifier.held(), &CatalogHeldProducts::arrived, [&] { ++arrivals; });
    const qsizetype asked = rig.repo->asked.size();
    // Row 119 is still held, so only rows 0 and 1 should be read, in a single call logged as
    // "0,1#ids".
    rig.notifier.want({rows[0].id, rows[1].id, rows[119].id});
    ASSERT_TRUE(waitUntil([&] { return arrivals == 1; }, 2000));
    EXPECT_EQ(rig.repo->asked.mid(asked), QStringList{rows[0].id + QLatin1Char(',') + rows[1].id + QStringLiteral("#ids")})
        << "one read, only for the rows not held";
    const ProductEntity* back = rig.notifier.product(rows[0].id);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(*back, rig.repo->all[0]);
    // Reading dropped products back must push others out; the limit holds after the arrival too.
    EXPECT_LE(rig.notifier.heldCount(), 60);

    // A new search replaces the list: the products of the old one are not kept for it.
    run(rig.notifier.search(QStringLiteral("org"), QStringLiteral("pan")));
    // Row 119 is a "Leche" product, so it cannot be among the results for "pan" and must be gone
    // with the old list.
    EXPECT_EQ(rig.notifier.product(rows[119].id), nullptr);
    EXPECT_NE(rig.notifier.product(rig.loaded().rows[0].id), nullptr);
}

TEST(CatalogState, TheFirstPageIsShownBeforeItsCount) {
    CatalogStateRig rig;
    // Only the count is slow, so the first page arrives well before it.
    rig.repo->countDelayMs = {{QString(), 150}};
    startDetached(rig.notifier.load(QStringLiteral("org")));
    // The limit of 100 ms is below the count's 150 ms, so the rows must have appeared without
    // waiting for the count.
    ASSERT_TRUE(waitUntil([&] { return rig.notifier.loaded() != nullptr; }, 100));
    // Rows first, the total unknown but more to page through.
    EXPECT_EQ(rig.loaded().rows.size(), 50);
    EXPECT_FALSE(rig.loaded().totalKnown);
    EXPECT_TRUE(rig.loaded().hasMore);
    // A next page still on its way when the count lands keeps that count.
    rig.repo->delayMs = {{QString(), 250}};
    // The page takes 250 ms and the count is due sooner, so it lands while the page is on its way.
    // The page's answer must then add its rows without putting back the unknown total from when it
    // was asked for.
    startDetached(rig.notifier.loadMore(QStringLiteral("org")));
    ASSERT_TRUE(waitUntil([&] { return rig.loaded().page == 2 && !rig.loaded().loadingMore; }, 1000));
    EXPECT_EQ(rig.loaded().rows.size(), 100);
    EXPECT_TRUE(rig.loaded().totalKnown);
    EXPECT_EQ(rig.loaded().total, 120);
    EXPECT_TRUE(rig.loaded().hasMore);

    // A count of a list that a newer search replaced is dropped: "pan 0" keeps its own.
    rig.repo->delayMs.clear();
    // The count for "le" would be 60. It answers after "pan 0" has replaced the list, and taking
    // it would show 60 where 50 is right.
    rig.repo->countDelayMs = {{QStringLiteral("le"), 200}};
    startDetached(rig.notifier.search(QStringLiteral("org"), QStringLiteral("le")));
    ASSERT_TRUE(waitUntil([&] { return rig.loaded().search == QStringLiteral("le"); }, 100));
    startDetached(rig.notifier.search(QStringLiteral("org"), QStringLiteral("pan 0")));
    // The condition never holds, so this simply runs the event loop for 300 ms, long enough for
    // the 200 ms count to arrive.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(rig.loaded().search, QStringLiteral("pan 0"));
    EXPECT_TRUE(rig.loaded().totalKnown);
    EXPECT_EQ(rig.loaded().total, 50);
    // Exactly 50 rows match, Pan 000 to Pan 098. The page is full, so its length alone cannot tell
    // that the list has ended; the count does.
    EXPECT_FALSE(rig.loaded().hasMore);

    // A short first page is its own count; a failed count leaves the list paging on full pages.
    rig.repo->failCounts = true;
    const qsizetype asked = rig.repo->asked.size();
    // Five rows match, Pan 010 to Pan 018. Fewer than 50 rows on page 1 already give the total, so
    // no count is asked for and the failing counts do not matter.
    run(rig.notifier.search(QStringLiteral("org"), QStringLiteral("pan 01")));
    EXPECT_EQ(rig.loaded().total, 5);
    EXPECT_TRUE(rig.loaded().totalKnown);
    EXPECT_FALSE(rig.loaded().hasMore);
    EXPECT_FALSE(rig.repo->asked.mid(asked).contains(QStringLiteral("pan 01#count")));
    // Sixty rows match, so page 1 is full and the count is needed, but it fails. The full page is
    // then the only sign that more may follow; page 2 brings 10 rows, and being short it settles
    // the total at 60.
    run(rig.notifier.search(QStringLiteral("org"), QStringLiteral("pan")));
    EXPECT_FALSE(rig.loaded().totalKnown);
    EXPECT_TRUE(rig.loaded().hasMore);
    run(rig.notifier.loadMore(QStringLiteral("org")));
    EXPECT_EQ(rig.loaded().rows.size(), 60);
    EXPECT_TRUE(rig.loaded().totalKnown);  // the short page ended the list
    EXPECT_FALSE(rig.loaded().hasMore);
}

TEST(CatalogState, TheLatestSearchStaysOnScreen) {
    CatalogStateRig rig;
    run(rig.notifier.load(QStringLiteral("org")));
    // "le" answers long after "leche" was asked: "leche" must stay.
    rig.repo->delayMs = {{QStringLiteral("le"), 200}, {QStringLiteral("leche"), 10}};
    startDetached(rig.notifier.search(QStringLiteral("org"), QStringLiteral("le")));
    startDetached(rig.notifier.search(QStringLiteral("org"), QStringLiteral("leche")));
    waitUntil([] { return false; }, 350);
    // Both searches match the same 60 products, so the total alone could not tell them apart; the
    // search text does.
    EXPECT_EQ(rig.loaded().search, QStringLiteral("leche"));
    EXPECT_EQ(rig.loaded().total, 60);

    // A next page of the old list that answers after a new search replaced it is dropped.
    rig.repo->delayMs = {{QStringLiteral("leche"), 200}, {QStringLiteral("pan"), 10}};
    // Asked while "leche" is still the list on screen, so its 10 remaining rows come back after
    // "pan" has replaced it. Appending them would give 60 rows, with "Leche" names at the end.
    startDetached(rig.notifier.loadMore(QStringLiteral("org")));
    startDetached(rig.notifier.search(QStringLiteral("org"), QStringLiteral("pan")));
    waitUntil([] { return false; }, 350);
    EXPECT_EQ(rig.loaded().search, QStringLiteral("pan"));
    EXPECT_EQ(rig.loaded().rows.size(), 50);
    for (const auto& p : rig.loaded().rows) EXPECT_TRUE(p.name.startsWith(QStringLiteral("Pan"))) << p.name.toStdString();
}

}  // namespace catalog_view_logic_test

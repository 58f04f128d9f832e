// The till's search: how hits are ordered, when the server is asked (only when nothing local
// matches), and the sheet's keys: Enter while typing searches at once, arrows move the highlight,
// and the list always ends on the answer for the text in the field.

#include "pos_test_fixture.h"
#include "pos_ui_fixture.h"

#include "core/diagnostics/app_logger.h"
#include "core/widgets/product_image.h"
#include "core/widgets/shared/search_text_field.h"
#include "database/db.h"
#include "features/pos/data/datasources/pos_catalog_local_datasource.h"
#include "features/pos/data/services/pos_search.h"
#include "features/pos/domain/pos_search_hit.h"
#include "features/pos/presentation/widgets/pos_lazy_tiles.h"
#include "features/pos/presentation/widgets/pos_search_modal.h"
#include "features/settings/presentation/org_config_providers.h"
#include "product.pb.h"
#include "servicecatalog.pb.h"
#include "support/view_test_kit.h"

#include <QMap>
#include <QPointer>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>


namespace pos_search_test {
using namespace palvenor;
using namespace palvenor::test;

const std::string kSearchProducts = "/product.ProductService/ListProducts";
const std::string kSearchServices = "/servicecatalog.ServiceCatalogService/ListServices";

QStringList searchNames(const QList<PosSearchHit>& hits) {
    QStringList names;
    for (const auto& h : hits) names.append((h.isService() ? QStringLiteral("s:") : QStringLiteral("p:")) + h.name());
    return names;
}

ProductEntity searchProduct(const QString& name) {
    ProductEntity p;
    p.id = name;
    p.name = name;
    return p;
}

ServiceEntity searchService(const QString& name) {
    ServiceEntity s;
    s.id = name;
    s.name = name;
    return s;
}

::product::ProductItem searchWireProduct(const std::string& id, const std::string& name, qint64 cents) {
    ::product::ProductItem p;
    p.set_id(id);
    p.set_orgid("org-1");
    p.set_sku("SKU-" + id);
    p.set_name(name);
    p.set_unitpricecents(cents);
    p.set_taxratepct(19.0);
    p.set_active(true);
    p.set_saletype("unit");
    p.set_priceunit("unit");
    return p;
}

::servicecatalog::ServiceItem searchWireService(const std::string& id, const std::string& name) {
    ::servicecatalog::ServiceItem s;
    s.set_id(id);
    s.set_orgid("org-1");
    s.set_name(name);
    s.set_unitpricecents(2'000'000);
    s.set_taxratepct(19.0);
    s.set_pricingmode("hourly");
    s.set_active(true);
    return s;
}

TEST(PosSearchMerge, NameMatchesFirstThenByFoldedName) {
    const QList<ProductEntity> products = {searchProduct("Leche"), searchProduct("Queso Gauda"),
                                           searchProduct("Ñoquis con queso"), searchProduct("Té negro")};
    const QList<ServiceEntity> services = {searchService("Corte de queso"), searchService("Armado")};
    struct Case {
        const char* query;
        QStringList expected;
    };
    const Case cases[] = {
        {"queso",
         {"s:Corte de queso", "p:Ñoquis con queso", "p:Queso Gauda", "s:Armado", "p:Leche", "p:Té negro"}},
        {"", {"s:Armado", "s:Corte de queso", "p:Leche", "p:Ñoquis con queso", "p:Queso Gauda", "p:Té negro"}},
        {"  QUESO   gau ",
         {"p:Queso Gauda", "s:Armado", "s:Corte de queso", "p:Leche", "p:Ñoquis con queso", "p:Té negro"}},
        {"te", {"s:Corte de queso", "p:Té negro", "s:Armado", "p:Leche", "p:Ñoquis con queso", "p:Queso Gauda"}},
        {"nada", {"s:Armado", "s:Corte de queso", "p:Leche", "p:Ñoquis con queso", "p:Queso Gauda", "p:Té negro"}},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(searchNames(mergeSearchHits(products, QString::fromUtf8(k.query), services)), k.expected) << k.query;
    }
}

// The real catalogue file and a loopback server behind the search.
class PosSearchTest : public ::testing::Test {
protected:
    PosSearchTest() {
        const QDateTime now = QDateTime::currentDateTime();
        ProductsCompanion gauda = PosFixture::posProductRow("gauda", 899'000);
        gauda.name = QString("Queso Gauda");
        gauda.categoryPath = QString("Lácteos / Quesos");
        gauda.imagePath = QString("product_images/gauda.png");
        ProductsCompanion butter = PosFixture::posProductRow("butter", 299'000);
        butter.name = QString("Mantequilla");
        butter.sku = QString("QUESO-9");  // matches "queso" only through its SKU
        ProductsCompanion bread = PosFixture::posProductRow("bread", 150'000);
        bread.name = QString("Pan amasado");
        fx.writeProducts({gauda, butter, bread});
        run(fx.db().dao<ServicesDao>().upsertAll(
            {ServicesCompanion{.id = QString("board"), .orgId = QString("org-1"), .name = QString("Tabla de quesos"),
                               .unitPriceCents = qint64(1'200'000), .pricingMode = QString("fixed"),
                               .categoryPath = QString("Eventos"), .active = true, .createdAt = now, .updatedAt = now},
             ServicesCompanion{.id = QString("cut"), .orgId = QString("org-1"), .name = QString("Corte y envasado"),
                               .unitPriceCents = qint64(500'000), .pricingMode = QString("hourly"), .active = true,
                               .createdAt = now, .updatedAt = now}}));
        ::product::ListProductsResponse products;
        *products.add_products() = searchWireProduct("remote-1", "Queso de cabra", 1'500'000);
        fx.server.on(kSearchProducts, Reply::message(products));
        ::servicecatalog::ListServicesResponse services;
        *services.add_services() = searchWireService("remote-s", "Quesería a domicilio");
        fx.server.on(kSearchServices, Reply::message(services));
    }

    QList<PosSearchHit> search(OrgSells sells, const QString& storeId, const QString& query) {
        return run(posSearch(&fx.c, PosSearchKey{posSessionOrgId(fx.c), query, sells, storeId}));
    }

    PosFixture fx;
};

TEST_F(PosSearchTest, LocalHitsWinAndTheServerIsAskedOnlyWhenNothingLocalMatches) {
    struct Case {
        const char* what;
        OrgSells sells;
        QString storeId;
        QString query;
        QStringList expected;
        int productCalls;
        int serviceCalls;
    };
    const Case cases[] = {
        {"SKU-only match after every name match, no server", OrgSells::both, "store-1", "queso",
         {"p:Queso Gauda", "s:Tabla de quesos", "p:Mantequilla"}, 0, 0},
        {"empty text lists everything by name", OrgSells::both, "store-1", "",
         {"s:Corte y envasado", "p:Mantequilla", "p:Pan amasado", "p:Queso Gauda", "s:Tabla de quesos"}, 0, 0},
        {"no shop: products are not searched locally, a service matches", OrgSells::both, "", "queso",
         {"s:Tabla de quesos"}, 0, 0},
        {"no shop, nothing local: the server for both", OrgSells::both, "", "gauda",
         {"s:Quesería a domicilio", "p:Queso de cabra"}, 1, 1},
        {"services only: never products, locally or remotely", OrgSells::services, "store-1", "gauda",
         {"s:Quesería a domicilio"}, 0, 1},
        {"products only: never services", OrgSells::products, "store-1", "envasado", {"p:Queso de cabra"}, 1, 0},
    };
    for (const Case& k : cases) {
        const int productsBefore = fx.server.callCount(kSearchProducts);
        const int servicesBefore = fx.server.callCount(kSearchServices);
        EXPECT_EQ(searchNames(search(k.sells, k.storeId, k.query)), k.expected) << k.what;
        EXPECT_EQ(fx.server.callCount(kSearchProducts) - productsBefore, k.productCalls) << k.what;
        EXPECT_EQ(fx.server.callCount(kSearchServices) - servicesBefore, k.serviceCalls) << k.what;
    }
    const auto sent = fx.server.lastCall(kSearchProducts).as<::product::ListProductsRequest>();
    EXPECT_EQ(sent.pagesize(), 80);
    EXPECT_EQ(sent.search(), "envasado");
}

TEST_F(PosSearchTest, RemoteHitsCarryTheListPriceAndAFailingHalfOnlyEmptiesItself) {
    run(fx.db().dao<PriceListDao>().upsertAll({PriceListItemsCompanion{.orgId = QString("org-1"),
                                                                       .kind = QString("product"),
                                                                       .itemId = QString("remote-1"),
                                                                       .priceListId = QString("pl-1"),
                                                                       .unitPriceCents = qint64(1'290'000),
                                                                       .netPriceCents = qint64(1'084'034),
                                                                       .active = true,
                                                                       .updatedAt = QDateTime::currentDateTime()}}));
    const auto priced = search(OrgSells::both, "", "cabra");
    ASSERT_EQ(priced.size(), 2);
    ASSERT_TRUE(priced[0].product());
    EXPECT_EQ(priced[0].product()->unitPriceCents, 1'290'000);

    fx.server.on(kSearchProducts, Reply::status(14, "sin conexión"));
    EXPECT_EQ(searchNames(search(OrgSells::both, "", "cabra")), QStringList{"s:Quesería a domicilio"});
    fx.server.on(kSearchServices, Reply::status(14, "sin conexión"));
    EXPECT_TRUE(search(OrgSells::both, "", "cabra").isEmpty());

    // Signed out: nothing local matches and nobody is asked.
    run(fx.c.read(sessionProvider).clear());
    const int calls = fx.server.callCount();
    EXPECT_TRUE(search(OrgSells::both, "store-1", "queso").isEmpty());
    EXPECT_EQ(fx.server.callCount(), calls);
}

class PosSearchModalTest : public PosSearchTest {
protected:
    PosSearchModalTest() {
        usePosUiPictures(fx.c, fx.root);
        sellsNow(OrgSells::both);
        window.resize(1000, 800);
        window.show();
    }
    ~PosSearchModalTest() override {
        if (modal) modal->reject();
        if (opening) result = run(std::move(*opening));
    }

    // What the organisation sells, once the live setting has it.
    void sellsNow(OrgSells sells) {
        const char* text = sells == OrgSells::both ? "both" : sells == OrgSells::services ? "services" : "products";
        fx.writeEmisorRow({.orgId = QStringLiteral("org-1"), .taxRatePct = 19.0, .sells = QString::fromLatin1(text)});
        ASSERT_TRUE(waitUntil([&] { return fx.c.read(orgSellsProvider).current() == sells; }));
    }

    PosSearchModal* open(const QString& text, const QString& storeId = QStringLiteral("store-1")) {
        opening.emplace(openPosSearchModal(&window, fx.c, text, storeId));
        modal = findVisible<PosSearchModal>(&window);
        return modal;
    }
    bool settled() {
        return waitUntil([this] { return modal && !modal->isSearching() && !modal->debounceTimer().isActive(); });
    }
    std::optional<PosSearchHit> finish() {
        auto r = run(std::move(*opening));
        opening.reset();
        return r;
    }

    QWidget window;
    QPointer<PosSearchModal> modal;
    std::optional<QCoro::Task<std::optional<PosSearchHit>>> opening;
    std::optional<PosSearchHit> result;
};

TEST_F(PosSearchModalTest, EnterWhileTypingSearchesAtOnceAndArrowsPickAHit) {
    ASSERT_NE(open(QString()), nullptr);
    ASSERT_TRUE(settled());
    EXPECT_EQ(modal->searchField()->placeholderText(), QStringLiteral("Buscar producto o servicio…"));
    EXPECT_EQ(modal->hits().size(), 5) << "the empty text lists everything";
    EXPECT_NEAR(modal->heightFraction(), 0.85, 0.001);

    const QPointer<QWidget> firstRow = modal->resultList()->cellAt(0);
    ASSERT_FALSE(firstRow.isNull());

    SearchTextField* field = modal->searchField();
    typeInto(field, QStringLiteral("queso"));
    ASSERT_TRUE(modal->debounceTimer().isActive());
    pressEnter(field);  // within the pause: searches now, chooses nothing
    EXPECT_FALSE(modal->debounceTimer().isActive());
    EXPECT_EQ(modal->committedQuery(), QStringLiteral("queso"));
    EXPECT_TRUE(modal->isVisible());
    pressEnter(field);  // the search is still running: no hits, nothing happens
    EXPECT_TRUE(modal->isVisible());
    ASSERT_TRUE(settled());
    ASSERT_EQ(searchNames(modal->hits()), (QStringList{"p:Queso Gauda", "s:Tabla de quesos", "p:Mantequilla"}));
    // The rows on screen show the new hits (made again only where needed); none of the old list stays.
    EXPECT_EQ(modal->resultList()->cellAt(0), firstRow.data()) << "the row was reused";
    EXPECT_EQ(modal->resultList()->builtIndexes(), (QList<int>{0, 1, 2}));
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(modal->resultList()->cellAt(i), nullptr);
        EXPECT_EQ(modal->resultList()->cellAt(i)->accessibleName(), modal->hits()[i].name()) << i;
    }

    pressEnter(field);  // three hits, none highlighted
    EXPECT_TRUE(modal->isVisible());
    struct Step {
        int key;
        int highlight;
    };
    const Step steps[] = {{Qt::Key_Up, -1}, {Qt::Key_Down, 0}, {Qt::Key_Down, 1}, {Qt::Key_Down, 2},
                          {Qt::Key_Down, 2}, {Qt::Key_Up, 1},  {Qt::Key_Up, 0},   {Qt::Key_Up, -1},
                          {Qt::Key_Down, 0}, {Qt::Key_Down, 1}};
    for (const Step& s : steps) {
        sendKey(field, s.key);
        EXPECT_EQ(modal->highlighted(), s.highlight);
    }
    EXPECT_EQ(field->text(), QStringLiteral("queso")) << "arrows never reach the text";
    QCoreApplication::processEvents();
    saveThemedScreenshots(modal, QStringLiteral("pos_search_hits"), 200);
    pressEnter(field);
    const auto chosen = finish();
    ASSERT_TRUE(chosen.has_value());
    ASSERT_TRUE(chosen->service());
    EXPECT_EQ(chosen->service()->id, QStringLiteral("board"));
}

// The first answer's rows take the list's whole width at once, however few they are (they were
// drawn about 100 wide, name and price cut, until the next key).
TEST_F(PosSearchModalTest, TheFirstAnswersRowsSpanTheList) {
    for (const char* text : {"pan", "", "queso"}) {
        SCOPED_TRACE(text);
        ASSERT_NE(open(QString::fromUtf8(text)), nullptr);
        ASSERT_TRUE(settled());
        QCoreApplication::processEvents();
        ASSERT_FALSE(modal->hits().isEmpty());
        QWidget* row = modal->resultList()->cellAt(0);
        ASSERT_NE(row, nullptr);
        EXPECT_GT(row->width(), 600);
        EXPECT_EQ(row->width(), modal->resultList()->viewport()->width());
        modal->reject();
        finish();
    }
}

TEST_F(PosSearchModalTest, OneHitIsTakenByEnterAndANewQueryDropsTheHighlight) {
    ASSERT_NE(open(QStringLiteral("pan")), nullptr);
    ASSERT_TRUE(settled());
    ASSERT_EQ(searchNames(modal->hits()), QStringList{"p:Pan amasado"});
    sendKey(modal->searchField(), Qt::Key_Down);
    EXPECT_EQ(modal->highlighted(), 0);
    typeInto(modal->searchField(), QStringLiteral(" "));  // typing goes on after the text that opened it
    EXPECT_EQ(modal->searchField()->text(), QStringLiteral("pan "));
    ASSERT_TRUE(settled());
    EXPECT_EQ(modal->highlighted(), -1) << "a new query clears the highlight, even for the same hit";
    EXPECT_EQ(modal->hits().size(), 1);
    pressEnter(modal->searchField());
    const auto chosen = finish();
    ASSERT_TRUE(chosen && chosen->product());
    EXPECT_EQ(chosen->product()->id, QStringLiteral("bread"));
}

// Rows are kept from one answer to the next and draw what they keep (their cut texts, their
// initials tile): after each text typed through the window, every row on show draws exactly what
// a row made for its hit draws in a sheet opened on that text.
TEST_F(PosSearchModalTest, KeptRowsDrawTheHitsTheyShowNow) {
    const auto rowsDrawn = [this] {
        // A stored picture counts once fetched.
        EXPECT_TRUE(waitUntil([this] {
            for (auto* image : modal->resultList()->findChildren<ProductImage*>()) {
                if (image->isVisible() && image->shown() == ProductImage::Shown::Icon && !image->loadFailed()) return false;
            }
            return true;
        }));
        QCoreApplication::processEvents();
        QList<QImage> rows;
        for (int i = 0; i < modal->hits().size(); ++i) {
            QWidget* row = modal->resultList()->cellAt(i);
            rows << (row ? row->grab().toImage() : QImage());
        }
        return rows;
    };
    // Each step changes the rows on show: other hits, fewer, more, and a picture where initials were.
    const QStringList texts{QStringLiteral("queso"), QStringLiteral("pan"), QString(), QStringLiteral("mant"),
                            QStringLiteral("queso")};
    QMap<QString, QList<QImage>> fresh;
    for (const QString& text : texts) {
        if (fresh.contains(text)) continue;
        ASSERT_NE(open(text), nullptr);
        ASSERT_TRUE(settled());
        fresh[text] = rowsDrawn();
        modal->reject();
        finish();
    }
    ASSERT_NE(open(QString()), nullptr);
    ASSERT_TRUE(settled());
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        windowRetype(modal->searchField(), text);
        ASSERT_TRUE(settled());
        ASSERT_EQ(modal->committedQuery(), text);
        const QList<QImage> kept = rowsDrawn();
        ASSERT_EQ(kept.size(), fresh[text].size());
        for (int i = 0; i < kept.size(); ++i) {
            EXPECT_FALSE(kept[i].isNull()) << "row " << i << " is not built";
            EXPECT_TRUE(kept[i] == fresh[text][i]) << "row " << i << " draws " << modal->resultList()->cellAt(i)->accessibleName().toStdString();
        }
    }
}

TEST_F(PosSearchModalTest, EmptyAndDismissedSearchesAnswerNothing) {
    fx.server.on(kSearchProducts, Reply::status(14, "sin conexión"));
    fx.server.on(kSearchServices, Reply::status(14, "sin conexión"));
    ASSERT_NE(open(QStringLiteral("zzz"), QString()), nullptr);
    ASSERT_TRUE(settled());
    EXPECT_EQ(modal->messageText(), QStringLiteral("Sin resultados"));
    pressEnter(modal->searchField());
    EXPECT_TRUE(modal->isVisible());
    saveThemedScreenshots(modal, QStringLiteral("pos_search_empty"));
    sendKey(modal->searchField(), Qt::Key_Escape);
    EXPECT_FALSE(finish().has_value());
}

TEST_F(PosSearchModalTest, TheListEndsOnTheAnswerForTheTextInTheField) {
    // The server answers a one-letter text late, so its answer arrives after the next one's.
    fx.server.on(kSearchProducts, [](const ReceivedCall& call) {
        const std::string text = call.as<::product::ListProductsRequest>().search();
        ::product::ListProductsResponse reply;
        *reply.add_products() = searchWireProduct("r-" + text, "Respuesta a " + text, 100'000);
        return Reply::message(reply).after(std::chrono::milliseconds(text.size() == 1 ? 600 : 0));
    });
    sellsNow(OrgSells::products);
    ASSERT_NE(open(QString(), QString()), nullptr);  // no shop: every search goes to the server
    ASSERT_TRUE(settled());
    SearchTextField* field = modal->searchField();
    typeInto(field, QStringLiteral("x"));
    pressEnter(field);  // "x" asked; its answer comes late
    typeInto(field, QStringLiteral("y"));
    pressEnter(field);  // "xy" asked and answered first
    ASSERT_TRUE(settled());
    EXPECT_EQ(searchNames(modal->hits()), QStringList{"p:Respuesta a xy"});
    ASSERT_TRUE(waitUntil([&] { return fx.server.callCount(kSearchProducts) == 3; }));
    waitUntil([] { return false; }, 900);  // the late answer to "x" arrives and is dropped
    EXPECT_EQ(searchNames(modal->hits()), QStringList{"p:Respuesta a xy"});
    QStringList asked;
    for (const auto& call : fx.server.calls(kSearchProducts)) {
        asked.append(QString::fromStdString(call.as<::product::ListProductsRequest>().search()));
    }
    // The two searches run at once, so the server may see them in either order.
    asked.sort();
    EXPECT_EQ(asked, (QStringList{"", "x", "xy"}));
}

// The local catalogue cannot be read and the server answers nothing: that is no answer, not "no
// hits". The cashier reads that the search failed and the log keeps its cause.
TEST_F(PosSearchModalTest, ASearchThatCannotReadTheCatalogueSaysSo) {
    fx.server.on(kSearchProducts, Reply::status(14, "sin conexión"));
    sellsNow(OrgSells::products);
    run(fx.db().execute(QStringLiteral("DROP TABLE \"products\"")));
    ASSERT_NE(open(QStringLiteral("queso")), nullptr);
    ASSERT_TRUE(settled());
    EXPECT_EQ(modal->messageText(), QStringLiteral("No se pudo buscar. Intenta de nuevo."));
    EXPECT_TRUE(modal->hits().isEmpty());
    pressEnter(modal->searchField());
    EXPECT_TRUE(modal->isVisible()) << "Enter chooses nothing";
    AppLogger::flush();
    const QString log = run(AppLogger::readAll());
    EXPECT_TRUE(log.contains(QStringLiteral("la búsqueda «queso» falló"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("products"))) << "the log names the cause";
}

// A search whose reads are given up for a newer query shows nothing of its own, reports no
// failure and never asks the server.
TEST_F(PosSearchModalTest, ASearchGivenUpForANewerOneShowsNothing) {
    // More squashes than a first screenful holds: the rest of "zap" is read by the whole search.
    QList<ProductsCompanion> squashes;
    for (int i = 0; i < PosSearchModal::kFirstScreenRows + 6; ++i) {
        ProductsCompanion row = PosFixture::posProductRow(QStringLiteral("zap-%1").arg(i), 100'000 + i);
        row.name = QStringLiteral("Zapallo %1").arg(i, 2, 10, QLatin1Char('0'));
        squashes.append(row);
    }
    fx.writeProducts(squashes);
    sellsNow(OrgSells::products);
    ASSERT_NE(open(QString()), nullptr);
    ASSERT_TRUE(settled());
    // The catalogue reader is busy, so "zap"'s whole search (after its first screenful) waits.
    QFuture<int> busy = fx.db().postCommitted([](db::Db&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        return 0;
    });
    SearchTextField* field = modal->searchField();
    typeInto(field, QStringLiteral("zap"));
    pressEnter(field);
    waitUntil([] { return false; }, 200);  // its first screenful is shown; the rest waits
    ASSERT_EQ(modal->hits().size(), PosSearchModal::kFirstScreenRows);
    for (int i = 0; i < 3; ++i) sendKey(field, Qt::Key_Backspace);
    typeInto(field, QStringLiteral("pan"));
    pressEnter(field);
    ASSERT_TRUE(settled());
    ASSERT_TRUE(waitUntil([&] { return busy.isFinished(); }));
    waitUntil([] { return false; }, 300);  // the given-up search ends
    EXPECT_EQ(searchNames(modal->hits()), QStringList{"p:Pan amasado"});
    EXPECT_EQ(modal->messageText(), QString());
    EXPECT_EQ(fx.server.callCount(kSearchProducts), 0);
    AppLogger::flush();
    const QString log = run(AppLogger::readAll());
    EXPECT_FALSE(log.contains(QStringLiteral("«zap» falló"))) << log.toStdString();
}

// The statements the catalogue's connections run for one text, by table, counted from before the
// fixture's file is opened.
class SearchStatementsSeen : public db::StatementObserver {
public:
    SearchStatementsSeen() { db::Db::observeStatements(this); }
    ~SearchStatementsSeen() override { db::Db::observeStatements(nullptr); }
    bool taking() const override { return true; }
    void seen(const db::SeenStatement& statement) override {
        if (!statement.expanded.toLower().contains("cabra")) return;
        const QString table = statement.sql.contains("FROM \"products\"")   ? QStringLiteral("products")
                              : statement.sql.contains("FROM \"services\"") ? QStringLiteral("services")
                                                                             : QStringLiteral("other");
        std::lock_guard<std::mutex> lock(m_mutex);
        m_byTable[table] += 1;
    }
    QMap<QString, int> byTable() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_byTable;
    }

private:
    std::mutex m_mutex;
    QMap<QString, int> m_byTable;
};

class PosSearchReadsTest : public SearchStatementsSeen, public PosSearchModalTest {};

// A text nothing local matches asks the server once its first screenful has read the catalogue,
// without reading the same nothing again.
TEST_F(PosSearchReadsTest, NothingLocalAsksTheServerAfterOneReadOfTheCatalogue) {
    ASSERT_NE(open(QStringLiteral("cabra")), nullptr);
    ASSERT_TRUE(settled());
    EXPECT_EQ(searchNames(modal->hits()), (QStringList{"p:Queso de cabra", "s:Quesería a domicilio"}));
    EXPECT_EQ(fx.server.callCount(kSearchProducts), 1);
    EXPECT_EQ(fx.server.callCount(kSearchServices), 1);
    EXPECT_EQ(byTable(), (QMap<QString, int>{{QStringLiteral("products"), 1}, {QStringLiteral("services"), 1}}))
        << "each local list read once, by the first screenful";
}

// Typed into the till's search, a product sold by the kilo is listed with its price per kilo.
TEST_F(PosSearchModalTest, AWeighedProductsRowSaysItsPricePerKilo) {
    ProductsCompanion bulk = PosFixture::posProductRow("bulk", 169'000);
    bulk.name = QString("Queso granel");
    bulk.saleType = QString("weight");
    bulk.priceUnit = QString("kg");
    fx.writeProducts({bulk});
    ASSERT_NE(open(QString()), nullptr);
    ASSERT_TRUE(settled());
    QApplication::setActiveWindow(modal->window());
    ASSERT_TRUE(waitUntil([&] { return modal->window()->isAncestorOf(QApplication::focusWidget()); }));
    for (const QChar ch : QStringLiteral("granel")) windowKey(modal, 0, Qt::NoModifier, QString(ch));
    ASSERT_TRUE(waitUntil([&] { return settled() && modal->committedQuery() == QStringLiteral("granel"); }));
    ASSERT_EQ(searchNames(modal->hits()), QStringList{"p:Queso granel"});
    QWidget* row = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (row = modal->resultList()->cellAt(0)) && row->isVisible(); }));
    EXPECT_EQ(row->accessibleName(), QStringLiteral("Queso granel"));
    EXPECT_EQ(row->accessibleDescription(), QStringLiteral("$1.690/kg"));
    saveThemedScreenshots(modal, QStringLiteral("pos_search_weighed"), 200);
}

// A row's price says the unit of what is sold by weight or volume, as its tile and cart line do.
TEST(PosSearchRows, APriceSaysItsUnitWhenSoldByWeightOrVolumeOrTheHour) {
    auto product = [](qint64 cents, const char* saleType, const char* unit) {
        ProductEntity p = searchProduct(QStringLiteral("x"));
        p.unitPriceCents = cents;
        p.saleType = QString::fromLatin1(saleType);
        p.priceUnit = QString::fromLatin1(unit);
        return PosSearchHit::ofProduct(p);
    };
    ServiceEntity hourly = searchService(QStringLiteral("Corte"));
    hourly.unitPriceCents = 500'000;
    hourly.pricingMode = QStringLiteral("hourly");
    ServiceEntity fixed = hourly;
    fixed.pricingMode = QStringLiteral("fixed");
    const struct {
        PosSearchHit hit;
        const char* price;
    } cases[] = {
        {product(169'000, "weight", "kg"), "$1.690/kg"},
        {product(99'000, "volume", "l"), "$990/l"},
        {product(150'000, "unit", "unit"), "$1.500"},
        {PosSearchHit::ofService(hourly), "$5.000/h"},
        {PosSearchHit::ofService(fixed), "$5.000"},
    };
    for (const auto& k : cases) EXPECT_EQ(posSearchRowPrice(k.hit), QString::fromUtf8(k.price));
}

TEST(PosSearchKeys, ArrowsMoveWithinTheHits) {
    struct Case {
        int key;
        bool press;
        int count;
        int highlighted;
        std::optional<int> expected;
    };
    const Case cases[] = {
        {Qt::Key_Down, true, 0, -1, -1},     {Qt::Key_Down, true, 3, -1, 0}, {Qt::Key_Down, true, 3, 2, 2},
        {Qt::Key_Up, true, 3, 0, -1},        {Qt::Key_Up, true, 3, -1, -1},  {Qt::Key_Up, true, 0, -1, -1},
        {Qt::Key_Down, false, 3, 0, std::nullopt}, {Qt::Key_A, true, 3, 0, std::nullopt},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(posSearchArrowHighlight(k.key, k.press, k.count, k.highlighted), k.expected)
            << k.key << " " << k.count << " " << k.highlighted;
    }
}

}  // namespace

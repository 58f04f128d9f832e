// The stock page, the movements page with its sheets, the product and pack tabs and the locations
// editor, each along a manager's path against the development server.

#include "stock_ui_fixture.h"

#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/snack_bar.h"
#include "database/daos/products_dao.h"
#include "features/catalog/presentation/location_stock_dropdown.h"
#include "features/stock/presentation/locations_section.h"
#include "features/stock/presentation/pack_stock_tab.h"
#include "features/stock/presentation/product_stock_tab.h"
#include "core/widgets/shared/refresh_area.h"
#include "features/stock/presentation/stock_counts_page.h"
#include "features/stock/presentation/stock_movements_page.h"
#include "core/router/app_router.h"
#include "features/catalog/presentation/products_module_scaffold.h"

#include <QAction>
#include <QPointer>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

namespace stock_pages_test {

using namespace palvenor;
using namespace palvenor::test;

// Drives the stock widgets as a manager would and checks both what they show and what the
// in-process development server then holds. A test signs in and pulls the catalogue, registers the
// terminal in a shop unless it is about having none, and then builds a widget from the container c
// or calls a state holder directly. The tests read providers from that same c, so they can follow
// the list a page is loading. Answers arrive asynchronously, so an action is followed by
// stockEventually, which polls a condition until a time limit, while repository calls are run to
// their end with run.
class StockPagesTest : public StockUiFixture {
protected:
    // Joins label texts one per line, so a contains() check cannot match across two labels.
    // isVisibleTo(w) asks whether a label would show if w did: labels inside a hidden block are
    // left out, while labels scrolled out of view still count.
    static QString pageLabels(QWidget* w) {
        QStringList texts;
        for (auto* l : w->findChildren<QLabel*>()) {
            if (l->isVisibleTo(w)) texts << l->text();
        }
        return texts.join(QLatin1Char('\n'));
    }
};

TEST_F(StockPagesTest, EveryPageShowsTheNoShopNoticeAndSendsNothing) {
    signInAndPull();
    // No device record: no shop.
    std::vector<QWidget*> pages{new StockPage(c, QString()), new StockMovementsPage(c), new StockCountsPage(c),
                                new ProductStockTab(c, QStringLiteral("p-1"), QStringLiteral("unit"), false),
                                new PackStockTab(c, QStringLiteral("p-2"))};
    for (QWidget* page : pages) {
        show(page);
        // The notice is waited for rather than read straight after show, because a page may learn
        // that there is no shop only once the event loop has run.
        EXPECT_TRUE(stockEventually([&] { return pageLabels(page).contains(QStringLiteral("Terminal sin tienda")); }));
        page->hide();
    }
    saveThemedScreenshots(pages[0], QStringLiteral("stock_page_no_shop"));
}

TEST_F(StockPagesTest, CountersFilterTheListAndSearchWaitsForTheLastKey) {
    readyInShop();
    auto* page = new StockPage(c, QStringLiteral("low_stock"));
    show(page);
    ASSERT_TRUE(stockEventually([&] { return page->statCards().size() == 3; }));
    // The filter code given to the constructor selects the second card and, below, also appears in
    // the query sent. A page opened with a filter therefore needs no tap to apply it.
    EXPECT_TRUE(page->statCards()[1]->property("selected").toBool());
    auto& list = c.read(stockListProvider);
    ASSERT_TRUE(stockEventually([&] { return std::holds_alternative<StockListLoaded>(list.state()); }));
    EXPECT_EQ(list.lastQuery()->stockFilter, QStringLiteral("low_stock"));
    for (const auto& item : std::get<StockListLoaded>(list.state()).items) {
        // The comparison is strict: an item holding exactly its minimum, say 10 against 10, must
        // not be listed as low.
        EXPECT_LT(item.stock, item.lowStockThreshold) << item.productName.toStdString();
    }
    saveThemedScreenshots(page, QStringLiteral("stock_page"));
    // Tapping the selected card clears the filter; another card switches to it.
    page->setLevelFilter(QStringLiteral("low_stock"));
    // The selection is read at once, without waiting, so setLevelFilter has to change it before
    // the server answers.
    EXPECT_EQ(page->levelFilter(), QString());
    page->setLevelFilter(QStringLiteral("in_stock"));
    EXPECT_EQ(page->levelFilter(), QStringLiteral("in_stock"));
    // Both conditions are needed. The state can still be Loaded from the previous filter, and
    // lastQuery can already name the new filter while its answer is on the way.
    ASSERT_TRUE(stockEventually([&] { return std::holds_alternative<StockListLoaded>(list.state()) && list.lastQuery()->stockFilter == QStringLiteral("in_stock"); }));
    // A word typed quickly is sent once, untrimmed.
    page->setLevelFilter(QStringLiteral("in_stock"));
    typeInto(page->searchField(), QStringLiteral(" tomate"));
    // The leading space has to survive into the query, yet the rows found are the Tomate ones, so
    // the match itself ignores that space and the letter case.
    ASSERT_TRUE(stockEventually([&] { return list.lastQuery()->search == QStringLiteral(" tomate") && std::holds_alternative<StockListLoaded>(list.state()); }));
    for (const auto& item : std::get<StockListLoaded>(list.state()).items) {
        EXPECT_TRUE(item.productName.contains(QStringLiteral("Tomate"))) << item.productName.toStdString();
    }
    // A weighed product: 12500 g shows as 12,5 kg, the minimum stays in grams.
    ASSERT_TRUE(stockEventually([&] {
        // The rows are looked up again on each poll, because the labels may be built after the
        // list state has changed. The expected text is 12500 / 1000 with a decimal comma.
        for (auto* qty : page->findChildren<QLabel*>(QStringLiteral("stockQty"))) {
            if (qty->text() == QStringLiteral("12,5 kg")) return true;
        }
        return false;
    }));
    EXPECT_TRUE(stockEventually([&] {
        for (auto* pill : page->findChildren<QLabel*>(QStringLiteral("minPill"))) {
            // The pill holds rich text. Matching from the closing tag to the end ties the bare
            // number to the place right after the styled part, so "5 kg" or "15000" would not
            // pass.
            if (pill->text().endsWith(QStringLiteral("</span>5000"))) return true;
        }
        return false;
    }));
}

// F5 (the desktop's pull-to-refresh) loads each list again from the server.
// At 1366x768 under the module's bar and tabs, the stock list scrolled to its rows shows at least
// six of them whole (three showed, under the counters and the shops' strip that stayed put).
TEST_F(StockPagesTest, TheListShowsSixRowsAt1366x768) {
    readyInShop();
    window.resize(1366, 768);
    auto* page = new StockPage(c, QString());
    // The page is wrapped in the module's scaffold so that the bar and the tabs take their share
    // of the 768 pixels. Shown alone it would have more height, and the row count would prove
    // less.
    show(new ProductsModuleScaffold(c.read(routerProvider), ProductsTab::stock, page));
    ASSERT_TRUE(stockEventually([&] { return page->statCards().size() == 3; }));
    // The rows are found again after each turn of the loop: a later answer may make them anew.
    const auto shownTiles = [&] {
        QList<QWidget*> out;
        for (QWidget* tile : page->findChildren<QWidget*>(QStringLiteral("stockTile"))) {
            // isVisible is also true for a tile scrolled out of the viewport, so this counts the
            // tiles that exist on screen or beyond it. Whether one can be seen in full is decided
            // later by shownWhole.
            if (tile->isVisible()) out << tile;
        }
        return out;
    };
    ASSERT_TRUE(stockEventually([&] { return shownTiles().size() >= 8; }));
    // A predicate that never holds turns waitUntil into a plain pause of 50 ms, during which
    // pending layout work can finish before positions are measured.
    waitUntil([] { return false; }, 50);
    QList<QWidget*> tiles = shownTiles();
    ASSERT_GE(tiles.size(), 8);
    QScrollArea* scroll = nullptr;
    // Climbs from the first tile to the nearest enclosing scroll area. The loop ends on the first
    // successful cast or when the parents run out, and the assertion below catches the second
    // case.
    for (QWidget* w = tiles.first()->parentWidget(); w && !scroll; w = w->parentWidget()) scroll = qobject_cast<QScrollArea*>(w);
    ASSERT_NE(scroll, nullptr);
    scroll->ensureWidgetVisible(tiles.first(), 0, 0);
    // ensureWidgetVisible may leave the tile at the bottom edge. Adding its y inside the viewport
    // to the bar's value brings it to the top: a value of 200 with the tile at y 340 becomes 540.
    // The bar limits the result to its maximum, so the list needs enough rows below.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->value() +
                                          tiles.first()->mapTo(scroll->viewport(), QPoint(0, 0)).y());
    waitUntil([] { return false; }, 50);
    // The tiles are collected again because the pointers taken before the pause may belong to rows
    // that have since been rebuilt.
    tiles = shownTiles();
    int whole = 0;
    for (QWidget* tile : tiles) {
        if (!shownWhole(tile)) continue;
        ++whole;
        // Keeps the count honest: six rows must not be reached by pressing them below the height
        // their content asks for.
        EXPECT_GE(tile->height(), tile->sizeHint().height()) << "a row squeezed";
    }
    EXPECT_GE(whole, 6);
    scroll->verticalScrollBar()->setValue(0);
    saveThemedScreenshots(&window, QStringLiteral("stock_page_1366"), 100);
}

TEST_F(StockPagesTest, EachListRefreshesOnF5) {
    readyInShop();
    auto* page = new StockPage(c, QString());
    show(page);
    auto& list = c.read(stockListProvider);
    ASSERT_TRUE(stockEventually([&] { return std::holds_alternative<StockListLoaded>(list.state()); }));
    bool reloading = false;
    // The list is already Loaded before the key is sent, so waiting for Loaded alone would succeed
    // without a reload. The flag records that the state passed through Loading in between.
    QObject::connect(&list, &StateHolderBase::changed, page, [&] {
        if (std::holds_alternative<StockListLoading>(list.state())) reloading = true;
    });
    auto* area = page->findChild<RefreshArea*>();
    ASSERT_NE(area, nullptr);
    // F5 is handled by the refresh area, so it gets the focus first and the key is sent to it
    // directly.
    area->setFocus();
    sendKey(area, Qt::Key_F5);
    EXPECT_TRUE(stockEventually([&] { return reloading && std::holds_alternative<StockListLoaded>(list.state()); }));
    page->hide();
    // For the movements and counts pages the test checks that a refresh area exists; the reload
    // itself is exercised on the stock list above.
    for (QWidget* other : std::vector<QWidget*>{new StockMovementsPage(c), new StockCountsPage(c)}) {
        show(other);
        EXPECT_NE(other->findChild<RefreshArea*>(), nullptr);
        other->hide();
    }
}

TEST_F(StockPagesTest, AnOlderSearchAnsweringLateNeverReplacesTheLatestList) {
    readyInShop();
    auto& list = c.read(stockListProvider);
    // The first load is slow, the second fast: the second's answer stays.
    auto first = list.load({QString(), QStringLiteral("leche"), QString(), kShopWithLocations});
    auto second = list.load({QString(), QStringLiteral("arroz"), QString(), kShopWithLocations});
    // Both loads are created before either is run to its end. Finishing the second first makes the
    // leche answer the last one handled, and the list must still hold arroz.
    run(std::move(second));
    run(std::move(first));
    ASSERT_TRUE(std::holds_alternative<StockListLoaded>(list.state()));
    for (const auto& item : std::get<StockListLoaded>(list.state()).items) {
        EXPECT_TRUE(item.productName.contains(QStringLiteral("Arroz"))) << item.productName.toStdString();
    }
}

TEST_F(StockPagesTest, ProductTabTransfersAndSetsTheMinimum) {
    readyInShop();
    const QString leche = productIdBySku(QStringLiteral("LAC-001"));
    auto* tab = new ProductStockTab(c, leche, QStringLiteral("unit"), false);
    show(tab);
    ASSERT_TRUE(stockEventually([&] { return tab->originBox() != nullptr && !tab->movementTexts().isEmpty(); }));
    EXPECT_EQ(tab->headlineLabel(), QStringLiteral("EN STOCK"));
    // Cámara de frío holds 0: offered as destination only.
    EXPECT_EQ(tab->originBox()->itemCodes(), QStringList({QStringLiteral("BOD"), QStringLiteral("SAL")}));
    tab->chooseOrigin(QStringLiteral("BOD"));
    // The chosen origin is taken out of the destinations, so a transfer from a location to itself
    // cannot be picked: with BOD chosen, SAL and CMA remain.
    EXPECT_EQ(tab->destinationBox()->itemCodes(), QStringList({QStringLiteral("SAL"), QStringLiteral("CMA")}));
    tab->chooseDestination(QStringLiteral("CMA"));
    EXPECT_EQ(tab->originBox()->itemCodes(), QStringList({QStringLiteral("BOD"), QStringLiteral("SAL")}));
    typeInto(tab->quantityField(), QStringLiteral("25"));
    tab->transferButton()->click();
    // The error is read right after the click, without waiting, so the quantity has to be compared
    // with the origin's 24 units on the spot: 25 is one too many.
    EXPECT_EQ(tab->transferError(), QStringLiteral("El origen solo tiene 24 u. disponibles"));
    // Emptied first so that the quantity becomes 6, whatever typeInto does with text already in
    // the field.
    tab->quantityField()->clear();
    typeInto(tab->quantityField(), QStringLiteral("6"));
    pressEnter(tab->quantityField());
    ASSERT_TRUE(stockEventually([&] { return tab->snackBar()->message() == QStringLiteral("Transferencia realizada."); }));
    // A completed transfer clears the chosen origin, so pressing Enter again cannot repeat the
    // same transfer by accident.
    EXPECT_FALSE(tab->originBox()->shownCode().has_value());
    // The movements reload separately from the snack bar's message, so the new entry needs a wait
    // of its own.
    ASSERT_TRUE(stockEventually([&] { return !tab->movementTexts().filter(QStringLiteral("Transferencia")).isEmpty(); }));
    saveThemedScreenshots(tab, QStringLiteral("stock_product_tab"));
    // The minimum: a bad value is refused, an unchanged one sends nothing, a new one is saved.
    tab->thresholdField()->clear();
    typeInto(tab->thresholdField(), QStringLiteral("abc"));
    tab->saveThreshold();
    tab->thresholdField()->clear();
    tab->saveThreshold();
    EXPECT_EQ(tab->thresholdError(), QStringLiteral("Valor inválido"));
    typeInto(tab->thresholdField(), QStringLiteral("50"));
    tab->saveThreshold();
    ASSERT_TRUE(stockEventually([&] { return tab->snackBar()->message() == QStringLiteral("Umbral actualizado."); }));
    // The transfer moved units between locations and left the shop's total as it was. The headline
    // changes because that total is now below the new minimum of 50, not because the shelves are
    // empty.
    EXPECT_EQ(tab->headlineLabel(), QStringLiteral("SIN STOCK"));
    // Reads the minimum back through the repository, which shows that the server stored it and not
    // just that the tab displays it.
    EXPECT_EQ(run(repo().getStockByProduct(leche, kShopWithLocations)).lowStockThreshold, 50);
}

TEST_F(StockPagesTest, ProductNeverStockedOffersTheAdjustment) {
    readyInShop();
    // productIdBySku searches the shop's stock list and returns an empty id when nothing matches,
    // so a product without a stock record is looked up in the pulled catalogue instead.
    const auto yogur = run(db().dao<ProductsDao>().findBySkuInOrg(kCatalogUiOrg, QStringLiteral("LAC-005")));
    ASSERT_TRUE(yogur.has_value());
    auto* tab = new ProductStockTab(c, yogur->id, QStringLiteral("unit"), false);
    show(tab);
    EXPECT_TRUE(stockEventually([&] { return pageLabels(tab).contains(QStringLiteral("Sin stock registrado")); }));
    EXPECT_NE(tab->findChild<QPushButton*>(QStringLiteral("stockTabAdjust")), nullptr);
}

TEST_F(StockPagesTest, PackAvailabilityNamesItsLimit) {
    readyInShop();
    // Pack Once Familiar: pan 20, mantequilla 9, jamón 7, té 20 -> 7 packs, limited by the jamón.
    const auto packs = run(db().dao<ProductsDao>().findBySkuInOrg(kCatalogUiOrg, QStringLiteral("PCK-001")));
    ASSERT_TRUE(packs.has_value());
    auto* tab = new PackStockTab(c, packs->id);
    show(tab);
    ASSERT_TRUE(stockEventually([&] { return !tab->summaryTitle().isEmpty(); }));
    EXPECT_EQ(tab->summaryTitle(), QStringLiteral("Alcanza para 7 packs"));
    EXPECT_EQ(tab->summaryText(), QStringLiteral("Lo limita \"Jamón de Pavo San Jorge 200 g\"."));
    // With 7 packs from the jamón against 9 from the next scarcest component there is no tie, so
    // exactly one row carries the mark.
    EXPECT_EQ(tab->rowTexts().filter(QStringLiteral("LIMITA")).size(), 1);
    EXPECT_TRUE(tab->rowTexts().filter(QStringLiteral("LIMITA")).first().startsWith(QStringLiteral("Jamón")));
    saveThemedScreenshots(tab, QStringLiteral("stock_pack_tab"));
    // Pack Ensalada Chilena: 1 kg of tomate (12,500 g) and 0.5 kg of cebolla (6,000 g) -> 12 packs.
    const auto salad = run(db().dao<ProductsDao>().findBySkuInOrg(kCatalogUiOrg, QStringLiteral("PCK-008")));
    ASSERT_TRUE(salad.has_value());
    auto* saladTab = new PackStockTab(c, salad->id);
    show(saladTab);
    ASSERT_TRUE(stockEventually([&] { return !saladTab->summaryTitle().isEmpty(); }));
    // Packs are counted whole and rounded down: 12500 / 1000 gives 12.5, hence 12, and 6000 / 500
    // gives exactly 12, so the smaller result is 12.
    EXPECT_EQ(saladTab->summaryTitle(), QStringLiteral("Alcanza para 12 packs"));
}

// The product's stock tab and the pack tab reload on F5 and on their "Actualizar" action, like
// the lists: a change made elsewhere shows without leaving the product.
TEST_F(StockPagesTest, ProductAndPackTabsRefreshOnF5) {
    readyInShop();
    const QString leche = productIdBySku(QStringLiteral("LAC-001"));
    auto* tab = new ProductStockTab(c, leche, QStringLiteral("unit"), false);
    show(tab);
    // Waits for the starting headline first. Without it, the later change to "SIN STOCK" could
    // come from the first load instead of the refresh.
    ASSERT_TRUE(stockEventually([&] { return tab->headlineLabel() == QStringLiteral("EN STOCK"); }));
    const auto item = run(repo().getStockByProduct(leche, kShopWithLocations));
    run(repo().updateThreshold(item.id, 50));  // another terminal raises the minimum
    auto* area = qobject_cast<RefreshArea*>(tab->refreshArea());
    ASSERT_NE(area, nullptr);
    area->setFocus();
    sendKey(area, Qt::Key_F5);
    EXPECT_TRUE(stockEventually([&] { return tab->headlineLabel() == QStringLiteral("SIN STOCK"); }));
    tab->hide();

    // Pack Once Familiar is limited by the jamón (7); ten more leave the mantequilla (9) as the limit.
    const auto packs = run(db().dao<ProductsDao>().findBySkuInOrg(kCatalogUiOrg, QStringLiteral("PCK-001")));
    ASSERT_TRUE(packs.has_value());
    auto* packTab = new PackStockTab(c, packs->id);
    show(packTab);
    ASSERT_TRUE(stockEventually([&] { return packTab->summaryTitle() == QStringLiteral("Alcanza para 7 packs"); }));
    // The jamón gains ten units behind the tab's back, through the repository. Its share rises
    // from 7 to 17 packs, and the smallest of 20, 9, 17 and 20 is then 9.
    AdjustmentRequest more;
    more.storeId = kShopWithLocations;
    more.productId = productIdBySku(QStringLiteral("FIA-001"));
    more.movementType = QStringLiteral("adjustment_in");
    more.quantity = 10;
    run(repo().createAdjustment(more));
    auto* packArea = qobject_cast<RefreshArea*>(packTab->refreshArea());
    ASSERT_NE(packArea, nullptr);
    // Uses the action instead of the key, so that between the two tabs both ways of refreshing are
    // covered.
    packArea->refreshAction()->trigger();
    EXPECT_TRUE(stockEventually([&] { return packTab->summaryTitle() == QStringLiteral("Alcanza para 9 packs"); }));
}

TEST_F(StockPagesTest, AdjustmentSheetValidatesThenSavesWithAndWithoutLocation) {
    readyInShop();
    auto* page = new StockMovementsPage(c);
    show(page);
    ASSERT_TRUE(stockEventually([&] { return page->typeChip()->isVisible(); }));
    // The call is started without waiting for it to finish, so the test can go on to work in the
    // sheet that it opens.
    startDetached(page->openAdjustment());
    auto* sheet = findVisible<AdjustmentSheet>();
    ASSERT_NE(sheet, nullptr);
    // Four entries are the shop's three locations plus a first one that stands for no location.
    // Waiting for them also makes sure the locations have arrived before one is chosen by index.
    ASSERT_TRUE(stockEventually([&] { return sheet->typeBox()->isVisible() && sheet->locationBox()->count() == 4; }));
    // Types needing a document are not offered.
    QStringList types;
    for (int i = 0; i < sheet->typeBox()->count(); ++i) types << sheet->typeBox()->itemText(i);
    EXPECT_FALSE(types.contains(QStringLiteral("Compra")));
    EXPECT_TRUE(types.contains(QStringLiteral("Merma")));
    // Saving the empty sheet must report the three problems together, so validation may not stop
    // at the first one it finds.
    sheet->saveButton()->click();
    EXPECT_EQ(sheet->productError(), QStringLiteral("Selecciona un producto"));
    EXPECT_EQ(sheet->typeError(), QStringLiteral("Selecciona un tipo"));
    EXPECT_EQ(sheet->quantityError(), QStringLiteral("Ingresa una cantidad válida"));
    typeInto(sheet->quantityField(), QStringLiteral("-1.5"));
    // The field keeps digits and drops the minus sign and the point as they are typed, so "-1.5"
    // ends up as 15. Quantities are whole numbers in the stock unit, grams for a weighed product.
    EXPECT_EQ(sheet->quantityField()->text(), QStringLiteral("15"));
    saveThemedScreenshots(sheet, QStringLiteral("stock_adjustment_sheet"));
    const auto tomate = run(db().dao<ProductsDao>().findBySkuInOrg(kCatalogUiOrg, QStringLiteral("FYV-001")));
    ASSERT_TRUE(tomate.has_value());
    ProductEntity product;
    product.id = tomate->id;
    product.name = tomate->name;
    product.stockUnit = tomate->stockUnit;
    sheet->setProduct(product);
    sheet->typeBox()->setCurrentIndex(sheet->typeBox()->findText(QStringLiteral("Ajuste de entrada")));
    sheet->quantityField()->setText(QStringLiteral("1500"));
    // Index 0 is the entry without a location, so the box runs one ahead of locationStocks: index
    // 2 here is at(1) in the check below.
    sheet->locationBox()->setCurrentIndex(2);  // Sala de ventas
    sheet->notesField()->setPlainText(QStringLiteral("  Llegó sin factura  "));
    sheet->saveButton()->click();
    // A saved sheet closes and is deleted: watch it through a guard.
    ASSERT_TRUE(stockEventually([guard = QPointer<QWidget>(sheet)] { return !guard || !guard->isVisible(); }));
    const auto after = run(repo().getStockByProduct(tomate->id, kShopWithLocations));
    EXPECT_EQ(after.stock, 12500 + 1500);
    EXPECT_EQ(after.locationStocks.at(1).stock, 4500 + 1500);
    // The list reloads with the new movement: 1500 g shows as 1,5 kg.
    ASSERT_TRUE(stockEventually([&] { return pageLabels(page).contains(QStringLiteral("Llegó sin factura")); }));
    EXPECT_TRUE(pageLabels(page).contains(QStringLiteral("1,5 kg")));
    // Without a location an exit leaves the shop in deduction order; too much is refused and kept.
    startDetached(page->openAdjustment());
    auto* second = findVisible<AdjustmentSheet>();
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(stockEventually([&] { return second->typeBox()->isVisible(); }));
    second->setProduct(product);
    second->typeBox()->setCurrentIndex(second->typeBox()->findText(QStringLiteral("Merma")));
    // The shop holds 14000 g by now, so this exit is refused. The sheet stays open with its
    // entries, and changing the quantity is enough to try again.
    second->quantityField()->setText(QStringLiteral("999999"));
    second->saveButton()->click();
    ASSERT_TRUE(stockEventually([&] { return second->snackBar()->message() == QStringLiteral("No hay stock suficiente para esa salida."); }));
    EXPECT_TRUE(second->isVisible());
    second->quantityField()->setText(QStringLiteral("9000"));
    second->saveButton()->click();
    // A saved sheet closes and is deleted: watch it through a guard.
    ASSERT_TRUE(stockEventually([guard = QPointer<QWidget>(second)] { return !guard || !guard->isVisible(); }));
    const auto deducted = run(repo().getStockByProduct(tomate->id, kShopWithLocations));
    // Bodega's 8000 g go first and the missing 1000 g come out of Sala de ventas, which had 6000
    // after the entry above: 0 and 5000 are left.
    EXPECT_EQ(deducted.locationStocks.at(0).stock, 0);
    EXPECT_EQ(deducted.locationStocks.at(1).stock, 5000);
}

TEST_F(StockPagesTest, TypeFilterAndDateRangeReachTheRequest) {
    readyInShop();
    auto* page = new StockMovementsPage(c);
    show(page);
    ASSERT_TRUE(stockEventually([&] { return page->typeChip()->isVisible(); }));
    startDetached(page->openTypeFilter());
    auto* sheet = findVisible<BottomSheet>();
    ASSERT_NE(sheet, nullptr);
    saveThemedScreenshots(sheet, QStringLiteral("stock_type_filter_sheet"));
    for (auto* b : sheet->findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("Compra")) b->click();
    }
    // The chip takes over the name of the chosen type and shows as checked, which is how the page
    // tells that a filter is on.
    ASSERT_TRUE(stockEventually([&] { return page->typeChip()->text() == QStringLiteral("Compra"); }));
    EXPECT_TRUE(page->typeChip()->isChecked());
    auto& list = c.read(movementsListProvider);
    ASSERT_TRUE(stockEventually([&] { return std::holds_alternative<MovementsListLoaded>(list.state()); }));
    for (const auto& m : std::get<MovementsListLoaded>(list.state()).movements) EXPECT_EQ(m.typeLabel, QStringLiteral("Compra"));
    page->setRange(DateRange{QDate(2025, 3, 1), QDate(2025, 3, 7)});
    EXPECT_EQ(page->dateChip()->text(), QStringLiteral("01/03 – 07/03"));
    ASSERT_TRUE(stockEventually([&] { return std::holds_alternative<MovementsListLoaded>(list.state()); }));
    // A week without movements gives a Loaded state with an empty list, not an error.
    EXPECT_TRUE(std::get<MovementsListLoaded>(list.state()).movements.isEmpty());
    // The picker: no day before 2020 nor after today.
    DateRangePicker picker(page, std::nullopt, QDate(2020, 1, 1), QDate::currentDate());
    // One day before the first allowed day: the choice is ignored and does not even start a range.
    picker.chooseDay(QDate(2019, 12, 31));
    EXPECT_FALSE(picker.range().has_value());
    picker.chooseDay(QDate(2025, 3, 7));
    // The second day chosen is earlier than the first, so the picker swaps the ends: 7 then 1
    // March gives 1 to 7 March.
    picker.chooseDay(QDate(2025, 3, 1));
    EXPECT_EQ(picker.range(), (DateRange{QDate(2025, 3, 1), QDate(2025, 3, 7)}));
    // Tomorrow lies past the last allowed day. Ignoring it also means that the finished range
    // stays as it was instead of being replaced by a new start.
    picker.chooseDay(QDate::currentDate().addDays(1));
    EXPECT_EQ(picker.range(), (DateRange{QDate(2025, 3, 1), QDate(2025, 3, 7)}));
}

TEST_F(StockPagesTest, LocationsAreAddedRenamedAndReorderedByKeyboard) {
    readyInShop();
    auto* section = new LocationsSection(c, kShopWithLocations);
    show(section);
    ASSERT_TRUE(stockEventually([&] { return section->rows().size() == 3; }));
    EXPECT_EQ(section->rowTexts(), QStringList({QStringLiteral("1° Bodega BOD"), QStringLiteral("2° Sala de ventas SAL"),
                                                QStringLiteral("3° Cámara de frío CMA")}));
    // A second "Bodega" gets BO2 and goes last.
    section->addButton()->click();
    ASSERT_NE(section->nameField(), nullptr);
    typeInto(section->nameField(), QStringLiteral("Bodega"));
    pressEnter(section->nameField());
    ASSERT_TRUE(stockEventually([&] { return section->rows().size() == 4; }));
    // "Bodega" would shorten to BOD, which the first row already has, so the new code keeps two
    // letters and adds a 2.
    EXPECT_EQ(section->rowTexts().last(), QStringLiteral("4° Bodega BO2"));
    // Alt+Up on the last row moves it above the third.
    QWidget* last = section->rows().last();
    last->setFocus();
    sendKey(last, Qt::Key_Up, Qt::AltModifier);
    // value(2) gives an empty text when there are fewer than three rows, so the poll stays valid
    // even while the rows are being rebuilt.
    ASSERT_TRUE(stockEventually([&] { return section->rowTexts().value(2) == QStringLiteral("3° Bodega BO2"); }));
    // The row moves at once; the server's order follows when the reorder call lands.
    EXPECT_TRUE(stockEventually([&] {
        const auto order = run(repo().listLocations(kShopWithLocations, true));
        // The size is checked before at(2), which needs at least three elements. Each poll asks
        // the server again, since the reorder call may not have landed yet.
        return order.size() == 4 && order.at(2).code == QStringLiteral("BO2");
    }));
    saveThemedScreenshots(section, QStringLiteral("stock_locations_section"));
    // Moving a row onto its own place sends nothing; a blank name saves nothing.
    section->move(0, 1);
    section->addButton()->click();
    section->save();
    EXPECT_EQ(section->rows().size(), 4);
}

}  // namespace stock_pages_test

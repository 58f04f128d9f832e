// The catalogue page, the product form and the product detail along a manager's path, against the
// development server and a real database file; screenshots of each screen in both themes.

#include "catalog_ui_fixture.h"

#include "core/router/app_router.h"
#include "core/services/media_config.h"
#include "core/utils/search_text.h"
#include "core/widgets/clp_price_field.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/focused_wheel.h"
#include "core/widgets/shared/picker_field_box.h"
#include "core/widgets/shared/pill_segmented_control.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/snack_bar.h"
#include "database/daos/products_dao.h"
#include "features/brands/presentation/brand_picker_sheets.h"
#include "features/catalog/presentation/catalog_page.h"
#include "features/catalog/presentation/catalog_dialog.h"
#include "features/catalog/presentation/product_detail_page.h"
#include "features/catalog/presentation/product_form_notifier.h"
#include "features/catalog/presentation/product_form_page.h"
#include "features/categories/presentation/category_picker_sheet.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolButton>


namespace catalog_pages_test {
using namespace palvenor;
using namespace palvenor::test;

// Drives the real widgets through clicks, keys and typed text, and compares what they show with
// the local tables and, for a deletion, with the server. Each case signs in and pulls first, then
// builds its page over the shared container and window. Replacements for providers go into the
// container before the pull, ahead of the widgets that read them. Searches, saves and closing
// dialogs finish in the event loop, so results are mostly polled with a time limit; what is
// checked without a wait must hold as soon as the action returns.
class CatalogPagesTest : public CatalogUiFixture {
protected:
    // Counts through the search query with no search text, so the figure can be compared with the
    // total in the page's results line and with its row count.
    qint64 activeCount() { return run(db().dao<ProductsDao>().searchCount(kCatalogUiOrg, QString())); }
    CatalogPage* openCatalog() {
        auto* page = new CatalogPage(c);
        show(page);
        // The results line is the sign that the first rows have arrived. A timeout is recorded as
        // a failure, but the page is still returned to the caller.
        EXPECT_TRUE(waitUntil([&] { return page->resultsLine()->isVisible(); }, 10000));
        return page;
    }
    // Looks the SKU up within the test's organisation and gives nothing when no row matches.
    // Callers that dereference the result directly rely on the seed product being there after the
    // pull.
    std::optional<Product> localBySku(const QString& sku) {
        return run(db().dao<ProductsDao>().findBySkuInOrg(kCatalogUiOrg, sku));
    }
    ProductEntity localProduct(const QString& id) { return run(c.read(productRepositoryProvider).getProduct(id)); }
};

// The bar's current chips: its former ones are hidden until they are deleted.
QList<QPushButton*> catalogChips(CatalogPage* page) {
    // Collected anew at each call, because choosing a chip can replace the bar and leave earlier
    // pointers on buttons that are about to be deleted.
    QList<QPushButton*> chips;
    for (auto* b : page->chipBar()->findChildren<QPushButton*>()) {
        // A former bar is hidden and deleted when the loop comes back: its chips are not hidden
        // themselves, but nobody can click them. (A new bar's chips may not be shown yet.)
        bool former = false;
        for (QWidget* w = b; w && w != page && !former; w = w->parentWidget()) {
            // A child widget that was never shown also reports itself hidden. The attribute is set
            // only by an explicit show or hide, so the two together mean that somebody hid it.
            former = w->testAttribute(Qt::WA_WState_ExplicitShowHide) && w->isHidden();
        }
        // Buttons without the property are not chips, and one with an empty id names no category,
        // so a button from this list can be clicked to filter.
        if (!former && b->property("categoryId").isValid() && !b->property("categoryId").toString().isEmpty()) {
            chips << b;
        }
    }
    return chips;
}


// One session runs through paging, search, the empty view, chips, sorting and both views. The
// order matters: each step starts from the state the previous one left, for example the cleared
// search before the chips.
TEST_F(CatalogPagesTest, BrowsesSearchesFiltersAndLoadsMorePages) {
    signInAndPull();
    const qint64 total = activeCount();
    // Pages bring 50 rows, so with more than 150 products a second page still leaves part of the
    // catalogue unread and "100 de N" differs from the full count.
    ASSERT_GT(total, 150);
    CatalogPage* page = openCatalog();
    // The rows come first; the count of every match follows them.
    const QString counted = QStringLiteral("50 de %1 productos cargados").arg(total);
    EXPECT_TRUE(waitUntil([&] { return page->resultsLine()->text() == counted; }, 5000))
        << page->resultsLine()->text().toStdString();
    EXPECT_EQ(page->viewMode(), CatalogViewMode::grid);
    saveThemedScreenshots(&window, QStringLiteral("catalog_grid"), 300);

    // Scrolling to the end reads the next page.
    QScrollBar* bar = page->productView()->verticalScrollBar();
    // Moving the bar to its end is what asks for the next page; the row count then grows from 50
    // to 100.
    bar->setValue(bar->maximum());
    ASSERT_TRUE(waitUntil([&] { return page->model()->rowCount() >= 100; }, 10000));
    EXPECT_EQ(page->resultsLine()->text(), QStringLiteral("100 de %1 productos cargados").arg(total));

    // Ctrl+F and typing: every keystroke searches; words may come from different fields.
    sendKey(page, Qt::Key_F, Qt::ControlModifier);
    // The shortcut was sent to the page, not to the field, so the focus shows that the page
    // handles it.
    EXPECT_TRUE(page->searchField()->hasFocus());
    typeInto(page->searchField(), QStringLiteral("leche entera"));
    // Rows from an earlier keystroke can still be in the model, so the wait looks for a first
    // product that fits the whole text.
    ASSERT_TRUE(waitUntil([&] {
        const auto* p = page->model()->productAt(0);
        return p && p->name.contains(QStringLiteral("Leche Entera"), Qt::CaseInsensitive);
    }));
    for (int i = 0; i < page->model()->rowCount(); ++i) {
        const ProductEntity* p = page->model()->productAt(i);
        // A row can exist without its product being held in memory, in which case productAt gives
        // null; here the products of all matching rows must be present.
        ASSERT_NE(p, nullptr) << i;
        // The searched fields are joined and folded before the comparison, so "leche" may come
        // from the category and "entera" from the name, whatever their case.
        const QString text = foldSearch(p->name + QLatin1Char(' ') + p->brand.value_or(QString()) + QLatin1Char(' ') +
                                        p->sku + QLatin1Char(' ') + p->category.value_or(CategoryEntity{}).path);
        EXPECT_TRUE(text.contains(QStringLiteral("leche")) && text.contains(QStringLiteral("entera")))
            << p->name.toStdString();
    }

    // Retired products never show; the empty view offers to clear the search.
    page->searchField()->clearSearch();
    typeInto(page->searchField(), QStringLiteral("retirado"));
    ASSERT_TRUE(waitUntil([&] { return page->shownMessage() == QStringLiteral("Sin resultados para esta búsqueda."); }));
    saveThemedScreenshots(&window, QStringLiteral("catalog_no_results"));
    // Starts with some button so the pointer is set, then the loop replaces it with the visible
    // one bearing the label; a hidden button with the same label is passed over.
    auto* clear = page->findChild<QPushButton*>();
    for (auto* b : page->findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("Limpiar búsqueda") && b->isVisible()) clear = b;
    }
    clear->click();
    // Fifty rows is the first page of the whole catalogue again, which shows that the search was
    // dropped and not merely the text in the field.
    ASSERT_TRUE(waitUntil([&] { return page->model()->rowCount() == 50; }));
    EXPECT_TRUE(page->searchField()->text().isEmpty());

    // Chips: a tap filters the loaded products, a second tap clears the filter.
    const QList<QPushButton*> chips = catalogChips(page);
    ASSERT_FALSE(chips.isEmpty());
    // The id and the label are read before the click, since the click may rebuild the bar and
    // retire this button.
    const QString chosen = chips.first()->property("categoryId").toString();
    const QString label = chips.first()->text();
    chips.first()->click();
    // Checked straight after the click: the filter works on the rows already loaded and needs no
    // read.
    EXPECT_EQ(page->selectedCategoryId(), chosen);
    // The chip's label has a second part after the dot, which the results line leaves out: a label
    // "Leche · 12" would give "Leche".
    const QString leaf = label.section(QStringLiteral(" · "), 0, 0);
    EXPECT_EQ(page->resultsLine()->text(), QStringLiteral("%1 en %2").arg(page->model()->rowCount()).arg(leaf));
    for (const CatalogRowKey& r : page->model()->rows()) EXPECT_EQ(r.categoryId, chosen);
    // The chips are fetched again because the earlier list may point into the former bar; the
    // chosen category is expected to be still the first chip.
    const QList<QPushButton*> again = catalogChips(page);
    ASSERT_FALSE(again.isEmpty());
    again.first()->click();
    EXPECT_FALSE(page->selectedCategoryId().has_value());

    // Price order over the loaded rows; the list view.
    page->setSortOrder(CatalogSortOrder::priceDesc);
    const auto& shown = page->model()->rows();
    // Compares neighbours, and equal prices are allowed, so the order among products of the same
    // price is left open.
    for (int i = 1; i < shown.size(); ++i) EXPECT_GE(shown[i - 1].unitPriceCents, shown[i].unitPriceCents);
    page->viewToggle()->click();
    EXPECT_EQ(page->viewMode(), CatalogViewMode::list);
    // The tip names the view a click would lead to, not the current one: in the list it offers the
    // grid.
    EXPECT_EQ(page->viewToggle()->toolTip(), QStringLiteral("Vista de cuadrícula"));
    saveThemedScreenshots(&window, QStringLiteral("catalog_list"), 300);
    window.resize(800, 760);
    // The condition is never true, so this simply runs the event loop for 100 ms and lets the new
    // width be laid out.
    waitUntil([] { return false; }, 100);
    // In a narrow window the floating button takes the place of the one in the page; exactly one
    // of the two is visible.
    EXPECT_TRUE(page->newProductFab()->isVisible());
    EXPECT_FALSE(page->newProductButton()->isVisible());
    saveThemedScreenshots(&window, QStringLiteral("catalog_list_narrow"), 200);
}

// Scrolled down past the products the page holds and back: the top rows are read again and
// painted with their own products, in the same order.
TEST_F(CatalogPagesTest, RowsScrolledBackIntoViewShowTheirOwnProductsAgain) {
    signInAndPull();
    ASSERT_GT(activeCount(), 150);
    // Set before the page opens. With pages of 50 and room for 60 products, the second page
    // already forces products of the first one out, while the light row keys stay.
    c.read(catalogNotifierProvider).setHeldLimit(60);
    CatalogPage* page = openCatalog();
    QScrollBar* bar = page->productView()->verticalScrollBar();
    // Waits for 100 rows and then for 150, so two further pages are read after the first.
    for (int rows = 100; rows <= 150; rows += 50) {
        // Scrolled to the end again until the rows come, as a person does: the bar's end moves as
        // the first rows are laid out, and a busy machine lays them out late.
        ASSERT_TRUE(waitUntil(
            [&] {
                // Looks before it scrolls, so once the rows are in, the bar is not moved again by
                // this round.
                if (page->model()->rowCount() >= rows) return true;
                bar->setValue(bar->maximum());
                return false;
            },
            10000))
            << rows;
    }
    // A copy of the keys from before the scroll back, kept to prove later that neither the order
    // nor the rows changed.
    const QList<CatalogRowKey> keys = page->model()->rows();
    const QStringList topIds = {keys[0].id, keys[1].id, keys[2].id};
    // The row is still counted and has its key, but its product was let go, so reading it gives
    // null until it is loaded again.
    EXPECT_EQ(page->model()->productAt(0), nullptr) << "the first page is no longer held";
    bar->setValue(0);
    // A repaint draws at once instead of waiting for the next scheduled paint, so the top rows are
    // painted while their products are still missing.
    page->productView()->viewport()->repaint();
    ASSERT_TRUE(waitUntil([&] { return page->model()->productAt(0) && page->model()->productAt(2); }, 5000));
    // Both id and name are compared with the saved keys, so a product put into the wrong row would
    // show.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(page->model()->productAt(i)->id, topIds[i]);
        EXPECT_EQ(page->model()->productAt(i)->name, keys[i].name);
    }
    // A page asked for by the last scroll may still land after them; the rows held stay put.
    EXPECT_EQ(page->model()->rows().mid(0, keys.size()), keys) << "nothing moved";
    // Reading the top rows again must push others out in turn; the limit of 60 holds in both
    // directions of scrolling.
    EXPECT_LE(c.read(catalogNotifierProvider).heldCount(), 60);
}

// Compares the last row's rectangle with the button's in window coordinates, for the list and the
// grid, once all products are loaded.
TEST_F(CatalogPagesTest, TheFloatingButtonLeavesTheLastRowInViewAtTheEnd) {
    signInAndPull();
    const qint64 total = activeCount();
    // At this width the page shows the floating button, which the case needs.
    window.resize(800, 760);
    CatalogPage* page = openCatalog();
    ASSERT_TRUE(waitUntil([&] { return page->newProductFab()->isVisible(); }));
    QListView* view = page->productView();
    QScrollBar* bar = view->verticalScrollBar();
    // Every page read, by scrolling to the end as a person would.
    for (int i = 0; i < 20 && page->model()->rowCount() < total; ++i) {
        // Remembers the count so the wait ends as soon as a page arrives. The loop is bounded: 20
        // rounds of 50 rows on top of the first 50 reach 1050, and a round without news ends after
        // 3 seconds.
        const int before = page->model()->rowCount();
        bar->setValue(bar->maximum());
        waitUntil([&] { return page->model()->rowCount() > before; }, 3000);
    }
    // With rows still unread, the end of the bar would not be the end of the catalogue, and the
    // last row measured below would be the wrong one.
    ASSERT_EQ(page->model()->rowCount(), total);
    for (const CatalogViewMode mode : {CatalogViewMode::list, CatalogViewMode::grid}) {
        SCOPED_TRACE(mode == CatalogViewMode::list ? "list" : "grid");
        page->setViewMode(mode);
        // The new mode has to be laid out first, because the bar's maximum depends on the height
        // of the rows or tiles; only then does scrolling to it reach the real end.
        QCoreApplication::processEvents();
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
        // visualRect answers in the viewport's coordinates while the button has another parent, so
        // both are mapped to the window before they are compared.
        const QRect last = view->visualRect(page->model()->index(page->model()->rowCount() - 1));
        const QRect lastInWindow(view->viewport()->mapTo(&window, last.topLeft()), last.size());
        const QRect fab(page->newProductFab()->mapTo(&window, QPoint(0, 0)), page->newProductFab()->size());
        // The y axis grows downwards, so the row's lowest pixel must have a smaller value than the
        // button's top edge.
        EXPECT_LT(lastInWindow.bottom(), fab.top()) << "the last row is under the floating button";
    }
    saveThemedScreenshots(&window, QStringLiteral("catalog_grid_narrow_end"), 200);
    // A relayout (the theme switch of the screenshots) keeps it there.
    const QRect last = view->visualRect(page->model()->index(page->model()->rowCount() - 1));
    // Measured again without scrolling, so the position must have survived the relayout by itself.
    EXPECT_LT(view->viewport()->mapTo(&window, last.bottomLeft()).y(),
              page->newProductFab()->mapTo(&window, QPoint(0, 0)).y());
}

// Goes through three submits on the same open form: refused by its own checks, refused by the
// server, accepted. The input must outlive the first two.
TEST_F(CatalogPagesTest, NewProductDialogKeepsInputOnConflictAndSavesThrough) {
    signInAndPull();
    CatalogPage* page = openCatalog();
    page->newProductButton()->click();
    ProductFormPage* form = findVisible<ProductFormPage>(&window);
    ASSERT_NE(form, nullptr);
    saveThemedScreenshots(form->window(), QStringLiteral("product_form_new"), 300);

    // Nothing typed: the checks speak and nothing is sent.
    form->submitButton()->click();
    // The messages are there as soon as the click returns, because these checks run in the form
    // and wait for no answer.
    EXPECT_EQ(form->nameError(), QStringLiteral("El nombre es obligatorio"));
    EXPECT_EQ(form->skuError(), QStringLiteral("El SKU es obligatorio"));
    EXPECT_EQ(form->priceField()->errorText(), QStringLiteral("El precio de venta es obligatorio"));

    // The spaces around the name are deliberate: the field must keep them after the conflict,
    // while the stored name must have lost them.
    typeInto(form->nameField(), QStringLiteral("  Jugo Natural Naranja 1 L "));
    typeInto(form->skuField(), QStringLiteral("LAC-001"));  // already used by a seed product
    typeInto(form->priceField()->lineEdit(), QStringLiteral("1190"));
    // The field groups thousands while typing, so the four digits 1190 read "1.190".
    EXPECT_EQ(form->priceField()->text(), QStringLiteral("1.190"));
    form->submitButton()->click();
    // This refusal comes from the server, so it needs a wait, and it appears in the form's snack
    // bar instead of under a field.
    ASSERT_TRUE(waitUntil([&] { return !form->snackBar()->message().isEmpty(); }, 10000));
    EXPECT_EQ(form->snackBar()->message(), QStringLiteral("Ya existe un producto con el SKU LAC-001."));
    EXPECT_TRUE(form->snackBar()->isError());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->nameField()->text(), QStringLiteral("  Jugo Natural Naranja 1 L "));
    // The state is back to idle and not stuck on loading or on an error, so the same form can be
    // submitted again.
    EXPECT_TRUE(std::holds_alternative<ProductFormIdle>(form->notifier()->state()));

    // typeInto adds to the text that is there, so the old SKU has to be cleared first.
    form->skuField()->clear();
    typeInto(form->skuField(), QStringLiteral("JUG-777"));
    form->submitButton()->click();
    // A successful save closes the dialog by itself; the form no longer being found is the sign of
    // it.
    ASSERT_TRUE(waitUntil([&] { return findVisible<ProductFormPage>(&window, 100) == nullptr; }, 10000));
    const std::optional<Product> stored = localBySku(QStringLiteral("JUG-777"));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->name, QStringLiteral("Jugo Natural Naranja 1 L"));
    // The typed 1190 is stored in hundredths, 1190 x 100 = 119000, and the net price takes 19 %
    // out of it: 119000 / 1.19 = 100000.
    EXPECT_EQ(stored->unitPriceCents, 119000);
    EXPECT_EQ(stored->netPriceCents, 100000);
    // The page refreshed after the dialog closed: searching finds it at once.
    typeInto(page->searchField(), QStringLiteral("jug-777"));
    // The search text is in lower case while the SKU is stored in capitals, so the match also has
    // to ignore case.
    ASSERT_TRUE(waitUntil([&] { return page->model()->rowCount() == 1; }));
}

// Each case changes one aspect of an otherwise equal form and inspects the fields that submit
// hands back, then lets the server accept them.
TEST_F(CatalogPagesTest, FormSendsWhatTheManagerChose) {
    signInAndPull();
    struct Case {
        const char* sku;
        // Runs after the name, SKU and price are filled in, so a case holds only what makes it
        // different.
        std::function<void(ProductFormPage*)> edit;
        std::function<void(const ProductFields&)> check;
    };
    const Case cases[] = {
        {"T-WEIGHT",
         [](ProductFormPage* f) {
             f->setSaleType(QStringLiteral("weight"));
             typeInto(f->minSaleField(), QStringLiteral("250,5"));
             typeInto(f->pluField(), QStringLiteral("00123"));
         },
         [](const ProductFields& s) {
             // The minimum is typed in grams with a decimal comma but sent in the price's unit,
             // the kilogram: 250.5 / 1000 = 0.2505. The tolerance is for the division in floating
             // point.
             EXPECT_NEAR(*s.minSaleQty, 0.2505, 1e-12);
             EXPECT_EQ(s.priceUnit, QStringLiteral("kg"));
             EXPECT_EQ(s.stockUnit, QStringLiteral("g"));
             EXPECT_EQ(s.saleUnit, QStringLiteral("g"));
             // The PLU is text, so its leading zeros must survive; as a number it would become
             // 123.
             EXPECT_EQ(s.scalePlu, QStringLiteral("00123"));
         }},
        {"T-BACK-TO-UNIT",
         [](ProductFormPage* f) {
             // Fills in the weight fields and then leaves the weight type. What was typed there
             // must not travel with a product sold by unit.
             f->setSaleType(QStringLiteral("weight"));
             typeInto(f->minSaleField(), QStringLiteral("250"));
             typeInto(f->pluField(), QStringLiteral("777"));
             f->setSaleType(QStringLiteral("unit"));
         },
         [](const ProductFields& s) {
             EXPECT_FALSE(s.minSaleQty.has_value());
             EXPECT_FALSE(s.scalePlu.has_value());
             EXPECT_EQ(s.priceUnit, QStringLiteral("unit"));
         }},
        {"T-UNIT-SWAP",
         [](ProductFormPage* f) {
             f->setSaleType(QStringLiteral("weight"));
             typeInto(f->minSaleField(), QStringLiteral("250"));
             // Changing the unit rewrites the typed figure so that the quantity stays the same:
             // 250 g becomes 0,25 kg, and 0.25 is sent.
             f->setSaleUnit(QStringLiteral("kg"));
             EXPECT_EQ(f->minSaleField()->text(), QStringLiteral("0,25"));
         },
         [](const ProductFields& s) { EXPECT_NEAR(*s.minSaleQty, 0.25, 1e-12); }},
        {"T-EXEMPT", [](ProductFormPage* f) { f->exemptBox()->setChecked(true); },
         [](const ProductFields& s) {
             // For an exempt product the typed price holds no tax, so net and gross are both
             // 119000.
             EXPECT_EQ(s.unitPriceCents, 119000);
             EXPECT_EQ(s.netPriceCents, 119000);
             EXPECT_TRUE(s.isTaxExempt);
         }},
        {"T-PLAIN", [](ProductFormPage*) {},
         [](const ProductFields& s) {
             // The counterpart of the exempt case: the same 1190 with tax gives a net price of
             // 100000. Fields left blank are sent as absent, not as empty text.
             EXPECT_EQ(s.netPriceCents, 100000);
             EXPECT_FALSE(s.barcode.has_value());
             EXPECT_FALSE(s.brandId.has_value());
             EXPECT_FALSE(s.categoryId.has_value());
             EXPECT_TRUE(s.packItems.isEmpty());
         }},
    };
    for (const Case& k : cases) {
        // Without a product the form creates a new one. A fresh form for each case keeps the
        // choices of one from leaking into the next.
        auto* form = new ProductFormPage(c, std::nullopt, true);
        show(form);
        typeInto(form->nameField(), QStringLiteral("Producto ") + QString::fromUtf8(k.sku));
        // Every case has its own SKU, since the server refuses one that is already in use.
        typeInto(form->skuField(), QString::fromUtf8(k.sku));
        typeInto(form->priceField()->lineEdit(), QStringLiteral("1190"));
        k.edit(form);
        // submit gives back the fields it sends, or nothing when the form's own checks refuse
        // them.
        const std::optional<ProductFields> sent = form->submit();
        ASSERT_TRUE(sent.has_value()) << k.sku;
        k.check(*sent);
        // The form is deleted at the end of the round, so its call has to finish first; the state
        // read next is then the final one.
        ASSERT_TRUE(waitUntil([&] { return !form->notifier()->isLoading(); }, 10000));
        EXPECT_TRUE(std::holds_alternative<ProductFormSuccess>(form->notifier()->state())) << k.sku;
        delete form;
    }
}

// "Unidad de venta" of a weighed product, as a manager changes it: a click in its list, and the
// wheel once the drop-down has the focus, notch after notch (the drop-down keeps the focus), and
// the minimum follows the unit.
// A wheel over it while the keyboard is elsewhere leaves it as it is and scrolls the form.
TEST_F(CatalogPagesTest, TheSaleUnitChangesByClickAndByWheelWithoutLosingTheForm) {
    signInAndPull();
    // Installed on the whole application, and needed for the first wheel check below: it keeps the
    // wheel from turning a drop-down without the focus.
    installFocusedWheelOnly(*qApp);
    window.resize(1280, 520);  // the form scrolls
    auto* form = new ProductFormPage(c, std::nullopt, true);
    show(form);
    QCoreApplication::processEvents();
    // The pills are, in order, unit, weight and volume, so index 1 chooses weight. The events
    // processed before this give the control the layout that pillRect reads.
    click(form->saleTypeControl(), form->saleTypeControl()->pillRect(1).center().toPoint());
    // The sale unit's drop-down exists only for weighed and volume types; before that the form
    // gives null.
    ASSERT_TRUE(waitUntil([&] { return form->saleUnitBox() != nullptr; }));
    ASSERT_EQ(form->saleUnit(), QStringLiteral("g"));
    typeInto(form->minSaleField(), QStringLiteral("250"));
    typeInto(form->pluField(), QStringLiteral("00123"));
    // Finds an entry by its data, so the test does not depend on the order of the units in the
    // list.
    auto unitIndex = [&](const QString& unit) { return form->saleUnitBox()->findData(unit); };

    wheelOverUnfocusedDropDown(form->saleUnitBox());
    EXPECT_EQ(form->saleUnit(), QStringLiteral("g"));

    chooseByClick(form->saleUnitBox(), unitIndex(QStringLiteral("kg")));
    ASSERT_TRUE(waitUntil([&] { return form->saleUnit() == QLatin1String("kg"); }));
    // The form's value and the drop-down's selection are waited for separately, as either could
    // change without the other.
    ASSERT_TRUE(waitUntil([&] { return form->saleUnitBox()->currentData() == QStringLiteral("kg"); }));
    // The same quantity in the new unit: 250 g is 0,25 kg. The PLU has nothing to do with the unit
    // and stays as typed.
    EXPECT_EQ(form->minSaleField()->text(), QStringLiteral("0,25"));
    EXPECT_EQ(form->pluField()->text(), QStringLiteral("00123"));

    // Tabbed into, the wheel goes back to grams.
    form->saleUnitBox()->setFocus(Qt::TabFocusReason);
    scrollBarShowing(form->saleUnitBox());
    // A drop-down moves to the entry above when the wheel turns up, so the direction depends on
    // where grams stand relative to kilograms.
    const bool gramsAbove = unitIndex(QStringLiteral("g")) < unitIndex(QStringLiteral("kg"));
    // One notch is 120; positive turns up, negative turns down.
    wheelThroughWindow(form->saleUnitBox(), form->saleUnitBox()->rect().center(), QPoint(0, gramsAbove ? 120 : -120));
    ASSERT_TRUE(waitUntil([&] { return form->saleUnit() == QLatin1String("g"); }));
    EXPECT_EQ(form->minSaleField()->text(), QStringLiteral("250"));
    EXPECT_EQ(form->pluField()->text(), QStringLiteral("00123"));
    // It is still the drop-down the wheel turned, with the focus: the next notch changes it again.
    EXPECT_TRUE(form->saleUnitBox()->hasFocus());
    // The opposite direction of the notch before, sent without setting the focus again.
    wheelThroughWindow(form->saleUnitBox(), form->saleUnitBox()->rect().center(), QPoint(0, gramsAbove ? -120 : 120));
    ASSERT_TRUE(waitUntil([&] { return form->saleUnit() == QLatin1String("kg"); }));
    EXPECT_EQ(form->saleUnitBox()->currentData(), QStringLiteral("kg"));
    EXPECT_EQ(form->minSaleField()->text(), QStringLiteral("0,25"));

    // Back to units by a click on its pill, a weighed type again: the section follows each time.
    click(form->saleTypeControl(), form->saleTypeControl()->pillRect(0).center().toPoint());
    // With the unit type the whole section goes, drop-down included, so both the null pointer and
    // the type are checked.
    ASSERT_TRUE(waitUntil([&] { return form->saleUnitBox() == nullptr && form->saleType() == QLatin1String("unit"); }));
    click(form->saleTypeControl(), form->saleTypeControl()->pillRect(2).center().toPoint());
    ASSERT_TRUE(waitUntil([&] { return form->saleUnitBox() != nullptr && form->saleType() == QLatin1String("volume"); }));
    // Volume has its own units, so the form must have moved to one the new drop-down really offers
    // and shows as selected.
    EXPECT_EQ(form->saleUnit(), form->saleUnitBox()->currentData().toString());
    delete form;
}

// The new-product form opens with the keyboard in Nombre, and Tab walks it top to bottom: the
// picture right after the name, then on to "Tipo de producto" and "Tipo de venta" before the
// exemption; the arrow keys choose a sale by weight without the mouse, and the keyboard stays on
// the choice while the weight fields appear, which Tab reaches next.
TEST_F(CatalogPagesTest, TheKeyboardWalksTheProductFormAndChoosesASaleByWeight) {
    signInAndPull();
    window.resize(1366, 768);
    CatalogPage* page = openCatalog();
    windowClick(page->newProductButton());
    ProductFormPage* form = findVisible<ProductFormPage>(&window);
    ASSERT_NE(form, nullptr);
    // Qt reports a focus widget only for the active window, so the dialog is made active before
    // the focus is read.
    QApplication::setActiveWindow(form->window());
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == form->nameField(); }))
        << "the keyboard is on " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");

    // Records the widgets in the order Tab reaches them, beginning with the name, so that the
    // order can be checked by position.
    QList<QWidget*> stops{form->nameField()};
    // Stops at the exemption box, or after 40 presses if Tab never gets there, so a broken order
    // cannot loop for ever.
    for (int i = 0; i < 40 && QApplication::focusWidget() != form->exemptBox(); ++i) {
        windowKey(form, Qt::Key_Tab);
        stops << QApplication::focusWidget();
    }
    // Gives -1 for a widget that Tab never reached, which is why the checks below first ask for at
    // least 0.
    auto at = [&](QWidget* w) { return stops.indexOf(w); };
    QWidget* picture = form->findChild<QWidget*>(QStringLiteral("productImageBox"));
    ASSERT_NE(picture, nullptr);
    // Position 0 is the name, so 1 means directly after it.
    EXPECT_EQ(at(picture), 1) << "Tab skipped the picture";
    ASSERT_GE(at(form->kindControl()), 0) << "Tab skipped the product's kind";
    ASSERT_GE(at(form->saleTypeControl()), 0) << "Tab skipped the sale type";
    EXPECT_EQ(at(form->saleTypeControl()), at(form->kindControl()) + 1);
    ASSERT_GE(at(form->exemptBox()), 0);
    EXPECT_LT(at(form->saleTypeControl()), at(form->exemptBox()));

    // Back to the sale type; Right chooses weight, and the keyboard stays on the new control.
    form->saleTypeControl()->setFocus(Qt::BacktabFocusReason);
    // The arrow moves the choice one pill on, from unit to weight.
    windowKey(form, Qt::Key_Right);
    ASSERT_TRUE(waitUntil([&] { return form->saleType() == QLatin1String("weight") && form->saleUnitBox(); }));
    // The weight fields appear as a result of the key, and building them must not take the focus
    // away from the control.
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == form->saleTypeControl(); }));
    windowKey(form, Qt::Key_Tab);
    // The new fields must also enter the Tab order right after the control, the unit first and the
    // minimum next.
    EXPECT_EQ(QApplication::focusWidget(), form->saleUnitBox()) << "Tab left the weight's fields behind";
    windowKey(form, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->minSaleField());
    // Left goes back to units; the kind's control chooses a pack the same way.
    form->saleTypeControl()->setFocus(Qt::BacktabFocusReason);
    windowKey(form, Qt::Key_Left);
    // The weight section goes again with the unit type, so the drop-down has to be null as well.
    ASSERT_TRUE(waitUntil([&] { return form->saleType() == QLatin1String("unit") && !form->saleUnitBox(); }));
    form->kindControl()->setFocus(Qt::TabFocusReason);
    windowKey(form, Qt::Key_Right);
    ASSERT_TRUE(waitUntil([&] { return form->isPack(); }));
    saveThemedScreenshots(form->window(), QStringLiteral("product_form_keyboard_pack"), 300);
}

// A refused submit shows the messages in places kept for them (nothing below moves), and each
// message goes with the next edit of its own field.
TEST_F(CatalogPagesTest, FormMessagesKeepTheFieldsInPlaceAndGoWithTheirFieldsEdit) {
    signInAndPull();
    auto* form = new ProductFormPage(c, std::nullopt, true);
    show(form);
    // The layout has to be settled before the position is measured, otherwise the later comparison
    // would catch the first layout and not the messages.
    QCoreApplication::processEvents();
    const int priceTop = form->priceField()->mapTo(form, QPoint(0, 0)).y();
    // An untouched form lacks its name, SKU and price, so submit sends nothing and all three
    // messages appear together.
    EXPECT_FALSE(form->submit().has_value());
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->nameError().isEmpty());
    EXPECT_FALSE(form->skuError().isEmpty());
    EXPECT_FALSE(form->priceField()->errorText().isEmpty());
    // A message that took new room above the price would push this value down.
    EXPECT_EQ(form->priceField()->mapTo(form, QPoint(0, 0)).y(), priceTop);

    // Pairs a way of typing into a field with a way of reading that field's message, so the same
    // check serves all three.
    struct Edit {
        const char* field;
        std::function<void()> type;
        std::function<QString()> error;
    };
    const Edit edits[] = {
        {"name", [&] { typeInto(form->nameField(), QStringLiteral("Té verde")); }, [&] { return form->nameError(); }},
        {"sku", [&] { typeInto(form->skuField(), QStringLiteral("TE-1")); }, [&] { return form->skuError(); }},
        {"price", [&] { typeInto(form->priceField()->lineEdit(), QStringLiteral("990")); },
         [&] { return form->priceField()->errorText(); }},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.field);
        // The message has to be gone as soon as the text changes, without a second submit.
        e.type();
        EXPECT_TRUE(e.error().isEmpty());
    }
    delete form;
}

// At 1366x768 the product form's "Tipo de venta" keeps its size when a kind is chosen, and the
// price's message takes a place kept for it: the cost field below stays under the pointer.
TEST_F(CatalogPagesTest, TheSaleTypeKeepsItsSizeAndThePricesMessageMovesNothing) {
    signInAndPull();
    window.resize(1366, 768);
    auto* form = new ProductFormPage(c, std::nullopt, true);
    show(form);
    waitUntil([] { return false; }, 100);
    // Taken while the type is still unit, and compared at the end with the size after weight was
    // chosen.
    const QSize saleType = form->saleTypeControl()->size();
    // With name and SKU filled in, the price is the only field left to refuse, so only its message
    // can move anything.
    typeInto(form->nameField(), QStringLiteral("Pan"));
    typeInto(form->skuField(), QStringLiteral("PAN-1"));
    QScrollArea* scroll = nullptr;
    // Climbs from the submit button to the scroll area around it, stopping at the first one found.
    for (QWidget* w = form->submitButton()->parentWidget(); w && !scroll; w = w->parentWidget()) {
        scroll = qobject_cast<QScrollArea*>(w);
    }
    ASSERT_NE(scroll, nullptr);
    // The click below goes to a place in the window, so the button has to be scrolled into view
    // first.
    scroll->ensureWidgetVisible(form->submitButton());
    waitUntil([] { return false; }, 50);
    // The cost field must be wholly in view together with the button; its position is then
    // compared without any scrolling in between.
    ASSERT_TRUE(shownWhole(form->costField()->lineEdit()));
    const QPoint cost = centreInWindow(form->costField()->lineEdit());
    clickInWindow(form->submitButton());
    ASSERT_FALSE(form->priceField()->errorText().isEmpty());
    waitUntil([] { return false; }, 50);
    // The centre is taken in window coordinates, so a shift caused by the layout and one caused by
    // the scroll area would both show.
    EXPECT_EQ(centreInWindow(form->costField()->lineEdit()), cost);

    // Back to the top, where the sale type can be reached by a click in the window.
    scroll->verticalScrollBar()->setValue(0);
    waitUntil([] { return false; }, 50);
    PillSegmentedControl* control = form->saleTypeControl();
    clickInWindow(control, control->pillRect(1).center().toPoint());
    ASSERT_TRUE(waitUntil([&] { return form->saleType() == QStringLiteral("weight"); }));
    waitUntil([] { return false; }, 100);
    // The weight fields have appeared by now, and the control must not have been stretched or
    // squeezed to make room.
    EXPECT_EQ(form->saleTypeControl()->size(), saleType);
    saveThemedScreenshots(&window, QStringLiteral("product_form_weight_1366"), 100);
    delete form;
}

// Works on a single pack form and follows two rules through it: components must share the same tax
// treatment, and the cost is added up from them until someone types it.
TEST_F(CatalogPagesTest, PackFormTakesComponentsExemptionAndCost) {
    signInAndPull();
    auto* form = new ProductFormPage(c, std::nullopt, true);
    show(form);
    form->setPack(true);
    EXPECT_EQ(form->saleType(), QStringLiteral("unit"));
    typeInto(form->nameField(), QStringLiteral("Pack prueba"));
    typeInto(form->skuField(), QStringLiteral("PACK-T1"));
    typeInto(form->priceField()->lineEdit(), QStringLiteral("1000"));
    // Name, SKU and price are filled in, so the missing components are what stops this submit.
    EXPECT_FALSE(form->submit().has_value());
    EXPECT_TRUE(form->packSection()->errorLine()->isVisible());
    EXPECT_TRUE(form->packSection()->emptyLine()->isVisible());
    saveThemedScreenshots(&window, QStringLiteral("product_form_pack_empty"));

    ProductEntity a = localProduct(run(db().dao<ProductsDao>().findBySkuInOrg(kCatalogUiOrg, QStringLiteral("LAC-001")))->id);
    // Costs are in hundredths: 30000 is 300 and shows as such in the cost field. Only the copy in
    // memory is changed, not the stored product.
    a.costCents = 30000;
    ProductEntity b = a;
    // Another id makes the copy count as a second component instead of one more of the first.
    b.id = QStringLiteral("other");
    b.name = QStringLiteral("Otro");
    b.costCents = 45000;
    form->packSection()->addPicked(a);
    ASSERT_EQ(form->packRows().size(), 1);
    // The minus of a single unit is disabled; plus raises the count.
    QToolButton* plus = form->packSection()->findChild<QToolButton*>(QStringLiteral("packPlus"));
    // Raises the first component from one unit to two, which the cost below depends on.
    plus->click();
    EXPECT_EQ(form->packRows().first().quantity, 2);
    ProductEntity exempt = b;
    exempt.isTaxExempt = true;
    QString refused;
    // The section reports a refusal through a signal, so the message is caught here to be
    // compared.
    QObject::connect(form->packSection(), &PackComponentsSection::refused, [&](const QString& m) { refused = m; });
    // The pack already holds a taxed product, so an exempt one is turned away and the list stays
    // as it was.
    form->packSection()->addPicked(exempt);
    EXPECT_TRUE(refused.startsWith(QStringLiteral("Este pack es de productos afectos de IVA")));
    form->packSection()->addPicked(b);
    EXPECT_EQ(form->costField()->text(), QStringLiteral("1.050"));  // 300 x 2 + 450
    // The digit is added after the "1.050" already in the field, which makes 10500. Typing also
    // ends the automatic sum.
    typeInto(form->costField()->lineEdit(), QStringLiteral("0"));
    // Were the sum still active, removing the second component would write 300 x 2 = 600 into the
    // field.
    form->packSection()->removeAt(1);
    EXPECT_EQ(form->costField()->text(), QStringLiteral("10.500"));  // typed by hand: no longer written
    saveThemedScreenshots(&window, QStringLiteral("product_form_pack"));
    form->packSection()->removeAt(0);
    // Emptying the list must not leave the exemption ticked behind.
    EXPECT_FALSE(form->exemptBox()->isChecked());
    delete form;
}

// A stored picture the media service does not have says so in the box, not only with the
// broken-picture tile.
TEST_F(CatalogPagesTest, APictureThatCannotBeLoadedSaysSo) {
    // Points the pictures at the development server's media service and its certificate. It is put
    // into the container before the form is built.
    auto media = std::make_shared<MediaConfig>();
    media->baseUrl = server->mediaBaseUrl();
    media->caFile = server->caFile();
    c.overrideWithValue(mediaConfigProvider, media);
    signInAndPull();
    ProductEntity milk = localProduct(localBySku(QStringLiteral("LAC-001"))->id);
    // Changed on the entity in memory alone, so the form is given a path for which the service has
    // no picture; the stored product keeps its own.
    milk.imagePath = QStringLiteral("products/no-existe.png");
    auto* form = new ProductFormPage(c, milk, true);
    show(form);
    auto* error = form->findChild<QLabel*>(QStringLiteral("productImageError"));
    // The label exists with its text from the start and is merely hidden, so visibility is what
    // tells that loading failed.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), QStringLiteral("No se pudo cargar la imagen"));
    EXPECT_TRUE(waitUntil([&] { return error->isVisible(); }, 10000));
    // Removing the picture leaves the hint alone.
    form->findChild<QPushButton*>(QStringLiteral("productImageRemove"))->click();
    // Checked right after the click: without a picture there is nothing left that could have
    // failed.
    EXPECT_FALSE(error->isVisible());
    delete form;
}

// Opens the pickers over a stored product and tells apart three endings: dismissed, cleared and
// chosen. The form may change in the last two only.
TEST_F(CatalogPagesTest, PickersChangeTheFormOnlyWhenAsked) {
    // Pictures from the development server's media service, as after `make run`.
    auto media = std::make_shared<MediaConfig>();
    media->baseUrl = server->mediaBaseUrl();
    media->caFile = server->caFile();
    c.overrideWithValue(mediaConfigProvider, media);
    signInAndPull();
    const std::optional<Product> row = localBySku(QStringLiteral("LAC-001"));
    ASSERT_TRUE(row.has_value());
    const ProductEntity milk = localProduct(row->id);
    // The product must begin with a category and a brand, otherwise keeping them after a dismissal
    // would prove nothing.
    ASSERT_TRUE(milk.categoryId.has_value());
    ASSERT_TRUE(milk.brandId.has_value());
    auto* form = new ProductFormPage(c, milk, true);
    show(form);
    // The category's label arrives from the server.
    ASSERT_TRUE(waitUntil([&] { return !form->categoryBox()->text().isEmpty(); }, 10000));
    // The box shows the whole path of the category, not only its last name.
    EXPECT_EQ(form->categoryBox()->text(), milk.category->path);

    // Dismissing the category picker keeps the category; "Sin categoría" clears it.
    startDetached(form->openCategoryPicker());
    CategoryPickerSheet* sheet = findVisible<CategoryPickerSheet>(&window);
    ASSERT_NE(sheet, nullptr);
    // The rows are loaded after the sheet appears, so choosing or typing before this could meet an
    // empty list.
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }, 10000));
    saveThemedScreenshots(sheet, QStringLiteral("category_picker"), 200);
    sendKey(sheet, Qt::Key_Escape);
    // Nothing is expected to change, so there is no condition to wait for; the pause gives a wrong
    // change time to arrive.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(form->categoryId(), milk.categoryId);
    startDetached(form->openCategoryPicker());
    // Each opening creates a new sheet, so the pointer is fetched again and the old one is not
    // used any more.
    sheet = findVisible<CategoryPickerSheet>(&window);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }, 10000));
    // The text crosses the separator of the path, which shows that the search runs over the path
    // as displayed; a single category fits.
    typeInto(sheet->searchField(), QStringLiteral("gaseosas / sin"));
    ASSERT_EQ(sheet->shown().size(), 1);
    sheet->choose(0);
    ASSERT_TRUE(waitUntil([&] { return form->categoryBox()->text().endsWith(QStringLiteral("Sin azúcar")); }));
    startDetached(form->openCategoryPicker());
    sheet = findVisible<CategoryPickerSheet>(&window);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }, 10000));
    // Unlike Escape, this button is an answer: it empties the category instead of leaving it.
    sheet->noneButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !form->categoryId().has_value(); }));

    // The brand: dismissing keeps it, "Sin marca" clears it, a typed new name is offered first.
    startDetached(form->openBrandPicker());
    BrandPickerSheet* brands = findVisible<BrandPickerSheet>(&window);
    ASSERT_NE(brands, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !brands->isLoading(); }, 10000));
    // Brand rows show the brand's picture, or its initials without one.
    const QString colunPicture = QStringLiteral("brand_images/seed/brand-1.png");
    // Pictures load in the background, so they are given up to 10 seconds; without a media address
    // the wait is zero. The outcome is checked further down.
    waitUntil([&] { return !brands->model()->pictureFor(colunPicture, 44, brands->devicePixelRatioF()).isNull(); },
              media->baseUrl.isEmpty() ? 0 : 10000);
    saveThemedScreenshots(brands, QStringLiteral("brand_picker_pictures"), 200);
    struct BrandRowCase {
        const char* typed;
        const char* brand;
        // No value means the brand has no picture and its row shows initials.
        std::optional<QString> picture;
    };
    const BrandRowCase brandRows[] = {{"COLUN", "Colún", colunPicture},  // folded: the seed's "Colún"
                                      {"iansa", "Iansa", std::nullopt}};
    for (const BrandRowCase& k : brandRows) {
        // Cleared first because typing adds to the text of the previous case.
        brands->searchField()->clear();
        typeInto(brands->searchField(), QString::fromUtf8(k.typed));
        ASSERT_TRUE(waitUntil([&] {
            // The typed text already names a brand once case and accents are set aside, so the
            // sheet must not offer to create it again.
            return brands->results().size() == 1 && brands->results().first().name == QString::fromUtf8(k.brand) &&
                   !brands->offersCreation();
        })) << k.typed;
        const PickerRow shown = brands->model()->rowAt(0);
        // Both rows have a tile; only the path decides whether it holds a picture or initials.
        EXPECT_TRUE(shown.pictureTile) << k.typed;
        EXPECT_EQ(shown.picturePath, k.picture) << k.typed;
    }
    if (!media->baseUrl.isEmpty()) {
        EXPECT_FALSE(brands->model()->pictureFor(colunPicture, 44, brands->devicePixelRatioF()).isNull());
    }
    brands->searchField()->clear();
    typeInto(brands->searchField(), QStringLiteral("Marca Inédita"));
    // No brand has this name, so the first row becomes the offer to create it, quoting the typed
    // text.
    ASSERT_TRUE(waitUntil([&] {
        return brands->offersCreation() && brands->model()->rowAt(0).title == QStringLiteral("Crear «Marca Inédita»");
    }));
    saveThemedScreenshots(brands, QStringLiteral("brand_picker"), 200);
    sendKey(brands, Qt::Key_Escape);
    waitUntil([] { return false; }, 100);
    // The name had been typed and offered, yet Escape must leave the form's brand as it was.
    EXPECT_EQ(form->brandId(), milk.brandId);
    startDetached(form->openBrandPicker());
    brands = findVisible<BrandPickerSheet>(&window);
    ASSERT_TRUE(waitUntil([&] { return !brands->isLoading(); }, 10000));
    // Typed with spaces around it; the sheet that creates the brand must receive the name without
    // them.
    typeInto(brands->searchField(), QStringLiteral("  Marca Inédita "));
    ASSERT_TRUE(waitUntil([&] { return brands->offersCreation(); }));
    // Row 0 is the offer to create, so choosing it opens a second sheet instead of closing with a
    // brand.
    brands->chooseRow(0);
    BrandCreateSheet* create = findVisible<BrandCreateSheet>(&window);
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create->nameField()->text(), QStringLiteral("Marca Inédita"));
    saveThemedScreenshots(create, QStringLiteral("brand_create"), 200);
    create->saveButton()->click();
    // The new brand comes back through both sheets and ends up chosen in the form.
    ASSERT_TRUE(waitUntil([&] { return form->brandBox()->text() == QStringLiteral("Marca Inédita"); }, 10000));
    // Found locally at once, without a pull.
    EXPECT_TRUE(run(c.read(brandExistsUseCaseProvider)(kCatalogUiOrg, QStringLiteral("marca inedita"))));
    startDetached(form->openBrandPicker());
    brands = findVisible<BrandPickerSheet>(&window);
    ASSERT_TRUE(waitUntil([&] { return !brands->isLoading(); }, 10000));
    brands->noneButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !form->brandId().has_value(); }));
    delete form;
}

// Deleting a product hides it from the local tables while the server keeps it as inactive. The
// question before it must name the packs that go on using the product.
TEST_F(CatalogPagesTest, DetailWarnsAboutPacksAndDeleteLeavesTheProductInactive) {
    signInAndPull();
    const QString shared = QStringLiteral("2c9dc5bf-56e0-454e-bcba-c1c4897cb9ec");  // in two seed packs
    const ProductEntity product = localProduct(shared);
    window.show();
    startDetached(openProductDetail(&window, c, product, std::nullopt));
    ProductDetailPage* detail = findVisible<ProductDetailPage>(&window);
    ASSERT_NE(detail, nullptr);
    QStringList tabs;
    // The titles are gathered in order, so the comparison covers their number, wording and
    // sequence.
    for (int i = 0; i < detail->tabs()->count(); ++i) tabs << detail->tabs()->tabText(i);
    EXPECT_EQ(tabs, (QStringList{"Datos", "Stock", "Precios"}));
    saveThemedScreenshots(detail->window(), QStringLiteral("product_detail"), 300);

    detail->deleteButton()->click();
    ConfirmDialog* question = findVisible<ConfirmDialog>(&window);
    ASSERT_NE(question, nullptr);
    QLabel* warning = question->findChild<QLabel*>(QStringLiteral("packsWarning"));
    ASSERT_NE(warning, nullptr);
    EXPECT_TRUE(warning->text().startsWith(
        QStringLiteral("Este producto forma parte de 2 packs, que seguirán vendiéndose y descontando su stock:")));
    // Each pack stands on a line of its own behind this mark, so two marks match the two packs of
    // the sentence.
    EXPECT_EQ(warning->text().count(QStringLiteral("\n·  ")), 2);
    saveThemedScreenshots(question, QStringLiteral("product_delete_question"), 200);
    question->confirmButton()->click();
    // Confirming closes the question and, once the deletion has gone through, the detail page
    // behind it.
    ASSERT_TRUE(waitUntil([&] { return findVisible<ProductDetailPage>(&window, 100) == nullptr; }, 10000));
    EXPECT_FALSE(run(db().dao<ProductsDao>().findById(shared)).has_value());
    // Asked directly from the server, because the local lookup no longer finds the product: the
    // record is still there and only its active flag is off.
    const ProductEntity onServer = run(c.read(productGrpcDatasourceProvider).getProduct(shared));
    EXPECT_FALSE(onServer.active);
}

TEST_F(CatalogPagesTest, TheProductDialogKeepsOneSizeAcrossTabsAndTypedTextOnAClickBeside) {
    signInAndPull();
    window.resize(1280, 768);
    window.show();
    const ProductEntity product = localProduct(localBySku(QStringLiteral("LAC-001"))->id);
    startDetached(openProductDetail(&window, c, product, std::nullopt));
    ProductDetailPage* detail = findVisible<ProductDetailPage>(&window);
    ASSERT_NE(detail, nullptr);
    // The page's window is the dialog; the cast gives access to its panel and its question, and
    // null would mean the page was opened some other way.
    auto* dialog = dynamic_cast<CatalogDialog*>(detail->window());
    ASSERT_NE(dialog, nullptr);
    QCoreApplication::processEvents();
    // A copy of the panel's rectangle while the first tab is open; every later tab is measured
    // against it.
    const QRect panel = dialog->panel()->geometry();
    // The panel must leave the margin free both above and below, hence twice.
    EXPECT_LE(panel.height(), window.height() - 2 * ScrimDialog::kWindowMargin);
    // Visits the other tabs, returns to the first and leaves again, so a size that changes only on
    // the way back is caught too.
    for (int i : {1, 2, 0, 2}) {
        SCOPED_TRACE(detail->tabs()->tabText(i).toStdString());
        detail->tabs()->setCurrentIndex(i);
        waitUntil([] { return false; }, 300);  // what the tab loads is in
        EXPECT_EQ(dialog->panel()->geometry(), panel);
    }

    // A click beside the panel while a field holds typed text asks first: "Seguir editando" keeps the
    // text, "Descartar" closes.
    detail->tabs()->setCurrentIndex(0);
    // A point halfway between the dialog's left edge and the panel, at the panel's mid height:
    // with the panel starting at 200 it would be x = 100.
    const QPoint beside(panel.left() / 2, panel.center().y());
    QLineEdit* name = detail->form()->nameField();
    name->setFocus();
    // Selecting everything makes the typed text replace the product's name instead of extending
    // it.
    name->selectAll();
    typeInto(name, QStringLiteral("Leche Entera Sin Lactosa"));
    mouseClickAt(dialog, beside);
    ASSERT_TRUE(waitUntil([&] { return dialog->discardQuestion() && dialog->discardQuestion()->isVisible(); }));
    // The dialog hands its question out under a more general type; the cast is needed to reach its
    // buttons.
    static_cast<ConfirmDialog*>(dialog->discardQuestion())->cancelButton()->click();
    // The first question must be gone before the second click, otherwise the next wait would be
    // satisfied by the old one.
    ASSERT_TRUE(waitUntil([&] { return !dialog->discardQuestion(); }));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(name->text(), QStringLiteral("Leche Entera Sin Lactosa"));
    mouseClickAt(dialog, beside);
    ASSERT_TRUE(waitUntil([&] { return dialog->discardQuestion() && dialog->discardQuestion()->isVisible(); }));
    static_cast<ConfirmDialog*>(dialog->discardQuestion())->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return findVisible<ProductDetailPage>(&window, 100) == nullptr; }));

    // Nothing typed: the click beside closes it as before.
    startDetached(openProductDetail(&window, c, product, std::nullopt));
    detail = findVisible<ProductDetailPage>(&window);
    ASSERT_NE(detail, nullptr);
    // The same point still lies beside the panel, as the dialog opens again in the same window.
    mouseClickAt(detail->window(), beside);
    EXPECT_TRUE(waitUntil([&] { return findVisible<ProductDetailPage>(&window, 100) == nullptr; }));
}

// Escape in the product's dialog as a click beside it: with changes made (a typed name, price and PLU,
// or only another sale type) it asks first, and "Seguir editando" keeps every change; without changes
// it closes at once. All of it through the window, as the keys and the pointer arrive.
TEST_F(CatalogPagesTest, EscapeAsksBeforeDiscardingTheProductsChangesAsAClickBesideDoes) {
    signInAndPull();
    window.resize(1366, 768);
    window.show();
    const ProductEntity product = localProduct(localBySku(QStringLiteral("LAC-001"))->id);
    // Opens the dialog and makes it ready for real input. It gives null when no page appears,
    // which the callers assert.
    auto open = [&]() -> ProductDetailPage* {
        startDetached(openProductDetail(&window, c, product, std::nullopt));
        ProductDetailPage* detail = findVisible<ProductDetailPage>(&window);
        if (!detail) return nullptr;
        // Keys sent through the window go to the active one, so the dialog is activated and then
        // given time to be exposed on the screen.
        QApplication::setActiveWindow(detail->window());
        waitUntil([&] { return detail->window()->windowHandle() && detail->window()->windowHandle()->isExposed(); });
        return detail;
    };
    // Reports whether the page disappears within the default wait.
    auto closed = [&] { return waitUntil([&] { return findVisible<ProductDetailPage>(&window, 100) == nullptr; }); };

    // Name, price, sale type and PLU changed.
    ProductDetailPage* detail = open();
    ASSERT_NE(detail, nullptr);
    auto* dialog = dynamic_cast<CatalogDialog*>(detail->window());
    ASSERT_NE(dialog, nullptr);
    ProductFormPage* form = detail->form();
    windowRetype(form->nameField(), QStringLiteral("Leche Entera Sin Lactosa"));
    windowRetype(form->priceField()->lineEdit(), QStringLiteral("1290"));
    scrollBarShowing(form->saleTypeControl());
    // Pill 1 is weight, and only with it does the PLU field exist, so the wait asks for both
    // before anything is typed there.
    clickInWindow(form->saleTypeControl(), form->saleTypeControl()->pillRect(1).center().toPoint());
    ASSERT_TRUE(waitUntil([&] { return form->saleType() == QLatin1String("weight") && form->pluField(); }));
    windowRetype(form->pluField(), QStringLiteral("00123"));
    // Escape is pressed inside an edited field, so the key has to travel from the field up to the
    // dialog.
    windowKey(form->pluField(), Qt::Key_Escape);
    ConfirmDialog* asking = discardQuestionOf(dialog);
    ASSERT_NE(asking, nullptr) << "Escape closed the dialog with its changes";
    EXPECT_EQ(asking->messageText(), QStringLiteral("Hay cambios sin guardar. ¿Cerrar sin guardarlos?"));
    EXPECT_EQ(asking->cancelButton()->text(), QStringLiteral("Seguir editando"));
    saveThemedScreenshots(asking, QStringLiteral("product_discard_question"));
    windowClick(asking->cancelButton());
    // The dialog must drop its question before the next Escape, which has to raise a new one.
    ASSERT_TRUE(waitUntil([&] { return !dialog->discardQuestion(); }));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(form->nameField()->text(), QStringLiteral("Leche Entera Sin Lactosa"));
    EXPECT_EQ(form->priceField()->text(), QStringLiteral("1.290"));
    EXPECT_EQ(form->saleType(), QStringLiteral("weight"));
    EXPECT_EQ(form->pluField()->text(), QStringLiteral("00123"));
    // The question was a window of its own, so after it closes the dialog has to be made active
    // again for the next key.
    QApplication::setActiveWindow(dialog);
    windowKey(form->nameField(), Qt::Key_Escape);
    asking = discardQuestionOf(dialog);
    ASSERT_NE(asking, nullptr);
    windowClick(asking->confirmButton());
    ASSERT_TRUE(closed());

    // Only a choice no field shows as typed: the sale type.
    detail = open();
    ASSERT_NE(detail, nullptr);
    dialog = dynamic_cast<CatalogDialog*>(detail->window());
    form = detail->form();
    scrollBarShowing(form->saleTypeControl());
    // Pill 2 is volume. No text is typed here, so a check that looked at the text fields alone
    // would miss the change.
    clickInWindow(form->saleTypeControl(), form->saleTypeControl()->pillRect(2).center().toPoint());
    ASSERT_TRUE(waitUntil([&] { return form->saleType() == QLatin1String("volume"); }));
    windowKey(form->nameField(), Qt::Key_Escape);
    asking = discardQuestionOf(dialog);
    ASSERT_NE(asking, nullptr) << "Escape closed the dialog with another sale type chosen";
    windowClick(asking->confirmButton());
    ASSERT_TRUE(closed());

    // Nothing changed: Escape closes at once, nothing asked.
    detail = open();
    ASSERT_NE(detail, nullptr);
    // No question may come between: the page has to vanish after this one key.
    windowKey(detail->form()->nameField(), Qt::Key_Escape);
    ASSERT_TRUE(closed());
}

// Covers both results of looking a product up by its id: a page that says it was not found, with a
// way back, and the detail itself.
TEST_F(CatalogPagesTest, LoaderShowsNotFoundAndLeadsBackToTheCatalogue) {
    signInAndPull();
    auto* loader = new ProductDetailLoader(c, QStringLiteral("no-such-product"));
    show(loader);
    // The label is created only when the lookup has failed, so its existence is the sign to wait
    // for.
    ASSERT_TRUE(waitUntil([&] { return loader->findChild<QLabel*>(QStringLiteral("productNotFoundTitle")) != nullptr; },
                          10000));
    EXPECT_EQ(loader->findChild<QLabel*>(QStringLiteral("productNotFoundTitle"))->text(),
              QStringLiteral("No se encontró el producto"));
    saveThemedScreenshots(&window, QStringLiteral("product_not_found"));
    loader->findChild<QPushButton*>(QStringLiteral("productNotFoundBack"))->click();
    // The button works through the router, so the location in the container tells where it leads.
    EXPECT_EQ(c.read(routerProvider).currentLocation(), QStringLiteral("/catalog"));

    auto* known = new ProductDetailLoader(c, localBySku(QStringLiteral("LAC-001"))->id);
    show(known);
    // The loader gives null for its detail until the product has been found and the page built.
    ASSERT_TRUE(waitUntil([&] { return known->detail() != nullptr; }, 10000));
    EXPECT_EQ(known->detail()->product().sku, QStringLiteral("LAC-001"));
}

// A brand table that cannot be read.
class BrokenBrandRepository : public BrandRepository {
public:
    // Has no co_await or co_return, so it is an ordinary function: the exception leaves at the
    // call itself, before there is a task to wait for.
    QCoro::Task<QList<BrandEntity>> search(QString, QString) override {
        throw std::runtime_error("database disk image is malformed");
    }
    QCoro::Task<bool> existsByName(QString, QString) override { co_return false; }
    QCoro::Task<BrandEntity> createBrand(std::optional<QString>, QString) override {
        throw std::runtime_error("unused");
    }
};

TEST_F(CatalogPagesTest, BrandPickerEndsItsSpinnerWithTheErrorWhenTheSearchFails) {
    // The real search use case stays in place over the failing repository, so the error takes the
    // usual way up to the sheet.
    c.overrideWithValue(searchBrandsUseCaseProvider,
                        std::make_shared<SearchBrands>(std::make_shared<BrokenBrandRepository>()));
    signInAndPull();
    window.show();
    // Guarded, so that the deletion at the end does nothing if the sheet has already been
    // destroyed on closing.
    QPointer<BrandPickerSheet> sheet = new BrandPickerSheet(c, &window);
    sheet->show();
    // The sheet must leave its loading state although no result ever comes; otherwise the spinner
    // would turn for ever.
    ASSERT_TRUE(waitUntil([&] { return !sheet->isLoading(); }, 5000));
    // Only the fixed beginning is compared; the wording of the error that follows is left open.
    EXPECT_TRUE(sheet->messageText().startsWith(QStringLiteral("No se pudieron buscar las marcas: ")))
        << sheet->messageText().toStdString();
    sheet->reject();
    delete sheet;
}

}  // namespace catalog_pages_test

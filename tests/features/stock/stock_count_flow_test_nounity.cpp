// A manager counts two locations of the shop by typing codes and Enter, reviews the differences,
// applies the count and finds its adjustments under "Movimientos"; the count's error paths.

#include "stock_ui_fixture.h"

#include "core/widgets/shared/snack_bar.h"
#include "features/stock/presentation/stock_count_page.h"
#include "features/stock/presentation/stock_counts_page.h"
#include "features/stock/presentation/stock_movements_page.h"

#include <QApplication>
#include <QPointer>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace stock_count_flow_test {

using namespace palvenor;
using namespace palvenor::test;

// Drives the stock count screens through their own widgets and checks both the texts they show and
// the data they leave in the repository. A test calls readyInShop(), builds its page on the shared
// c and shows it, then waits with stockEventually for a reply before it touches what depends on
// that reply. One test follows a count from its creation through line entry, review and
// application to the movements list. The others cover typing during a reload, and codes, saves and
// removals that are refused.
class StockCountFlowTest : public StockUiFixture {
protected:
    // Types a code into the count's entry field and presses Enter, then answers the quantity dialog.
    void countCode(StockCountPage& page, const QString& code, const QString& qty) {
        QLineEdit* field = page.codeField();
        // A failed ASSERT returns from countCode alone, not from the calling test, which goes on
        // and then fails at its next wait for the line.
        ASSERT_NE(field, nullptr);
        typeInto(field, code);
        pressEnter(field);
        // The field is emptied while handling Enter, before the quantity is answered, so the next
        // code does not end up appended to this one.
        EXPECT_TRUE(field->text().isEmpty());
        auto* dialog = findVisible<CountQtyDialog>();
        ASSERT_NE(dialog, nullptr) << code.toStdString();
        // typeInto adds to what is there, and the dialog can come filled with an earlier quantity;
        // selecting the text first lets the typed quantity replace it.
        dialog->field()->selectAll();
        typeInto(dialog->field(), qty);
        pressEnter(dialog->field());
    }

    // Joins the texts of the labels below w at any depth, one per line. isVisibleTo(w) judges
    // visibility relative to w, so labels hidden inside the page are left out even though they
    // still exist.
    static QString allLabels(QWidget* w) {
        QStringList texts;
        for (auto* l : w->findChildren<QLabel*>()) {
            if (l->isVisibleTo(w)) texts << l->text();
        }
        return texts.join(QLatin1Char('\n'));
    }
};

// The stages build on each other's data and must stay in this order: Leche is counted 20 against
// 24 and Arroz 11 against 10, so the review has two differences and applying records two
// adjustments.
TEST_F(StockCountFlowTest, TwoLocationsCountedReviewedAppliedAndListedAsMovements) {
    readyInShop();
    // "Nuevo inventario" over two of the three locations.
    auto* counts = new StockCountsPage(c);
    show(counts);
    ASSERT_TRUE(stockEventually([&] { return counts->primaryLabel() == QStringLiteral("Nuevo inventario") && !allLabels(counts).isEmpty(); }));
    ASSERT_TRUE(stockEventually([&] { return allLabels(counts).contains(QStringLiteral("Aplicado")); }));
    saveThemedScreenshots(counts, QStringLiteral("stock_counts_page"));
    counts->primaryAction();
    auto* sheet = findVisible<NewCountSheet>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(stockEventually([&] { return sheet->locationChecks().size() == 3; }));
    EXPECT_EQ(sheet->noteTitle(), QStringLiteral("Toda la sucursal"));
    // The boxes start ticked, which is why the note speaks of the whole shop; unticking the third
    // leaves a partial scope of the first two locations and changes the note.
    sheet->locationChecks().at(2)->click();
    EXPECT_EQ(sheet->noteTitle(), QStringLiteral("Solo las ubicaciones elegidas"));
    saveThemedScreenshots(sheet, QStringLiteral("stock_new_count_sheet"));
    sheet->startButton()->click();
    // A saved sheet closes and is deleted: watch it through a guard.
    ASSERT_TRUE(stockEventually([guard = QPointer<QWidget>(sheet)] { return !guard || !guard->isVisible(); }));
    // The sheet hands back no id, so the new count is read from the repository. It must be the
    // single open one, because its id opens the counting page below.
    const auto open = run(repo().listStockCounts(kShopWithLocations, QStringLiteral("open")));
    ASSERT_EQ(open.counts.size(), 1);
    EXPECT_FALSE(open.counts[0].scopeAllLocations);
    EXPECT_EQ(open.counts[0].scopeLabel(), QStringLiteral("Bodega · Sala de ventas"));

    // Counting: a barcode at the first location, a SKU at the second.
    auto* page = new StockCountPage(c, open.counts[0].id);
    show(page);
    counts->hide();
    ASSERT_TRUE(stockEventually([&] { return page->shown() == StockCountPage::Shown::Counting; }));
    // With no line saved there is nothing to review: the button stays disabled and its text says
    // what is missing.
    EXPECT_FALSE(page->reviewButton()->isEnabled());
    EXPECT_EQ(page->reviewButton()->text(), QStringLiteral("Cuenta al menos un producto"));
    countCode(*page, QStringLiteral("7801000012344"), QStringLiteral("20"));  // Leche Entera Colun, system 24 at BOD
    // The quantity is saved asynchronously and the line reaches state() with the reload that
    // follows, so the lines cannot be checked right after countCode.
    ASSERT_TRUE(stockEventually([&] { return page->state() && page->state()->lines.size() == 1; }));
    const QString sala = page->state()->count.locations.at(1).id;
    // Lines are saved for the chosen location; without this step Arroz would be counted at the
    // first location and lineFor(..., sala) below would find nothing.
    page->chooseLocation(sala);
    countCode(*page, QStringLiteral("ABA-001"), QStringLiteral("12"));  // Arroz, system 10 at SAL
    ASSERT_TRUE(stockEventually([&] { return page->state()->lines.size() == 2; }));
    // Counting again replaces the quantity: the dialog comes filled with 12.
    typeInto(page->codeField(), QStringLiteral("ABA-001"));
    pressEnter(page->codeField());
    // countCode is not used here because it would overwrite the quantity before the filled-in
    // value could be checked.
    auto* again = findVisible<CountQtyDialog>();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->field()->text(), QStringLiteral("12"));
    EXPECT_EQ(again->fieldLabel(), QStringLiteral("¿Cuántas unidades hay?"));
    // Without clearing, the typed 11 would be added to the 12 already in the field.
    again->field()->clear();
    typeInto(again->field(), QStringLiteral("11"));
    pressEnter(again->field());
    // The recount keeps two lines, so waiting for a number of lines would succeed at once with the
    // old 12; the wait has to look at the quantity itself.
    ASSERT_TRUE(stockEventually([&] { return page->state()->lineFor(productIdBySku(QStringLiteral("ABA-001")), sala) &&
                                             page->state()->lineFor(productIdBySku(QStringLiteral("ABA-001")), sala)->countedQty == 11; }));
    // The number in the button counts lines, not entries: three quantities were entered, but Arroz
    // was entered twice for the same location, which leaves 2.
    ASSERT_TRUE(stockEventually([&] { return page->reviewButton() && page->reviewButton()->text() == QStringLiteral("Revisar diferencias (2)"); }));
    saveThemedScreenshots(page, QStringLiteral("stock_count_counting"));

    // Review: Leche -4, Arroz +1; the rest of the two locations is listed as uncounted.
    page->reviewButton()->click();
    ASSERT_TRUE(stockEventually([&] { return page->applyButton() && page->applyButton()->isEnabled(); }));
    EXPECT_EQ(page->title(), QStringLiteral("Revisar diferencias"));
    const QStringList texts = page->reviewTexts();
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_EQ(texts[0], QStringLiteral("2 productos con diferencia"));
    // 20 counted less 24 in the system gives −4, written with the minus sign U+2212 and not with a
    // hyphen; a search for "-4" would not match. Exactly one row may carry it.
    EXPECT_TRUE(texts.filter(QStringLiteral("Leche Entera Colun 1 L \u22124")).size() == 1) << texts.join(QLatin1Char('|')).toStdString();
    // Row order matters to the reader: the shortage of 4 stands above the surplus of 1.
    EXPECT_LT(texts.indexOf(texts.filter(QStringLiteral("Leche")).first()), texts.indexOf(texts.filter(QStringLiteral("Arroz")).first()));
    EXPECT_FALSE(texts.filter(QStringLiteral("productos no contados")).isEmpty());
    saveThemedScreenshots(page, QStringLiteral("stock_count_review"));
    page->applyButton()->click();
    auto* confirm = findVisible<ConfirmDialog>();
    ASSERT_NE(confirm, nullptr);
    // The scope is partial, so the dialog speaks of the 2 counted locations; the second text
    // counts the lines with a difference, here both.
    EXPECT_TRUE(confirm->messageText().contains(QStringLiteral("Se ajusta lo contado en 2 ubicaciones")));
    EXPECT_TRUE(confirm->messageText().contains(QStringLiteral("Se registran 2 movimientos de ajuste")));
    confirm->confirmButton()->click();
    // The page stays open after applying and turns into a read-only review of the same count, with
    // its own title.
    ASSERT_TRUE(stockEventually([&] { return page->shown() == StockCountPage::Shown::ReadOnlyReview; }));
    EXPECT_EQ(page->snackBar()->message(), QStringLiteral("Inventario aplicado al stock"));
    EXPECT_EQ(page->title(), QStringLiteral("Inventario"));
    ASSERT_TRUE(stockEventually([&] { return !page->reviewTexts().filter(QStringLiteral("Aplicado ")).isEmpty(); }));
    // In the read-only state there is no apply button at all, so the count cannot be applied a
    // second time from this page.
    EXPECT_EQ(page->applyButton(), nullptr);
    saveThemedScreenshots(page, QStringLiteral("stock_count_review_read_only"));
    page->hide();

    // The adjustments are listed under "Movimientos".
    auto* movements = new StockMovementsPage(c);
    show(movements);
    // Both products must appear, since each of the two differences becomes its own movement.
    ASSERT_TRUE(stockEventually([&] {
        const QString all = allLabels(movements);
        return all.contains(QStringLiteral("Ajuste por inventario")) && all.contains(QStringLiteral("Leche Entera Colun 1 L")) &&
               all.contains(QStringLiteral("Arroz Tucapel"));
    }));
    saveThemedScreenshots(movements, QStringLiteral("stock_movements_page"));
    const auto stock = run(repo().getStockByProduct(productIdBySku(QStringLiteral("ABA-001")), kShopWithLocations));
    // The total covers the whole shop: the 30 units at the other locations stay as they were, and
    // the counted location goes from 10 to 11, which makes 41.
    EXPECT_EQ(stock.stock, 30 + 11);
}

// The next code is typed while the saved line's reload is still on its way: the reload keeps the
// field, with its text, its caret and the focus.
TEST_F(StockCountFlowTest, ACodeTypedDuringAReloadIsKept) {
    readyInShop();
    const auto locations = run(repo().listLocations(kShopWithLocations, false));
    // The count is created straight in the repository, with one location, because this test is
    // about the counting page and not about the sheet.
    const auto made = run(repo().createStockCount({locations[0].id}, QString(), kShopWithLocations));
    auto* page = new StockCountPage(c, made.id);
    show(page);
    ASSERT_TRUE(stockEventually([&] { return page->shown() == StockCountPage::Shown::Counting; }));
    QLineEdit* field = page->codeField();
    countCode(*page, QStringLiteral("7801000012344"), QStringLiteral("20"));
    // This is what makes the test meaningful: if the line were already in, the typing below would
    // come after the reload and prove nothing.
    ASSERT_TRUE(page->state()->lines.isEmpty()) << "the reload has not come back yet";
    // A widget has keyboard focus in Qt only while its window is active, so the window is
    // activated before setFocus() is checked.
    QApplication::setActiveWindow(page->window());
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    typeInto(field, QStringLiteral("ABA-0"));
    ASSERT_TRUE(stockEventually([&] { return page->state() && page->state()->lines.size() == 1; }));
    // Lets events queued by the reload run, so that a late change to the field would show in the
    // checks below.
    QCoreApplication::processEvents();
    // The same pointer is expected: the reload must update the page around the field, not build a
    // new one, which would lose text, caret and focus.
    EXPECT_EQ(page->codeField(), field);
    EXPECT_TRUE(field->isVisible());
    EXPECT_EQ(page->window()->focusWidget(), field);  // the window's focus stays in the field
    // The rest of the code goes in at the caret: "ABA-0" and "01" give "ABA-001" only if both the
    // text and the caret position survived.
    typeInto(field, QStringLiteral("01"));
    EXPECT_EQ(field->text(), QStringLiteral("ABA-001"));
}

// Goes from input the page turns down by itself to calls the server refuses. The codes are typed
// by hand here because countCode insists on a quantity dialog, and these must not open one.
TEST_F(StockCountFlowTest, UnknownCodesPacksAndRefusalsLeaveTheCountAsItWas) {
    readyInShop();
    const auto locations = run(repo().listLocations(kShopWithLocations, false));
    const auto created = run(repo().createStockCount({locations[0].id}, QString(), kShopWithLocations));
    auto* page = new StockCountPage(c, created.id);
    show(page);
    ASSERT_TRUE(stockEventually([&] { return page->shown() == StockCountPage::Shown::Counting; }));
    struct Case {
        const char* code;
        const char* snack;
    };
    // The first code is typed with spaces around it but quoted without them, so it is trimmed
    // before the lookup. The second is found, yet refused because a pack holds no stock of its
    // own.
    const Case cases[] = {
        {"  NO-EXISTE ", "Ningún producto con el código «NO-EXISTE»"},
        {"PCK-001", "Un pack no tiene stock propio: se cuentan sus componentes."},
    };
    for (const Case& k : cases) {
        typeInto(page->codeField(), QString::fromUtf8(k.code));
        pressEnter(page->codeField());
        EXPECT_TRUE(stockEventually([&] { return page->snackBar()->message() == QString::fromUtf8(k.snack); })) << k.code;
        // Checked after the message has come, when the lookup is known to be finished; otherwise a
        // dialog that opened late could be missed.
        EXPECT_EQ(findVisible<CountQtyDialog>(nullptr, 200), nullptr);
    }
    // A blank code does nothing.
    typeInto(page->codeField(), QStringLiteral("   "));
    pressEnter(page->codeField());
    EXPECT_EQ(findVisible<CountQtyDialog>(nullptr, 200), nullptr);
    // A save on a count cancelled meanwhile shows the server's refusal; so does a failed removal.
    run(repo().saveStockCountLine(created.id, 3, locations[0].id, productIdBySku(QStringLiteral("LAC-001"))));
    // The line's id is fetched before the count is cancelled, as the removal at the end needs a
    // line that really exists.
    const auto lines = run(repo().listStockCountLines(created.id));
    // Cancelled through the repository, behind the page's back: the page still takes the count for
    // open and sends its requests.
    run(repo().cancelStockCount(created.id));
    // run() waits for the save to finish, so its message can be checked at once without
    // stockEventually.
    run(page->saveLine(productIdBySku(QStringLiteral("ABA-001")), locations[0].id, 2));
    EXPECT_EQ(page->snackBar()->message(), QStringLiteral("El inventario fue cancelado."));
    EXPECT_TRUE(page->snackBar()->isError());
    // Both refusals have the same text. Dismissing the first keeps the next check from passing on
    // the old message.
    page->snackBar()->dismiss();
    run(page->deleteLine(lines.at(0).id));
    EXPECT_EQ(page->snackBar()->message(), QStringLiteral("El inventario fue cancelado."));
}

}  // namespace stock_count_flow_test

// The cart's rows and panel as a cashier sees them: what each row shows in the table and the
// compact form, the controls of the marked line, the cursor after changes, undo, the message of a
// change that could not be written, and the header and footer counts; then the whole page in each
// layout, empty and with a long cart.

#include "pos_page_fixture.h"

#include "core/diagnostics/app_logger.h"
#include "core/permissions/module_permissions_provider.h"
#include "core/router/app_router.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/pos/presentation/widgets/cart_item_row.h"
#include "features/pos/presentation/widgets/pos_app_bar.h"
#include "features/pos/presentation/widgets/pos_catalog_panel.h"
#include "features/pos/presentation/providers/sale_sync_notifier.h"
#include "hardware/printer/printer_device.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

namespace palvenor::test {
namespace pos_cart_views_test {

// Builds a line in memory, without a cart or a database, so row tests can fix its figures. Prices
// are in cents and the rows print whole pesos: 199'000 reads $1.990, and three units make 597'000,
// which reads $5.970.
CartItemEntity cartViewsUnit(const QString& id, qint64 priceCents, int quantity) {
    CartItemEntity line;
    line.product = PosFixture::posProduct(id, priceCents);
    line.quantity = quantity;
    return line;
}

// Records which row callback ran, in order, so a test can compare the list with the clicks it
// made. The lambdas capture this, so the object has to outlive the rows given its actions; the
// test below declares it before them. The edit action is set just for measured lines, and the
// weighed and hourly rows of that test get their badge together with it.
struct CartViewsCalls {
    QStringList calls;
    CartItemRowActions actions(bool measured) {
        CartItemRowActions a;
        a.increase = [this] { calls << "increase"; };
        a.decrease = [this] { calls << "decrease"; };
        a.remove = [this] { calls << "remove"; };
        if (measured) a.edit = [this] { calls << "edit"; };
        a.tap = [this] { calls << "tap"; };
        return a;
    }
};

// Rows are built directly here, with no panel or cart, so each option can be tried by itself:
// cursor decides whether the controls exist, table chooses between columns and the compact text.
// One spy serves the rows, and its list is cleared before a new group of clicks is counted.
TEST(PosCartRows, RowsShowPricesQuantitiesAndDiscounts) {
    PosFixture fx;
    CartViewsCalls spy;
    const CartItemEntity three = cartViewsUnit("cola", 199'000, 3);

    CartItemRow plain(fx.c, three, spy.actions(false), {.cursor = false, .table = true});
    EXPECT_EQ(plain.unitPriceText(), "$1.990");
    EXPECT_EQ(plain.quantityText(), "3");
    EXPECT_EQ(plain.amountText(), "$5.970");
    EXPECT_EQ(plain.discountText(), "") << "no discount, no second amount line";
    EXPECT_EQ(plain.minusButton(), nullptr) << "only the marked line has controls";
    EXPECT_EQ(plain.subtitleText(), "SKU-cola");

    CartItemRow marked(fx.c, three, spy.actions(false), {.cursor = true, .table = true});
    // Fatal on purpose: the lines below dereference the buttons, so a missing control must end the
    // test here instead of crashing the whole run.
    ASSERT_NE(marked.minusButton(), nullptr);
    EXPECT_EQ(marked.minusButton()->toolTip(), "Quitar una unidad");
    EXPECT_EQ(marked.plusButton()->toolTip(), "Agregar una unidad");
    EXPECT_EQ(marked.removeButton()->toolTip(), "Quitar (Supr)");
    marked.minusButton()->click();
    marked.plusButton()->click();
    marked.removeButton()->click();
    // One list checks two things at once: each button reached its own callback, and a click on a
    // button did not also run tap, which would add a fourth entry.
    EXPECT_EQ(spy.calls, (QStringList{"decrease", "increase", "remove"}));

    CartItemEntity weighed;
    weighed.product = PosFixture::posWeighedProduct("queso", 899'000);
    // Weights are counted in thousandths, so 500 is half a kilo. The unit price stays the price
    // per kilo, 899'000 cents shown as $8.990/kg, whatever the weight is.
    weighed.weightMilli = 500;
    spy.calls.clear();
    CartItemRow scale(fx.c, weighed, spy.actions(true), {.cursor = true, .table = true});
    EXPECT_EQ(scale.unitPriceText(), "$8.990/kg");
    ASSERT_NE(scale.badgeButton(), nullptr);
    EXPECT_EQ(scale.badgeButton()->toolTip(), "Editar cantidad");
    scale.badgeButton()->click();
    EXPECT_EQ(spy.calls, QStringList{"edit"});
    // The same line without the mark: the quantity is then plain text and has to agree with the
    // label the entity builds itself.
    CartItemRow scaleQuiet(fx.c, weighed, spy.actions(true), {.cursor = false, .table = true});
    EXPECT_EQ(scaleQuiet.quantityText(), weighed.quantityLabel());

    CartItemEntity discounted = cartViewsUnit("pan", 100'000, 2);
    // Both discounts are set so that the tag and the amount can be told apart. The tag names just
    // one of them, while the amount adds them: 20'000 + 10'000 cents is 30'000, shown as -$300.
    discounted.promoDiscountCents = 20'000;
    discounted.manualDiscountCents = 10'000;
    CartItemRow promo(fx.c, discounted, spy.actions(false), {.table = true}, QStringLiteral("2x1 pan"));
    EXPECT_EQ(promo.subtitleText(), "SKU-pan · 2x1 pan") << "the promotion tag wins over the manual one";
    EXPECT_EQ(promo.discountText(), "-$300");
    // No promotion name is passed this time, so the row falls back to the general word Promoción.
    // The manual tag appears further down, once the promotion's share is zero.
    CartItemRow unnamed(fx.c, discounted, spy.actions(false), {.table = true});
    EXPECT_EQ(unnamed.subtitleText(), "SKU-pan · Promoción");
    // The rows made earlier already hold their texts; changing the entity here affects the row
    // built next.
    discounted.promoDiscountCents = 0;
    CartItemRow manual(fx.c, discounted, spy.actions(false), {.table = true});
    EXPECT_EQ(manual.subtitleText(), "SKU-pan · Desc. manual");

    CartItemEntity service;
    service.service = PosFixture::posService("corte", 500'000);
    service.quantity = 2;
    // In the compact form there are no columns, so quantity and unit price move into the subtitle.
    // A service has no SKU to show and ends with the word Servicio instead.
    CartItemRow compact(fx.c, service, spy.actions(false), {.cursor = true, .table = false});
    EXPECT_EQ(compact.subtitleText(), "2 × $5.000 · Servicio");
    CartItemEntity hours;
    hours.service = PosFixture::posService("sala", 1'000'000, true);
    // Hours use the same thousandths field as weights: 1'500 is an hour and a half. Because the
    // service is charged by the hour, the subtitle leads with the measured label and the badge
    // speaks of hours instead of quantity.
    hours.weightMilli = 1'500;
    CartItemRow hourly(fx.c, hours, spy.actions(true), {.cursor = true, .table = false});
    EXPECT_EQ(hourly.subtitleText(), hours.quantityLabel() + " · $10.000/hora");
    EXPECT_EQ(hourly.badgeButton()->toolTip(), "Editar horas");

    spy.calls.clear();
    plain.show();
    // The event goes straight to the row widget, not through the window, so what is checked is the
    // row's own handler. The spy was cleared just before, so tap must be the sole entry.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), plain.mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&plain, &press);
    EXPECT_EQ(spy.calls, QStringList{"tap"}) << "a click anywhere marks the line";
    // A row that took the focus on a click would pull it away from the input, and the next scan or
    // typed key would go astray.
    EXPECT_EQ(plain.focusPolicy(), Qt::NoFocus);

    CartTableHeader header;
    EXPECT_EQ(header.titles(), (QStringList{"PRODUCTO", "PRECIO", "CANTIDAD", "TOTAL"}));
}

class PosCartPanelWorld : public PosPageFixture {
public:
    // Adds one unit of each product and then sets the quantity outright, so {"a", 3} is an add
    // followed by an update to 3, not three adds. A single unit needs no second write. The last
    // line of the list ends up as the one changed last, which is where the panel puts the cursor.
    void addUnits(const QList<std::pair<QString, int>>& lines) {
        for (const auto& [id, units] : lines) {
            run(cart().addProduct(PosFixture::posProduct(id, 100'000)));
            if (units > 1) run(cart().updateQuantity(id, units));
        }
        // The panel refreshes its rows through the event loop; without this turn a caller could
        // read the rows from before the change.
        QCoreApplication::processEvents();
    }
    PosCartPanel* panel() { return page->cartPanel(); }
    // The last row against one made for its line, in the same list, at the same place.
    void expectLastRowLooksMadeForItsLine() {
        // Builds a second row for the same line with the options the panel would use now, gives it
        // the same parent, separator and geometry, and compares the two images. It assumes the
        // last line is the marked one, which holds right after an add.
        CartItemRow* row = panel()->rows().last();
        const CartItemEntity& line = cart().state().items.last();
        CartItemRowActions actions;
        // The empty callback is enough: the row's look depends on whether edit is set, not on what
        // it does, and nobody clicks this copy.
        if (line.isMeasured()) actions.edit = [] {};
        CartItemRow fresh(c, line, actions,
                          {.flash = panel()->flashRowId() == cart().state().itemRowIds.last(), .cursor = true,
                           .table = panel()->isTableMode()},
                          std::nullopt, panel()->scrollArea()->widget());
        // Separator and geometry are copied from the real row because the copy is not placed by
        // the panel; a different size or a missing line between rows would make the images differ
        // for no good reason.
        fresh.setSeparated(row->isSeparated());
        fresh.setGeometry(row->geometry());
        fresh.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(row->backgroundColor(), fresh.backgroundColor()) << "the flash colour at once, no glide";
        EXPECT_EQ(row->grab().toImage(), fresh.grab().toImage());
    }
};

class PosCartPanelTest : public ::testing::Test, public PosCartPanelWorld {};

// One cart is carried through the whole test, so each step depends on the state left by the one
// before. It starts as a, b, c, d with a at 3 units and the others at 1, and the cursor index is
// checked after each change.
TEST_F(PosCartPanelTest, TheCursorFollowsTheCartAndOnlyTheLastRemovalIsUndone) {
    registerTerminal();
    openPage(900, 700);
    EXPECT_TRUE(panel()->showsEmptyState());
    EXPECT_FALSE(panel()->voidButton()->isVisible()) << "nothing to void in an empty cart";

    addUnits({{"a", 3}});
    EXPECT_EQ(panel()->headerCountText(), "1 producto · 3 u.");
    addUnits({{"b", 1}, {"c", 1}, {"d", 1}});
    EXPECT_EQ(panel()->cursorIndex(), 3) << "a new line is marked";
    EXPECT_EQ(panel()->flashRowId(), cart().state().itemRowIds[3]);
    // Adding a product that is already in the cart makes its line grow instead of opening a new
    // one, so the mark jumps back from index 3 to index 1.
    run(cart().addProduct(PosFixture::posProduct("b", 100'000)));
    QCoreApplication::processEvents();
    EXPECT_EQ(panel()->cursorIndex(), 1) << "a line that grew is marked";
    waitUntil([&] { return !panel()->flashRowId(); }, 2000);
    EXPECT_FALSE(panel()->flashRowId()) << "the flash ends by itself";

    // Removing b leaves a, c, d, and index 1 now means c. The cursor keeps its index as long as a
    // line still stands there; when d goes from index 2 it has to step back to 1.
    run(panel()->removeAt(1));
    EXPECT_EQ(panel()->cursorIndex(), 1) << "the line that took its place";
    panel()->moveCursor(1);
    EXPECT_EQ(panel()->cursorIndex(), 2);
    run(panel()->removeAt(2));
    EXPECT_EQ(panel()->cursorIndex(), 1) << "the new last line";
    EXPECT_EQ(page->snackBar()->message(), "Producto d quitado (Ctrl+Z deshace)");
    panel()->undoRemove();
    waitUntil([&] { return cart().state().items.size() == 3; });
    // Two lines were removed, b and then d, but a later removal replaces the one kept for undo. So
    // d returns at its old index 2 and b stays out.
    EXPECT_EQ(cart().state().items[2].product->id, "d") << "only the second removal comes back";
    EXPECT_FALSE(panel()->hasRemovedLine());
    // The undo was used up by the call above. The text is the control character that a real Ctrl+Z
    // carries.
    cartKey(Qt::Key_Z, Qt::ControlModifier, "\x1a");
    QCoreApplication::processEvents();
    EXPECT_EQ(cart().state().items.size(), 3) << "a second Ctrl+Z does nothing";

    // The row's minus at quantity 1 offers no undo; the "-" key does.
    page->snackBar()->dismiss();
    // The cursor stands on a line of one unit, so this minus empties it and the cart drops from 3
    // lines to 2. Line a, with 3 units, is not the one touched.
    panel()->rows()[panel()->cursorIndex()]->minusButton()->click();
    waitUntil([&] { return cart().state().items.size() == 2; });
    EXPECT_FALSE(panel()->hasRemovedLine());
    EXPECT_TRUE(page->snackBar()->message().isEmpty());
    cartKey(Qt::Key_Minus, Qt::NoModifier, "-");
    waitUntil([&] { return cart().state().items.size() == 1; });
    // A separate wait, since the line leaves the cart state before the panel is sure to have
    // recorded it for undo and shown the message with its button.
    waitUntil([&] { return panel()->hasRemovedLine(); });
    EXPECT_EQ(page->snackBar()->actionButton()->text(), "Deshacer");
    page->snackBar()->actionButton()->click();
    waitUntil([&] { return cart().state().items.size() == 2; });

    // Holding Delete removes one line; holding Ctrl+Delete asks once.
    const QKeyEvent held(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, QString(), true);
    EXPECT_TRUE(panel()->handleKey(held, true));
    QCoreApplication::processEvents();
    EXPECT_EQ(cart().state().items.size(), 2);
    // The second argument tells the panel whether the input is empty. With false the panel
    // declines the key, so the text field can use it.
    EXPECT_FALSE(panel()->handleKey(QKeyEvent(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier), false))
        << "with text in the input Delete edits the text";
}

// The file refuses every change of the sale (a full disk): whatever the cashier does to the cart,
// by key, by a click on a row's control or by a scan, the write fails, the cart and its rows stay
// as stored (a scanned line shown while written leaves again), a message says what was not done
// and the log keeps the cause.
TEST_F(PosCartPanelTest, EveryFailedCartWriteTellsTheCashierWhatWasNotDone) {
    registerTerminal();
    ProductsCompanion scanned = PosFixture::posProductRow("e", 100'000);
    scanned.barcode = QStringLiteral("7800000000016");
    writeProducts({scanned});
    openPage(900, 700);
    addUnits({{"a", 2}, {"b", 1}});
    run(cart().addWeighableProduct(PosFixture::posWeighedProduct("queso", 899'000), 500));
    QCoreApplication::processEvents();
    // b goes, for an undo to refuse later.
    cartKey(Qt::Key_Up);
    cartKey(Qt::Key_Delete);
    ASSERT_TRUE(waitUntil([&] { return panel()->hasRemovedLine(); }));
    addUnits({{"c", 1}});
    page->snackBar()->dismiss();
    // A copy of the state to compare with after each case. It is taken after the last successful
    // write, so it is also what the database holds.
    const PosState stored = cart().state();
    ASSERT_EQ(stored.items.size(), 3);
    // SQLite runs this before an update of a sale and aborts the statement with the given text,
    // which the log check looks for later. It is created after the setup, which has to succeed,
    // and as a temporary trigger it belongs to this connection and is not stored in the database
    // file.
    run(db().execute("CREATE TEMP TRIGGER pos_refuse_sales BEFORE UPDATE ON local_sales "
                     "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END"));

    // Moves the cursor with real arrow keys, one line per press, until it stands on the wanted
    // index. The index must exist in the cart, or the loop would not end.
    const auto onLine = [&](int index) {
        while (panel()->cursorIndex() > index) cartKey(Qt::Key_Up);
        while (panel()->cursorIndex() < index) cartKey(Qt::Key_Down);
    };
    // A click on the marked row's control, delivered to the window.
    const auto clickOn = [&](int index, const std::function<QAbstractButton*(CartItemRow*)>& control) {
        // The mark has to come first: a row without it has no buttons to return. The button is
        // looked up after the move for the same reason.
        onLine(index);
        QAbstractButton* button = control(panel()->rows().value(index));
        ASSERT_TRUE(button);
        windowClick(button);
    };
    const struct {
        const char* what;
        std::function<void()> act;
        QString message;
        QString logged;
    } cases[] = {
        {"click +", [&] { clickOn(0, [](CartItemRow* r) { return r->plusButton(); }); },
         "No se pudo cambiar la cantidad. Intenta de nuevo.", "cantidad"},
        {"click -", [&] { clickOn(0, [](CartItemRow* r) { return r->minusButton(); }); },
         "No se pudo cambiar la cantidad. Intenta de nuevo.", "cantidad"},
        {"click - at one unit", [&] { clickOn(2, [](CartItemRow* r) { return r->minusButton(); }); },
         "No se pudo quitar el producto. Intenta de nuevo.", "quitar"},
        {"click Quitar", [&] { clickOn(0, [](CartItemRow* r) { return r->removeButton(); }); },
         "No se pudo quitar el producto. Intenta de nuevo.", "quitar"},
        {"click the weight", [&] {
             // The weight the scripted dialog will answer with. It has to be queued before the
             // click, because the click is what opens the dialog.
             fakes.weights.push_back(750);
             clickOn(1, [](CartItemRow* r) { return r->badgeButton(); });
         },
         "No se pudo cambiar la cantidad. Intenta de nuevo.", "peso"},
        {"+",
         [&] {
             onLine(0);
             cartKey(Qt::Key_Plus, Qt::NoModifier, "+");
         },
         "No se pudo cambiar la cantidad. Intenta de nuevo.", "cantidad"},
        {"-",
         [&] {
             onLine(0);
             cartKey(Qt::Key_Minus, Qt::NoModifier, "-");
         },
         "No se pudo cambiar la cantidad. Intenta de nuevo.", "cantidad"},
        {"Supr",
         [&] {
             onLine(0);
             cartKey(Qt::Key_Delete);
         },
         "No se pudo quitar el producto. Intenta de nuevo.", "quitar"},
        {"Ctrl+Z", [&] { cartKey(Qt::Key_Z, Qt::ControlModifier, "\x1a"); },
         "No se pudo deshacer: el producto sigue fuera del carrito. Intenta de nuevo.", "deshacer"},
        {"weight",
         [&] {
             fakes.weights.push_back(750);
             onLine(1);
             cartKey(Qt::Key_Asterisk, Qt::NoModifier, "*");
         },
         "No se pudo cambiar la cantidad. Intenta de nuevo.", "peso"},
        {"Ctrl+Supr",
         [&] {
             cartKey(Qt::Key_Delete, Qt::ControlModifier);
             // The void asks before it writes, so the failure can appear only after the question
             // is confirmed.
             auto* question = findVisible<ConfirmDialog>();
             ASSERT_NE(question, nullptr);
             question->confirmButton()->click();
         },
         "No se pudo anular la venta. Intenta de nuevo.", "anular"},
        // Last: the code that failed stays in the input, where the cart's keys would type.
        {"scan", [&] { scanBurst(QStringLiteral("7800000000016")); },
         "No se pudo agregar el producto. Intenta de nuevo.", "agregar"},
    };
    const auto rowsShown = [&] {
        QStringList ids;
        for (CartItemRow* row : panel()->rows()) ids << row->itemId();
        return ids;
    };
    // The ids the panel shows, read from the widgets and not from the cart, so that a row left
    // over from a failed change would be noticed.
    const QStringList storedIds = rowsShown();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Several cases expect the same text. Without clearing it, the message of the previous
        // case would satisfy the wait below.
        page->snackBar()->dismiss();
        const quint64 failedBefore = cart().failedEdits();
        AppLogger::flush();
        // The log is flushed and measured before the action, so that cutting off this many
        // characters afterwards leaves just what this case wrote.
        const qsizetype logBefore = run(AppLogger::readAll()).size();
        k.act();
        EXPECT_TRUE(waitUntil([&] { return page->snackBar()->message() == k.message; }))
            << page->snackBar()->message().toStdString();
        EXPECT_TRUE(page->snackBar()->isError());
        // The message alone does not prove that the work is over. The state is compared once the
        // cart has no pending edit and the page is no longer busy.
        ASSERT_TRUE(waitUntil([&] { return cart().isIdle() && !page->isBusy(); }));
        // Exactly one more: an action that tried its write twice, or reported the same failure
        // twice, would show here.
        EXPECT_EQ(cart().failedEdits(), failedBefore + 1);
        EXPECT_EQ(cart().state().items, stored.items);
        EXPECT_EQ(cart().state().itemRowIds, stored.itemRowIds);
        // Lets the panel catch up with the restored state before its rows are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(rowsShown(), storedIds);
        AppLogger::flush();
        const QString logged = run(AppLogger::readAll()).mid(logBefore);
        const QString line = QStringLiteral("no se pudo guardar el cambio del carrito (") + k.logged +
                             QStringLiteral("): ");
        // The cause is searched from the start of this case's own entry, so the same words
        // standing earlier in the text do not count.
        EXPECT_TRUE(logged.contains(line) && logged.mid(logged.indexOf(line)).contains(QStringLiteral("disco lleno")))
            << "the log keeps the cause: " << logged.toStdString();
    }
    // Read from the database and not from the cart in memory: three lines remain and the sale is
    // still active, so the refused void left no half-done work.
    EXPECT_EQ(lineRows(*stored.activeSaleId).size(), 3);
    EXPECT_EQ(saleRow(*stored.activeSaleId).status, "active");
    run(db().execute("DROP TRIGGER temp.pos_refuse_sales"));
}

// One more unit of a line that would pass what a tax document carries is refused at the stepper,
// with the reason, and the line keeps its quantity.
TEST_F(PosCartPanelTest, TheStepperRefusesAUnitNoTaxDocumentCarries) {
    registerTerminal();
    openPage(900, 700);
    // The first unit must be accepted, for the limit concerns the line's total: one unit is
    // 99'999'999'999'900 cents, and a second would double it.
    run(cart().addProduct(PosFixture::posProduct("caro", 999'999'999'999'00)));  // the largest typed price
    QCoreApplication::processEvents();
    ASSERT_EQ(panel()->cursorIndex(), 0);
    CartItemRow* row = panel()->rows().value(0);
    ASSERT_TRUE(row && row->plusButton());
    windowClick(row->plusButton());
    settle();
    // Unlike a write that fails, this is a refusal by rule, so the message gives the reason and
    // not an invitation to try again.
    EXPECT_EQ(cart().state().items[0].quantity, 1);
    EXPECT_EQ(page->snackBar()->message(), kCartLineTooLarge);
    EXPECT_TRUE(page->snackBar()->isError());
}

// With a single unit in the cart the question uses the singular, el producto. Cancelling must
// close the dialog without touching the sale.
TEST_F(PosCartPanelTest, VoidingAsksWithTheUnitsAndBackingOutKeepsTheSale) {
    registerTerminal();
    openPage(900, 700);
    addUnits({{"a", 1}});
    panel()->voidButton()->click();
    auto* question = findVisible<ConfirmDialog>();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->messageText(), "Se quitará el producto del carrito y la venta quedará vacía.");
    question->cancelButton()->click();
    waitUntil([&] { return !question->isVisible(); });
    QCoreApplication::processEvents();
    EXPECT_EQ(cart().state().items.size(), 1) << "Volver leaves the sale";
}

TEST_F(PosCartPanelTest, TheMarketPanelIsATableFrom712Wide) {
    setLayout("market");
    registerTerminal();
    openPage(1400, 800);
    addUnits({{"a", 3}});
    waitUntil([&] { return page->body() == PosBody::market; });
    struct Case {
        // The two widths on either side of the limit: 711 is still compact, 712 is the first
        // table. One pixel apart, they would catch a comparison that is off by one.
        int panelWidth;
        bool table;
    } cases[] = {{711, false}, {712, true}};
    for (const Case& c : cases) {
        panel()->setFixedWidth(c.panelWidth);
        waitUntil([&] { return panel()->width() == c.panelWidth; });
        EXPECT_EQ(panel()->isTableMode(), c.table) << c.panelWidth;
        EXPECT_EQ(panel()->tableHeader()->isVisible(), c.table) << c.panelWidth;
        // The footer count exists just in the table form. It counts lines and units apart: one
        // product with 3 units is 1 línea and 3 unidades.
        EXPECT_EQ(panel()->footerCountText(), c.table ? QStringLiteral("1 línea · 3 unidades") : QString());
        EXPECT_EQ(panel()->headerCountText(), "") << "the market header has no count";
    }
}

// A cashier clicks everything a row offers, through real mouse events, in the table and in the
// compact form: the body marks the line (and makes the panel redraw its rows from inside the
// click), then the quantity buttons, the weight badge and the remove button of the marked line.
TEST_F(PosCartPanelTest, EveryElementOfEveryRowTakesItsClick) {
    setLayout("market");
    registerTerminal();
    openPage(1400, 800);
    waitUntil([&] { return page->body() == PosBody::market; });
    auto fill = [&] {
        addUnits({{"a", 2}, {"b", 1}});
        run(cart().addWeighableProduct(PosFixture::posWeighedProduct("queso", 899'000), 500));
        run(cart().addService(PosFixture::posService("corte", 500'000)));
        QCoreApplication::processEvents();
    };
    // Looks the row up again at each use and gives null past the end, so that no pointer is kept
    // across a click that may redraw the rows.
    auto rowOf = [&](int i) { return panel()->rows().value(i); };
    auto clickBody = [&](int i) {
        CartItemRow* row = rowOf(i);
        ASSERT_TRUE(row);
        // A third of the way across and six pixels down: a spot on the row's body, away from the
        // controls, so the click marks the line and presses nothing.
        mouseClickAt(row, QPoint(row->width() / 3, 6));
        QCoreApplication::processEvents();
        ASSERT_EQ(panel()->cursorIndex(), i);
        ASSERT_TRUE(rowOf(i)->isMarked());
    };
    auto clickButton = [&](QAbstractButton* button) {
        ASSERT_TRUE(button);
        // The click is delivered at the button's centre as a mouse event, not by calling click(),
        // so a widget lying over the button would make the test fail.
        mouseClickAt(button, button->rect().center());
        settle();
    };

    for (const int panelWidth : {900, 600}) {
        SCOPED_TRACE(panelWidth);
        fill();
        panel()->setFixedWidth(panelWidth);
        waitUntil([&] { return panel()->width() == panelWidth; });
        ASSERT_EQ(panel()->isTableMode(), panelWidth >= 712);
        const int lines = static_cast<int>(cart().state().items.size());
        ASSERT_EQ(lines, 4);

        // Every body, from the last line to the first and back.
        for (int i = lines - 1; i >= 0; --i) clickBody(i);
        for (int i = 0; i < lines; ++i) clickBody(i);

        // The stepper of a unit line, then its remove.
        clickBody(0);
        clickButton(rowOf(0)->plusButton());
        EXPECT_TRUE(waitUntil([&] { return cart().state().items[0].quantity == 3; }));
        clickBody(0);
        clickButton(rowOf(0)->minusButton());
        EXPECT_TRUE(waitUntil([&] { return cart().state().items[0].quantity == 2; }));
        // The weighed line's badge asks for the weight (the scripted dialog backs out).
        fakes.weightAsks.clear();
        clickBody(2);
        clickButton(rowOf(2)->badgeButton());
        ASSERT_TRUE(waitUntil([&] { return !fakes.weightAsks.isEmpty(); }));
        // The request names the product and its present weight in thousandths, which shows that
        // the badge asked for its own line.
        EXPECT_EQ(fakes.weightAsks.last(), "queso:500");
        clickBody(3);
        clickButton(rowOf(3)->plusButton());
        EXPECT_TRUE(waitUntil([&] { return cart().state().items[3].quantity == 2; }));
        // Remove buttons until the cart is empty; the minus at one unit removes the line too.
        clickBody(1);
        clickButton(rowOf(1)->minusButton());
        waitUntil([&] { return cart().state().items.size() == 3; });
        while (!cart().state().items.isEmpty()) {
            const qsizetype before = cart().state().items.size();
            clickBody(0);
            clickButton(rowOf(0)->removeButton());
            waitUntil([&] { return cart().state().items.size() == before - 1; });
            // Must be fatal: if a removal did nothing, the loop would otherwise go round for ever.
            ASSERT_EQ(cart().state().items.size(), before - 1);
        }
        // setFixedWidth sets both the minimum and the maximum, so both are given back their free
        // values before the next round fills the cart.
        panel()->setMinimumWidth(0);
        panel()->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

// The actions menu of a button at the window's right edge opens inside the window, by F10 and by
// a click alike (Qt itself keeps a popup only on the screen).
TEST_F(PosCartPanelTest, TheActionsMenuOpensInsideTheWindow) {
    registerTerminal(QStringLiteral("store-1"), QStringLiteral("Centro"));
    openPage(700, 560);
    auto* menu = page->actionsMenu();
    // The window in screen coordinates, because the geometry of a popup is given in those too.
    // Comparing with coordinates local to the page would be wrong wherever the window does not
    // stand at the origin.
    const QRect window(page->mapToGlobal(QPoint(0, 0)), page->size());
    // Checks the starting point: the button itself must be inside the window, or the position of
    // the menu under it would prove nothing.
    ASSERT_TRUE(window.contains(QRect(menu->mapToGlobal(QPoint(0, 0)), menu->size())));
    const std::function<void()> ways[] = {[&] { cartKey(Qt::Key_F10); }, [&] { menu->click(); }};
    for (const auto& open : ways) {
        open();
        ASSERT_TRUE(waitUntil([&] { return menu->menu()->isVisible(); }, 2000));
        const QRect shown = menu->menu()->geometry();
        EXPECT_TRUE(window.contains(shown)) << shown.x() << "," << shown.y() << " " << shown.width() << "x"
                                            << shown.height();
        EXPECT_GE(shown.top(), menu->mapToGlobal(QPoint(0, menu->height())).y()) << "under its button";
        // Closed again so that the second way of opening starts from a hidden menu and is not
        // credited with the first one's.
        menu->menu()->hide();
    }
}

TEST_F(PosCartPanelTest, TheBarSaysWhatWaitsAndTheMenuWhatCanBeDone) {
    // A name made of spaces counts as no name, and the title falls back to Punto de Venta.
    registerTerminal(QStringLiteral("store-1"), QStringLiteral("   "));
    openPage(1000, 700);
    auto* title = page->findChild<PosAppBarTitle*>();
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->toolTip(), "Punto de Venta") << "a blank shop name";

    auto* menu = page->actionsMenu();
    // Availability follows the state of the terminal. Reprinting needs a completed sale and a cash
    // movement needs an open shift; the history and the manual invoice need neither and stay
    // enabled.
    EXPECT_FALSE(menu->isActionEnabled(PosAction::reprint)) << "no completed sale yet";
    EXPECT_FALSE(menu->isActionEnabled(PosAction::cashMovement)) << "no open shift";
    EXPECT_TRUE(menu->isActionEnabled(PosAction::cashHistory));
    EXPECT_TRUE(menu->isActionEnabled(PosAction::manualInvoice));
    cartKey(Qt::Key_F10);
    waitUntil([&] { return menu->menu()->isVisible(); }, 2000);
    EXPECT_TRUE(menu->menu()->isVisible()) << "F10 opens the menu";
    menu->menu()->hide();

    auto* sync = page->findChild<PosSyncChip*>();
    ASSERT_NE(sync, nullptr);
    EXPECT_EQ(sync->label(), "") << "nothing waiting, no chip";

    auto* printer = page->findChild<PosPrinterChip*>();
    ASSERT_NE(printer, nullptr);
    EXPECT_EQ(printer->tooltipText(), "Sin impresora · Configurar una impresora");
    EXPECT_TRUE(printer->showsPill()) << "a window wider than 900";
    // The label is left empty on purpose: the chip prefers a label and uses the device's name when
    // there is none, so EPSON-TM20 shows. The next test gives the same device the label Caja.
    run(c.read(selectedPrinterProvider).select(PrinterDevice{.name = "EPSON-TM20", .label = "", .address = "10.0.0.9"}));
    QCoreApplication::processEvents();
    EXPECT_EQ(printer->tooltipText(), "EPSON-TM20 · Cambiar la impresora del terminal") << "no label: its name";
}

// The printer chip leads to the printer settings only for a role that has them; a cashier
// is told why instead of being sent to the start page by the refused route, and is not offered
// a change of the printer set on the terminal.
TEST_F(PosCartPanelTest, ThePrinterChipSaysWhyWhenTheRoleCannotConfigureIt) {
    registerTerminal();
    openPage(1366, 768);
    AppRouter& router = c.read(routerProvider);
    struct Role {
        const char* name;
        QStringList modules;
        std::optional<PrinterDevice> printer;
        QString tooltip;
        QString location;
        QString message;
    };
    const PrinterDevice set{.name = "EPSON-TM20", .label = "Caja", .address = "10.0.0.9"};
    // Two roles, each with and without a printer. A list with just pos keeps the cashier out of
    // the settings, while the empty list sets no limit and stands for the manager. The cashier
    // stays on /pos and gets a message; the manager reaches the settings and gets none.
    const Role roles[] = {
        {"cashier", {QStringLiteral("pos")}, std::nullopt,
         QStringLiteral("Sin impresora · Pide a un administrador que configure la impresora."), QStringLiteral("/pos"),
         QStringLiteral("Pide a un administrador que configure la impresora.")},
        {"manager", {}, std::nullopt, QStringLiteral("Sin impresora · Configurar una impresora"),
         QStringLiteral("/settings/peripherals"), QString()},
        {"cashier with a printer", {QStringLiteral("pos")}, set, QStringLiteral("Caja · Impresora del terminal"),
         QStringLiteral("/pos"), QStringLiteral("Pide a un administrador que cambie la impresora.")},
        {"manager with a printer", {}, set, QStringLiteral("Caja · Cambiar la impresora del terminal"),
         QStringLiteral("/settings/peripherals"), QString()},
    };
    for (const Role& role : roles) {
        SCOPED_TRACE(role.name);
        if (role.printer) {
            run(c.read(selectedPrinterProvider).select(*role.printer));
        } else {
            run(c.read(selectedPrinterProvider).clear());
        }
        c.read(modulePermissionsProvider).setModules(role.modules);
        // The manager's case ends on the settings route, so each case goes back to the sale page
        // first. Otherwise the location checked below could be left over from the case before.
        router.go(QStringLiteral("/pos"));
        // Clears the last case's text, since for the manager the expected message is an empty one.
        page->snackBar()->dismiss();
        auto* printer = page->findChild<PosPrinterChip*>();
        ASSERT_NE(printer, nullptr);
        QCoreApplication::processEvents();
        EXPECT_EQ(printer->tooltipText(), role.tooltip);
        auto* button = qobject_cast<QAbstractButton*>(printer->control());
        ASSERT_NE(button, nullptr);
        button->click();
        EXPECT_EQ(router.currentLocation(), role.location);
        EXPECT_EQ(page->snackBar()->message(), role.message);
        EXPECT_EQ(button->toolTip(), role.tooltip) << "what the pointer shows";
    }
    // Takes the limit away again, so that the permissions end as the unrestricted ones.
    c.read(modulePermissionsProvider).setModules({});
}

// Rows are kept for as long as their line is in the cart: a change touches only what changed.
TEST_F(PosCartPanelTest, ACartChangeKeepsTheRowsOfTheOtherLines) {
    registerTerminal();
    openPage(900, 700);
    addUnits({{"a", 1}, {"b", 3}, {"c", 1}});
    // QPointer and not a plain pointer: it turns null when its row is destroyed, so a row deleted
    // and made anew at the same address cannot pass for the old one.
    auto pointers = [&] {
        QList<QPointer<CartItemRow>> out;
        for (CartItemRow* row : panel()->rows()) out << QPointer<CartItemRow>(row);
        return out;
    };
    auto names = [&] {
        QStringList out;
        for (CartItemRow* row : panel()->rows()) out << row->nameText();
        return out;
    };
    const QList<QPointer<CartItemRow>> three = pointers();
    ASSERT_EQ(three.size(), 3);

    addUnits({{"d", 1}});
    QList<QPointer<CartItemRow>> four = pointers();
    ASSERT_EQ(four.size(), 4);
    // Compares identity, not content: the three rows must be the very same widgets after the
    // fourth line arrives.
    EXPECT_EQ(four.mid(0, 3), three) << "a new line adds one row";
    EXPECT_TRUE(four[3]->isMarked());
    EXPECT_FALSE(four[2]->isMarked());
    EXPECT_EQ(four[2]->minusButton(), nullptr) << "the controls left the formerly marked row";

    // From 3 units to 4, so 4 × $1.000 gives $4.000. The line also takes the mark, and with it the
    // buttons that the last row had.
    run(cart().updateQuantity("b", 4));
    QCoreApplication::processEvents();
    EXPECT_EQ(pointers(), four) << "a quantity change updates its row in place";
    EXPECT_TRUE(four[1]->isMarked()) << "the line that grew";
    EXPECT_EQ(four[1]->subtitleText(), "4 × $1.000 · SKU-b");
    EXPECT_EQ(four[1]->amountText(), "$4.000");
    ASSERT_NE(four[1]->plusButton(), nullptr);

    run(panel()->removeAt(2));
    QCoreApplication::processEvents();
    // Without c, at index 2, the remaining rows close up in order and stay the same objects.
    EXPECT_EQ(pointers(), (QList<QPointer<CartItemRow>>{four[0], four[1], four[3]}));
    EXPECT_EQ(names(), (QStringList{"Producto a", "Producto b", "Producto d"}));
    panel()->undoRemove();
    waitUntil([&] { return panel()->rows().size() == 4; });
    // The row at index 2 is not compared with the old one: the removed line may come back in
    // another widget. What counts is that it stands between b and d and that the neighbours were
    // kept.
    const QList<QPointer<CartItemRow>> back = pointers();
    EXPECT_EQ(names(), (QStringList{"Producto a", "Producto b", "Producto c", "Producto d"}))
        << "the restored line's row stands at its place";
    EXPECT_EQ(back[0], four[0]);
    EXPECT_EQ(back[1], four[1]);
    EXPECT_EQ(back[3], four[3]);

    // The rows draw with the theme: none carries a style sheet, which would re-polish it at every change.
    for (CartItemRow* row : panel()->rows()) {
        EXPECT_TRUE(row->styleSheet().isEmpty());
        for (const QWidget* child : row->findChildren<QWidget*>()) {
            EXPECT_TRUE(child->styleSheet().isEmpty()) << child->metaObject()->className();
        }
    }
}

// A new line is shown in the row made ahead once the last new row was drawn: it looks as a row
// made for the line would, pixel for pixel, and its controls act on its own line (not the one the
// row was made with); a weighed line gets the badge in place of the stepper.
TEST_F(PosCartPanelTest, ANewLineFillsTheRowMadeAheadAsARowMadeForItWouldShowIt) {
    registerTerminal();
    openPage(900, 700);
    ASSERT_FALSE(panel()->isTableMode());
    addUnits({{"a", 1}});
    ASSERT_TRUE(waitUntil([&] { return panel()->spareRow() != nullptr; })) << "made once the first row was drawn";
    const CartItemRow* spare = panel()->spareRow();
    // The spare must not be seen or counted before a line takes it: it is hidden, and the panel
    // still lists one row.
    EXPECT_TRUE(spare->isHidden());
    EXPECT_EQ(panel()->rows().size(), 1);

    addUnits({{"b", 1}});
    ASSERT_EQ(panel()->rows().size(), 2);
    CartItemRow* added = panel()->rows().last();
    ASSERT_EQ(added, spare) << "the new line took the row made ahead";
    EXPECT_TRUE(added->isVisible());
    EXPECT_TRUE(added->isMarked());
    EXPECT_FALSE(panel()->rows().first()->isMarked());
    EXPECT_EQ(added->nameText(), "Producto b");
    EXPECT_EQ(added->subtitleText(), "1 × $1.000 · SKU-b");
    expectLastRowLooksMadeForItsLine();

    // Its stepper changes its own line.
    clickInWindow(added->plusButton(), added->plusButton()->rect().center());
    settle();
    EXPECT_TRUE(waitUntil([&] { return cart().state().items.last().quantity == 2; }));
    EXPECT_EQ(cart().state().items.first().quantity, 1) << "the line the row was made with is left alone";

    // The next one is made from a unit line; a weighed line takes it with its badge.
    ASSERT_TRUE(waitUntil([&] { return panel()->spareRow() != nullptr; }));
    // Held before the add, since the panel hands the spare over and no longer offers this one
    // afterwards.
    const CartItemRow* next = panel()->spareRow();
    run(cart().addWeighableProduct(PosFixture::posWeighedProduct("queso", 899'000), 500));
    QCoreApplication::processEvents();
    CartItemRow* weighed = panel()->rows().last();
    ASSERT_EQ(weighed, next);
    EXPECT_EQ(weighed->plusButton(), nullptr);
    ASSERT_NE(weighed->badgeButton(), nullptr);
    EXPECT_EQ(weighed->badgeButton()->toolTip(), "Editar cantidad");
    fakes.weightAsks.clear();
    clickInWindow(weighed->badgeButton(), weighed->badgeButton()->rect().center());
    ASSERT_TRUE(waitUntil([&] { return !fakes.weightAsks.isEmpty(); }));
    EXPECT_EQ(fakes.weightAsks.last(), "queso:500");

    // One made under the light theme and taken under the dark one draws with the dark one.
    ASSERT_TRUE(waitUntil([&] { return panel()->spareRow() != nullptr; }));
    const CartItemRow* madeLight = panel()->spareRow();
    auto& app = *static_cast<QApplication*>(QCoreApplication::instance());
    // Restores the light theme when the test ends in whatever way, also when an ASSERT returns
    // early. The theme belongs to the application, so a dark one left behind would reach the tests
    // that run after this one.
    struct LightAgain {
        QApplication& app;
        ~LightAgain() { applyTheme(app, AppTheme::light()); }
    } lightAgain{app};
    // Applied while the spare already exists and before it is used, so colours fixed when the row
    // was made would show up in the image comparison.
    applyTheme(app, AppTheme::dark());
    QCoreApplication::processEvents();
    addUnits({{"c", 1}});
    ASSERT_EQ(panel()->rows().last(), madeLight);
    expectLastRowLooksMadeForItsLine();
}

// The market's table rows are made ahead too: a product line shows its own initials tile, a
// service line the service tile, each as a row made for the line would.
TEST_F(PosCartPanelTest, AMarketLineFillsATableRowMadeAheadWithItsOwnPicture) {
    setLayout("market");
    registerTerminal();
    openPage(1400, 800);
    waitUntil([&] { return page->body() == PosBody::market; });
    addUnits({{"a", 1}});
    ASSERT_TRUE(panel()->isTableMode());
    ASSERT_TRUE(waitUntil([&] { return panel()->spareRow() != nullptr; }));
    EXPECT_TRUE(panel()->spareRow()->isTable());

    const CartItemRow* spare = panel()->spareRow();
    addUnits({{"b", 1}});
    ASSERT_EQ(panel()->rows().last(), spare);
    EXPECT_EQ(panel()->rows().last()->subtitleText(), "SKU-b");
    expectLastRowLooksMadeForItsLine();

    ASSERT_TRUE(waitUntil([&] { return panel()->spareRow() != nullptr; }));
    spare = panel()->spareRow();
    run(cart().addService(PosFixture::posService("corte", 500'000)));
    QCoreApplication::processEvents();
    ASSERT_EQ(panel()->rows().last(), spare);
    EXPECT_EQ(panel()->rows().last()->subtitleText(), "Servicio");
    expectLastRowLooksMadeForItsLine();
}

class PosLongCartWorld : public PosCartPanelWorld {
public:
    // A market page whose cart does not fit: the list scrolls.
    void openLongMarketCart(int lines) {
        // The layout is set before the page opens and the body is awaited before lines are added.
        // Each product has its own id, l0, l1 and so on, so each add opens a new line of one unit
        // at 100'000 cents.
        setLayout("market");
        registerTerminal();
        openPage(1400, 600);
        waitUntil([&] { return page->body() == PosBody::market; });
        for (int i = 0; i < lines; ++i) run(cart().addProduct(PosFixture::posProduct(QStringLiteral("l%1").arg(i), 100'000)));
        QCoreApplication::processEvents();
    }
    // Waits out the glide, so what is checked is where the list rests.
    void settleScroll() { waitUntil([] { return false; }, 2 * PosCartPanel::kGlideMs); }
    bool wholeInView(CartItemRow* row) {
        if (!row || !row->isVisible()) return false;
        // The visible region is already clipped by the list's viewport. It equals the row's own
        // rectangle just when no edge is cut off.
        return row->visibleRegion().boundingRect() == row->rect();
    }
    // Null when nothing is marked or when the index has no row yet; wholeInView takes that as not
    // in view, so callers need no check of their own.
    CartItemRow* markedRow() {
        const int at = panel()->cursorIndex();
        return at >= 0 && at < panel()->rows().size() ? panel()->rows()[at] : nullptr;
    }
};

class PosLongCartTest : public ::testing::Test, public PosLongCartWorld {};

TEST_F(PosLongCartTest, ANewLineIsInViewAsSoonAsTheCartHasIt) {
    openLongMarketCart(14);
    ASSERT_GT(panel()->scrollArea()->verticalScrollBar()->maximum(), 0);
    // More steps than the 14 lines allow, so the cursor stops at the first line. That sends the
    // list to the top, as far as can be from where the new line will appear.
    panel()->moveCursor(-20);
    settleScroll();
    ASSERT_EQ(panel()->scrollArea()->verticalScrollBar()->value(), 0) << "the first line marked: the top";

    run(cart().addProduct(PosFixture::posProduct("new", 100'000)));
    // No wait for the glide: the row is in its place and in view in the frame after the change.
    CartItemRow* added = panel()->rows().last();
    EXPECT_EQ(added->nameText(), "Producto new");
    EXPECT_TRUE(wholeInView(added));
    EXPECT_TRUE(added->isFlashing());
    // The flash must be at full colour at once. A fade that began from the normal background would
    // give another colour in this first look.
    EXPECT_EQ(added->backgroundColor(), widgetTheme(added).scheme.primaryContainer)
        << "drawn flashing from its first frame";

    // Arrow Up to the first line and back: the marked line is whole in view where the list rests.
    for (int i = 0; i < 15; ++i) cartKey(Qt::Key_Up);
    settleScroll();
    EXPECT_EQ(panel()->cursorIndex(), 0);
    EXPECT_TRUE(wholeInView(markedRow())) << "the first line, not 40 pixels of it cut";
    cartKey(Qt::Key_Down);
    settleScroll();
    EXPECT_TRUE(wholeInView(markedRow()));
}

// What each cart row receives while a scan goes on: moves, resizes and paints.
class CartRowEvents : public QObject {
public:
    // The rows serve as keys and are not dereferenced, and the events stay in the order they came.
    // A row that received none gives an empty list.
    QHash<const QObject*, QList<QEvent::Type>> seen;
    QList<QEvent::Type> of(const QObject* row) const { return seen.value(row); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        // The type is compared first, so the cast is tried on few of the many events that pass
        // through the application.
        if ((type == QEvent::Move || type == QEvent::Resize || type == QEvent::Paint) && qobject_cast<CartItemRow*>(watched)) {
            seen[watched] << type;
        }
        return QObject::eventFilter(watched, event);
    }
};

// A scan into a long cart, keys through the window: the new row shows in view with its texts and
// the total, and the rows already there are not laid out again (moved, resized), except the one
// that lost the mark. Both the table and the compact form.
TEST_F(PosLongCartTest, AScanIntoALongCartTouchesOnlyTheRowsItChanged) {
    struct Case {
        const char* form;
        int width;
        bool table;
    } cases[] = {{"table", 1400, true}, {"compact", 1100, false}};
    ProductsCompanion scanned = PosFixture::posProductRow("scanned", 250'000);
    scanned.name = QStringLiteral("Leche entera 1 L");
    scanned.barcode = QStringLiteral("7800000000017");
    writeProducts({scanned});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.form);
        openLongMarketCart(40);
        page->resize(k.width, 600);
        waitUntil([&] { return panel()->isTableMode() == k.table; });
        // The last line's flash and glide over: what is drawn from here on is the scan's.
        waitUntil([] { return false; }, PosCartPanel::kFlashMs + 2 * PosCartPanel::kGlideMs);
        ASSERT_GT(panel()->scrollArea()->verticalScrollBar()->maximum(), 0) << "the list scrolls";
        const QList<CartItemRow*> before = panel()->rows();
        // The last of the 40 rows loses its buttons to the new line, so a layout of its contents
        // is expected. It is remembered here to be left out of the check below.
        CartItemRow* formerlyMarked = before.last();
        ASSERT_TRUE(formerlyMarked->isMarked());
        waitUntil([&] { return input()->hasFocus(); }, 2000);
        // The scan is typed into whichever widget has the focus, so without it the keys would go
        // elsewhere and the failure would be hard to read.
        ASSERT_TRUE(input()->hasFocus());

        CartRowEvents events;
        // Started after the flash and the glide are over, so the record holds the effects of the
        // scan and not those of filling the cart.
        qApp->installEventFilter(&events);
        // A scanner works like a keyboard: each digit arrives as a key event that carries its
        // text, and Return ends the code.
        for (const QChar ch : QStringLiteral("7800000000017")) windowKey(page.get(), 0, Qt::NoModifier, QString(ch));
        windowKey(page.get(), Qt::Key_Return);
        // Both conditions are needed: a 41st row may exist before it has been drawn, and it is the
        // drawing that the cashier sees.
        const bool painted = waitUntil([&] {
            return panel()->rows().size() == before.size() + 1 && events.of(panel()->rows().last()).contains(QEvent::Paint);
        });
        settle();
        // Removed before the checks, so that the waits that follow add nothing to the record.
        qApp->removeEventFilter(&events);

        ASSERT_TRUE(painted) << "the new row was painted";
        CartItemRow* added = panel()->rows().last();
        EXPECT_EQ(added->nameText(), "Leche entera 1 L");
        EXPECT_EQ(added->amountText(), "$2.500");
        EXPECT_TRUE(added->isMarked());
        settleScroll();
        EXPECT_TRUE(wholeInView(added)) << "visible " << added->visibleRegion().boundingRect().height() << " of "
                                        << added->height() << ", scroll " << panel()->scrollArea()->verticalScrollBar()->value()
                                        << "/" << panel()->scrollArea()->verticalScrollBar()->maximum();
        // 40 × 100'000 + 250'000 = 4'250'000 cents, that is 42.500 pesos. The charge bar is then
        // searched for a label with the same sum, so state and screen are compared separately.
        EXPECT_EQ(cart().state().totalCents(), 40 * 100'000 + 250'000);
        auto* total = page->findChild<QWidget*>(QStringLiteral("posChargeBar"));
        ASSERT_NE(total, nullptr);
        QStringList totals;
        for (const QLabel* l : total->findChildren<QLabel*>()) totals << l->text();
        EXPECT_TRUE(totals.contains(formatCLP(cart().state().totalCents()))) << totals.join(" | ").toStdString();
        EXPECT_EQ(panel()->rows().mid(0, before.size()), before) << "the rows already there are kept";
        for (int i = 0; i < before.size(); ++i) {
            if (before[i] == formerlyMarked) continue;  // its controls went
            const QList<QEvent::Type> got = events.of(before[i]);
            // Paint events are allowed, since scrolling may redraw a row. Moves and resizes are
            // not: a scroll shifts the widget that holds the rows, and their positions inside it
            // stay as they were.
            EXPECT_FALSE(got.contains(QEvent::Move) || got.contains(QEvent::Resize))
                << "row " << i << " was laid out again (" << got.size() << " events)";
        }
        // The next case opens its cart with the same product ids. If this sale stayed, those adds
        // would make the old lines grow and the line count and total would be wrong. The page goes
        // after the sale is voided, so a new one is opened in the other form.
        run(cart().voidSale());
        page.reset();
    }
}

// The steps build on each other and run in this order: the dark theme is undone by the light one,
// the narrow body by the market one and the compact form by the table. After each, the marked last
// line has to be whole in view.
TEST_F(PosLongCartTest, TheMarkedLineStaysInViewWhenTheCartIsLaidOutAgain) {
    openLongMarketCart(14);
    settleScroll();
    ASSERT_TRUE(wholeInView(markedRow())) << "the last line, just added";
    auto& app = *static_cast<QApplication*>(QCoreApplication::instance());
    struct Step {
        const char* what;
        std::function<void()> act;
    } steps[] = {
        {"dark theme", [&] { applyTheme(app, AppTheme::dark()); }},
        {"light theme", [&] { applyTheme(app, AppTheme::light()); }},
        {"a narrower window", [&] { page->resize(1300, 600); }},
        {"a shorter window", [&] { page->resize(1300, 520); }},
        {"the narrow body", [&] { page->resize(680, 600); }},
        {"back to the market body", [&] { page->resize(1400, 600); }},
        {"the compact form", [&] { panel()->setFixedWidth(711); }},
        {"the table again", [&] { panel()->setFixedWidth(800); }},
    };
    for (const Step& step : steps) {
        step.act();
        // A plain wait of 100 ms with events running, because there is no single state that tells
        // when these different changes have been laid out.
        waitUntil([] { return false; }, 100);
        // The row is asked for again after each step, since a change of theme or body may put new
        // widgets in place of the old.
        EXPECT_TRUE(wholeInView(markedRow())) << step.what;
        EXPECT_GT(panel()->scrollArea()->verticalScrollBar()->value(), 0) << step.what << ": not back at the top";
    }
}

// The titles and the cells are separate widgets, so they line up just if both divide the same
// width. The second case adds a visible scroll bar beside the rows, which the header has to allow
// for. Each case builds its own world and begins with an empty cart.
TEST(PosLongCart, TheTableTitlesStandOverTheirCells) {
    struct Case {
        int lines;
        bool scrolls;
    } cases[] = {{2, false}, {14, true}};
    for (const Case& c : cases) {
        PosLongCartWorld fx;
        fx.openLongMarketCart(c.lines);
        PosCartPanel* panel = fx.panel();
        ASSERT_TRUE(panel->isTableMode()) << c.lines;
        EXPECT_EQ(panel->scrollArea()->verticalScrollBar()->isVisible(), c.scrolls) << c.lines;
        CartItemRow* row = panel->rows().first();
        // Positions are mapped to the panel, because header and row have different parents and
        // their own coordinates cannot be compared.
        auto titleBox = [&](const QString& text) {
            for (QLabel* l : panel->tableHeader()->findChildren<QLabel*>()) {
                if (l->text() == text) return QRect(l->mapTo(panel, QPoint(0, 0)), l->size());
            }
            return QRect();
        };
        auto cellBox = [&](const char* name) {
            auto* w = row->findChild<QWidget*>(QString::fromLatin1(name));
            return w ? QRect(w->mapTo(panel, QPoint(0, 0)), w->size()) : QRect();
        };
        // Prices and totals are compared at their right edges and the quantity at its centre, so a
        // title and its cell may differ in width and still count as aligned.
        EXPECT_EQ(titleBox("PRECIO").right(), cellBox("cartRowPrice").right()) << c.lines;
        EXPECT_EQ(titleBox("CANTIDAD").center().x(), cellBox("cartRowQuantity").center().x()) << c.lines;
        EXPECT_EQ(titleBox("TOTAL").right(), cellBox("cartRowAmount").right()) << c.lines;
    }
}

// ---- screenshots ------------------------------------------------------------------------------

class PosPageShotsWorld : public PosCartPanelWorld {
public:
    // Fills a cart with varied names, prices and quantities for the pictures. Prices rise in steps
    // of 79'000 cents, from $790 to $9.480, so the rows can be told apart.
    void twelveLines() {
        const char* names[] = {"Bebida cola 1,5 L", "Pan amasado", "Leche entera 1 L", "Huevos docena",
                               "Arroz grado 1 kg", "Aceite maravilla 1 L", "Azúcar 1 kg", "Café molido 250 g",
                               "Tallarines 400 g", "Salsa de tomate", "Detergente 3 L", "Papel higiénico x4"};
        int i = 0;
        for (const char* name : names) {
            ProductEntity p = PosFixture::posProduct(QStringLiteral("p%1").arg(i), (i + 1) * 79'000);
            p.name = QString::fromUtf8(name);
            run(cart().addProduct(p));
            // Every third product gets its own quantity: indexes 0, 3, 6 and 9 become 1, 4, 3 and
            // 2 units.
            if (i % 3 == 0) run(cart().updateQuantity(p.id, 1 + i % 4));
            ++i;
        }
        ProductEntity cheese = PosFixture::posWeighedProduct("queso", 899'000);
        cheese.name = QStringLiteral("Queso mantecoso");
        // Takes out the eggs at index 3 and then adds a weighed line, so the count stays at
        // twelve: 12 - 1 + 1. The cart shown has thus been through a removal and holds a weight of
        // 1,25 kg as well.
        run(cart().removeItem(cart().state().itemRowIds.value(3)));
        run(cart().addWeighableProduct(cheese, 1'250));
        QCoreApplication::processEvents();
    }
};

// Each layout gets a world of its own, so neither the cart nor the setting of one picture reaches
// the next. The width chooses the body too: market at 680 gives the narrow one.
TEST(PosPageShots, EachLayoutEmptyAndWithALongCart) {
    struct Shot {
        const char* name;
        const char* layout;
        int width;
        PosBody body;
    } shots[] = {
        {"market", "market", 1400, PosBody::market},
        {"cafe", "cafe", 1200, PosBody::cafe},
        {"narrow", "market", 680, PosBody::narrow},
    };
    for (const Shot& s : shots) {
        PosPageShotsWorld fx;
        ProductsCompanion pinned = PosFixture::posProductRow("pin", 159'000);
        pinned.name = QString("Empanada de pino");
        pinned.isPinned = true;
        // Written before the page opens, so the pinned product is there when the catalog is first
        // shown.
        fx.writeProducts({pinned});
        fx.setLayout(QString::fromLatin1(s.layout));
        fx.registerTerminal();
        fx.openPage(s.width, 820);
        waitUntil([&] { return fx.page->body() == s.body; });
        EXPECT_EQ(fx.page->body(), s.body) << s.name;
        saveThemedScreenshots(fx.page.get(), QStringLiteral("pos_%1_empty").arg(QLatin1String(s.name)), 300);
        fx.twelveLines();
        // Moves the mark from the last line to the one above, so the picture shows the controls of
        // a unit line and not the badge of the cheese.
        fx.cartKey(Qt::Key_Up);
        saveThemedScreenshots(fx.page.get(), QStringLiteral("pos_%1_cart").arg(QLatin1String(s.name)), 1100);
        ASSERT_EQ(fx.cart().state().items.size(), 12);
        // Twelve lines do not fit: the list scrolls and no row is laid over the next, right after
        // the rows were made again (the theme change of the screenshots rebuilds them).
        EXPECT_GT(fx.page->cartPanel()->scrollArea()->verticalScrollBar()->maximum(), 0) << s.name;
        const QList<CartItemRow*> rows = fx.page->cartPanel()->rows();
        for (int i = 1; i < rows.size(); ++i) {
            // QRect's bottom is the last pixel row that belongs to the rectangle, so rows that
            // touch without overlapping still pass: a row from 0 with a height of 60 has its
            // bottom at 59, and the next may start at 60.
            EXPECT_GT(rows[i]->y(), rows[i - 1]->geometry().bottom()) << s.name << " " << rows[i]->nameText().toStdString();
        }
        // The expected width comes from the same function, applied to the body's real width, so
        // the check is that the page uses it and not that the figure is a certain one. The
        // resizing test below pins one figure.
        if (s.body == PosBody::market) { EXPECT_EQ(fx.page->sidePanel()->width(), posMarketCheckoutWidth(fx.page->bodyWidget()->width())); }
        if (s.body == PosBody::cafe) { EXPECT_EQ(fx.page->sidePanel()->width(), posCafeCartWidth(fx.page->bodyWidget()->width())); }
    }
}

// Crosses the limit in both directions: 1000 is market, 700 is already narrow and 701 is market
// again. The cart and the input have to stay visible in the narrow body, where the parts of the
// page are arranged anew.
TEST_F(PosCartPanelTest, ResizingAcross700MovesTheCart) {
    setLayout("market");
    registerTerminal();
    openPage(1000, 700);
    waitUntil([&] { return page->body() == PosBody::market; });
    EXPECT_EQ(page->sidePanel()->width(), 450) << "45 % of a 1000-wide body";
    page->resize(700, 700);
    waitUntil([&] { return page->body() == PosBody::narrow; });
    EXPECT_EQ(page->body(), PosBody::narrow) << "700 is narrow even in the market layout";
    EXPECT_TRUE(input()->isVisible());
    EXPECT_TRUE(page->cartPanel()->isVisible());
    page->resize(701, 700);
    waitUntil([&] { return page->body() == PosBody::market; });
    EXPECT_EQ(page->body(), PosBody::market);
}

}  // namespace
}  // namespace palvenor::test

// The purchasing screens along a manager's path against the development server in-process: the
// supplier list and form, an order made in the wizard, received in two steps into "Bodega" with
// a changed cost, a list price and an invoice, then shown read-only; the shop without locations.

#include "features/catalogui/catalog_ui_fixture.h"

#include "core/widgets/clp_price_field.h"
#include "core/widgets/date_picker_dialog.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/picker_field_box.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/snack_bar.h"
#include "features/catalog/data/product_repository_impl.h"
#include "features/catalog/presentation/catalog_dialog.h"
#include "features/catalog/presentation/product_picker_field.h"
#include "features/customers/presentation/list_page_parts.h"
#include "features/device/domain/device_info_provider.h"
#include "features/purchases/data/purchase_grpc_datasource.h"
#include "features/purchases/presentation/purchase_form_notifier.h"
#include "features/purchases/presentation/purchase_reception_page.h"
#include "features/purchases/presentation/purchase_wizard_page.h"
#include "features/purchases/presentation/purchases_page.h"
#include "features/purchases/presentation/suppliers_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionFrame>

namespace purchase_pages_test {

using namespace palvenor;
using namespace palvenor::test;

// Ids of records the in-process development server must already hold. The first two are shops:
// `ready` registers the device in the first unless told otherwise, and the second stands for the
// shop without stock locations. The other three are products; the last is weighed, so its
// quantities count grams.
const QString kProvidencia = QStringLiteral("0f9ee7de-8df8-4ba8-90f1-47414ca21aea");
const QString kNunoa = QStringLiteral("eafc5a04-066f-487f-8c6d-422aa6cdc727");
const QString kLeche = QStringLiteral("2fddc90a-1b0f-4d2d-ab95-773910e54e8f");
const QString kArroz = QStringLiteral("f294e911-f989-41b1-81e4-9f350fd09a3d");
const QString kTomate = QStringLiteral("6ef7ef30-29cb-5de4-829f-288d841367ec");

// Gives server round trips ten seconds by default. A false result means the time ran out, so
// callers assert it or check again what they waited for before using it.
bool purchasesEventually(const std::function<bool()>& predicate, int ms = 10000) {
    return waitUntil(predicate, ms);
}

// Shared steps for the purchasing tests. Tests that show server data call `ready` first; helpers
// that return a pointer give null when the widget does not appear in time, so the caller asserts
// before using it.
class PurchasePagesTest : public CatalogUiFixture {
protected:
    // Stores a device record directly instead of going through a registration screen. Only the
    // shop differs between tests; the other values are fixed fillers. `run` finishes the save
    // before returning, so a page created afterwards finds the shop in place.
    void registerIn(const QString& storeId, const QString& storeName) {
        DeviceInfoEntity record;
        record.id = QStringLiteral("dev-1");
        record.storeId = storeId;
        record.storeName = storeName;
        record.name = QStringLiteral("Caja 1");
        record.certFingerprint = QStringLiteral("fp");
        record.createdAt = QStringLiteral("2026-01-01T00:00:00Z");
        run(c.read(deviceInfoProvider).save(record));
    }

    // Signs in and pulls the data first, then ties the device to a shop. The arguments must name
    // the same shop, since id and name are stored side by side without a check.
    void ready(const QString& storeId = kProvidencia, const QString& name = QStringLiteral("Los Aromos Providencia")) {
        signInAndPull();
        registerIn(storeId, name);
    }

    // The purchases page shown at 1366x768 and the first card that can still be received.
    PurchaseCard* firstCardToReceive() {
        window.resize(1366, 768);
        auto* page = new PurchasesPage(c);
        show(page);
        // Null covers two cases, a list that stayed empty and a list with nothing left to receive,
        // so the caller has to assert the result.
        if (!purchasesEventually([&] { return !page->cards().isEmpty(); })) return nullptr;
        for (PurchaseCard* k : page->cards()) {
            // A card has a receive button only while its order is pending or partial; otherwise
            // the pointer is null, which makes it the test for "can be received".
            if (k->receiveButton()) return k;
        }
        return nullptr;
    }

    // The reception opened by a click on the card's button, once its rows are loaded.
    PurchaseReceptionPage* openReception(PurchaseCard* card) {
        // An earlier dialog may have taken the activation, so the main window gets it back before
        // the click. Once the reception is found its own window is made active, so that the key
        // presses that follow go there.
        QApplication::setActiveWindow(&window);
        windowClick(card->receiveButton());
        auto* reception = findVisible<PurchaseReceptionPage>();
        if (!reception) return nullptr;
        QApplication::setActiveWindow(reception->window());
        // The outcome of this wait is dropped: the page is returned even if its rows did not load.
        // Callers therefore assert that `rows()` is not empty before they take the first one.
        purchasesEventually([&] { return !reception->isLoading() && !reception->rows().isEmpty(); });
        return reception;
    }

    // Polls until no visible reception is left. The small limit on each look keeps a single try
    // short while the outer wait still allows ten seconds.
    static bool receptionClosed() {
        return purchasesEventually([] { return findVisible<PurchaseReceptionPage>(nullptr, 100) == nullptr; });
    }

    ProductEntity product(const QString& id) {
        auto entry = c.read(productByIdProvider, id);
        const auto p = run(entry->loaded());
        // EXPECT rather than ASSERT, because a googletest ASSERT can only return from a void
        // function. A missing product marks the test failed and the caller carries on with an
        // empty entity.
        EXPECT_TRUE(p.has_value()) << id.toStdString();
        return p.value_or(ProductEntity{});
    }

    // The order step's product search opened with a click and `name` typed into it, once the sheet
    // lists that product first; null when the sheet does not.
    static ProductSearchSheet* searchInWizard(PurchaseFormPage* wizard, const QString& name) {
        // Goes through the real field and sheet, unlike `chooseProduct`, which hands the wizard a
        // product directly. Use this where the picker itself is under test.
        windowClick(wizard->productPicker()->box()->box());
        auto* sheet = findVisible<ProductSearchSheet>(nullptr, 15000);
        if (!sheet) return nullptr;
        typeInto(sheet->searchField(), name);
        // The sheet may still show rows from before the typing, so a filled list is not enough:
        // the first title must equal the name exactly. The row count is checked before `rowAt(0)`
        // so an empty model is not read. Callers rely on row 0 being the product when they choose
        // it or press Enter.
        const bool listed = purchasesEventually([&] {
            return sheet->shownBody() == SearchSheet::Body::List && sheet->model()->rowCount() >= 1 &&
                   sheet->model()->rowAt(0).title == name;
        });
        return listed ? sheet : nullptr;
    }

    // Searches the cards again on each poll instead of keeping a pointer, because the page may
    // replace its cards when the list reloads. Returns null after ten seconds without a match, so
    // using the result unchecked is right only after a successful wait.
    PurchaseCard* cardOf(PurchasesPage* page, const QString& number) {
        PurchaseCard* found = nullptr;
        purchasesEventually([&] {
            for (PurchaseCard* card : page->cards()) {
                if (card->purchase().purchaseNumber == number) found = card;
            }
            return found != nullptr;
        });
        return found;
    }

    // Answers the open yes/no question.
    static void answer(bool yes) {
        auto* question = findVisible<ConfirmDialog>();
        // This ASSERT leaves only `answer`, not the calling test. The caller goes on after a
        // missing question and notices it through its own next wait.
        ASSERT_NE(question, nullptr);
        (yes ? question->confirmButton() : question->cancelButton())->click();
    }
};

// Walks the supplier screen from list to search to form. The counts depend on the server's data:
// eight suppliers, one of them inactive, and nine after the new one is saved.
TEST_F(PurchasePagesTest, SuppliersAreListedSearchedCreatedAndValidated) {
    ready();
    auto* page = new SuppliersPage(c);
    show(page);
    ASSERT_TRUE(purchasesEventually([&] { return page->cards().size() == 8; }));
    EXPECT_EQ(page->countLine()->text(), "8 proveedores");
    int inactive = 0;
    for (SupplierCard* card : page->cards()) {
        // Active suppliers have no badge at all, so the pointer is null for them. Each badge found
        // must read as inactive, and the total after the loop proves that exactly one supplier
        // carries it.
        if (card->badge()) {
            ++inactive;
            EXPECT_EQ(card->badge()->text(), "INACTIVO");
        }
        if (card->title() == QStringLiteral("Distribuidora Colún Ltda.")) {
            // The subtitle joins tax id, email and phone with a middle dot that has two spaces on
            // each side.
            EXPECT_EQ(card->subtitle(), "RUT: 76.543.210-3  ·  ventas@colun-distribucion.cl  ·  +56 2 2345 6789");
        }
    }
    EXPECT_EQ(inactive, 1);
    saveThemedScreenshots(&window, QStringLiteral("purchases_suppliers_list"));

    // A term that matches no supplier brings up the empty message. Its button has to undo the
    // search completely: all eight cards return and the field is blank again, so field and list
    // agree.
    typeInto(page->searchField(), QStringLiteral("zzz"));
    ASSERT_TRUE(purchasesEventually([&] { return page->shownMessage() == "Sin resultados para esta búsqueda."; }));
    page->messageView()->button()->click();  // "Limpiar búsqueda"
    ASSERT_TRUE(purchasesEventually([&] { return page->cards().size() == 8; }));
    EXPECT_TRUE(page->searchField()->text().isEmpty());

    page->actions()->barButton()->click();
    auto* form = findVisible<SupplierFormPage>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->activeBox(), nullptr);  // a new supplier has no switch
    EXPECT_EQ(form->deleteButton(), nullptr);
    // The address has an @ but no dot in its domain, and the name is still empty. One submit must
    // report both problems, which shows that the first error does not stop the check of the other
    // field.
    typeInto(form->emailField(), QStringLiteral("ventas@sinpunto"));
    form->submitButton()->click();
    EXPECT_EQ(form->nameError(), "El nombre es obligatorio");
    EXPECT_EQ(form->emailError(), "Email inválido");
    // The spaces around the name are deliberate: the card compared further down must show it
    // without them.
    typeInto(form->nameField(), QStringLiteral("  Lácteos del Sur "));
    // The refused address is removed first, because typing would otherwise add to it instead of
    // replacing it.
    form->emailField()->clear();
    typeInto(form->emailField(), QStringLiteral("ventas@lacteosdelsur.cl"));
    typeInto(form->taxIdField(), QStringLiteral("79.111.222-2"));
    saveThemedScreenshots(form->window(), QStringLiteral("purchases_supplier_form"));
    form->submitButton()->click();
    // The list behind the form has to pick up the new supplier by itself, going from 8 to 9 with
    // no reload from the test.
    ASSERT_TRUE(purchasesEventually([&] { return page->cards().size() == 9; }));
    EXPECT_EQ(findVisible<SupplierFormPage>(nullptr, 200), nullptr);  // the dialog closed
    bool created = false;
    for (SupplierCard* card : page->cards()) created = created || card->title() == "Lácteos del Sur";
    EXPECT_TRUE(created);
}

// Follows one order through pending, partial and received. The milk carries the numbers: ordered
// as 4 + 6 = 10, received as 4 in the first reception and brought to 10 in the second. Each stage
// needs the one before it, so the steps cannot be reordered.
TEST_F(PurchasePagesTest, AnOrderIsMadeInTheWizardReceivedInTwoStepsAndThenReadOnly) {
    ready();
    auto* page = new PurchasesPage(c);
    show(page);
    ASSERT_TRUE(purchasesEventually([&] { return !page->cards().isEmpty(); }));
    EXPECT_EQ(page->chips().size(), 5);
    for (PurchaseCard* card : page->cards()) {
        const QString s = card->purchase().status;
        const bool awaits = s == "pending" || s == "partial";
        // Compares both ways: an order that awaits goods must have the button, and one in any
        // other status must not.
        EXPECT_EQ(card->receiveButton() != nullptr, awaits) << s.toStdString();
    }
    saveThemedScreenshots(&window, QStringLiteral("purchases_list"));

    // Step 0: the supplier is required.
    page->actions()->barButton()->click();
    auto* wizard = findVisible<PurchaseFormPage>();
    ASSERT_NE(wizard, nullptr);
    EXPECT_EQ(wizard->titleLabel()->text(), "Nueva orden de compra");
    EXPECT_EQ(wizard->menuButton(), nullptr);
    // The supplier box does not exist until the step has been built, hence the null check before
    // the count. Seven is the number of suppliers offered here, against the eight on the supplier
    // page.
    ASSERT_TRUE(purchasesEventually([&] { return wizard->supplierBox() && wizard->supplierBox()->count() == 7; }));
    wizard->mainButton()->click();  // "Continuar"
    EXPECT_EQ(wizard->step(), 0);
    EXPECT_EQ(wizard->supplierError()->text(), "Selecciona un proveedor");
    const int colun = wizard->supplierBox()->findText(QStringLiteral("Distribuidora Colún Ltda."));
    ASSERT_GE(colun, 0);
    // `setCurrentIndex` does not emit `activated`, which Qt reserves for a choice made by the
    // user. The signal is emitted by hand so that the wizard takes the supplier as chosen and not
    // merely displayed.
    wizard->supplierBox()->setCurrentIndex(colun);
    Q_EMIT wizard->supplierBox()->activated(colun);
    typeInto(wizard->notesField(), QStringLiteral("Entregar por la mañana"));
    EXPECT_FALSE(wizard->orderDateField()->isClearShown()) << "the order date is required: nothing to clear";
    saveThemedScreenshots(wizard->window(), QStringLiteral("purchases_wizard_order"));
    wizard->mainButton()->click();
    ASSERT_EQ(wizard->step(), 1);

    // Step 1: three products, one weighed, one added twice.
    wizard->mainButton()->click();
    // With no lines yet, "Continuar" is refused with a message and the step does not advance. The
    // add button is a separate guard: it stays disabled until a product has been chosen.
    EXPECT_EQ(wizard->snackBar()->message(), "Agrega al menos un producto.");
    EXPECT_FALSE(wizard->addButton()->isEnabled());
    // The milk comes twice, with the rice in between, to show that a repeated product joins its
    // existing line. Four adds therefore give three lines: milk 4 + 6 = 10, rice 6, tomato 2500 g.
    const QList<std::pair<QString, QString>> adds = {
        {kLeche, "4"}, {kArroz, "6"}, {kLeche, "6"}, {kTomate, "2500"}};
    for (const auto& [id, qty] : adds) {
        wizard->chooseProduct(product(id));
        EXPECT_TRUE(wizard->addButton()->isEnabled());
        // The field holds "1" after each add, so typing without clearing would mix the new digits
        // with it.
        wizard->quantityField()->clear();
        typeInto(wizard->quantityField(), qty);
        wizard->addButton()->click();
        EXPECT_EQ(wizard->quantityField()->text(), "1");
    }
    wizard->chooseProduct(product(kArroz));
    // A chosen product enables the button even with a quantity of zero, so the refusal happens on
    // the click. The line count checked below stays at three, which shows that the refused add
    // created no fourth line.
    wizard->quantityField()->setText(QStringLiteral("0"));
    wizard->addButton()->click();
    EXPECT_EQ(wizard->snackBar()->message(), "La cantidad debe ser mayor a 0.");
    // The message sits above the wizard's buttons: each stays under the pointer aimed at it.
    for (QPushButton* button : {wizard->backButton(), wizard->saveExitButton(), wizard->mainButton()}) {
        if (!button->isVisible()) continue;
        QWidget* top = wizard->window();
        // `childAt` returns the deepest visible widget at the centre of the button, which is what
        // a mouse click there would reach. It may be a child of the button, so both the button and
        // its descendants pass; a message lying on top would be reported instead. Hidden buttons
        // are skipped because they cannot be hit.
        QWidget* hit = top->childAt(button->mapTo(top, button->rect().center()));
        EXPECT_TRUE(hit == button || button->isAncestorOf(hit))
            << button->text().toStdString() << " is covered by " << (hit ? hit->metaObject()->className() : "nothing");
    }
    ASSERT_EQ(wizard->lines().size(), 3);
    // The repeated milk adds up on the line it already had, which keeps first place; the tomato,
    // added last, is at index 2 and carries its unit.
    EXPECT_EQ(wizard->lines()[0].qtyOrdered, 10);
    EXPECT_EQ(wizard->lines()[2].weightUnit, std::optional<QString>(QStringLiteral("g")));
    EXPECT_EQ(wizard->lineQuantityFields()[0]->text(), "10");
    saveThemedScreenshots(wizard->window(), QStringLiteral("purchases_wizard_products"));

    // "Continuar" creates the order and shows the summary; "Guardar orden" updates it and closes.
    wizard->mainButton()->click();
    ASSERT_TRUE(purchasesEventually([&] { return wizard->step() == 2; }));
    EXPECT_EQ(wizard->status(), "pending");
    saveThemedScreenshots(wizard->window(), QStringLiteral("purchases_wizard_summary"));
    // The wizard may be deleted as it closes, which would leave a plain pointer dangling in the
    // polling lambda. A QPointer turns null on deletion, so deleted and merely hidden both count
    // as closed.
    QPointer<PurchaseFormPage> closing(wizard);
    wizard->mainButton()->click();
    ASSERT_TRUE(purchasesEventually([&] { return !closing || !closing->isVisible(); }));

    // The new order is first in the list, pending.
    PurchaseCard* card = nullptr;
    ASSERT_TRUE(purchasesEventually([&] {
        // Cleared on every poll, because a card found earlier may have been replaced since. The
        // match goes by supplier and item count, not by position; `itemCount` is 3 because it
        // counts lines, so the ten units of milk count once.
        card = nullptr;
        for (PurchaseCard* k : page->cards()) {
            if (k->purchase().supplierName == "Distribuidora Colún Ltda." && k->purchase().itemCount == 3) card = k;
        }
        return card != nullptr;
    }));
    // A copy, not a reference into the card: the list rebuilds its cards while the order changes,
    // and the id and number are needed to the end of the test.
    const PurchaseSummaryEntity order = card->purchase();
    EXPECT_EQ(order.status, "pending");
    EXPECT_EQ(order.notes, std::optional<QString>(QStringLiteral("Entregar por la mañana")));

    // First reception: part of the milk into "Bodega" with a new cost, a list price and an invoice.
    card->receiveButton()->click();
    auto* reception = findVisible<PurchaseReceptionPage>();
    ASSERT_NE(reception, nullptr);
    // The location box is built only when the shop has locations and they have loaded, so waiting
    // for it covers both the order and the locations.
    ASSERT_TRUE(purchasesEventually([&] { return !reception->isLoading() && reception->locationBox(); }));
    ASSERT_EQ(reception->rows().size(), 3);
    reception->confirmButton()->click();
    EXPECT_EQ(reception->snackBar()->message(), "Selecciona la ubicación de destino.");
    // Matched by its beginning because an entry shows the location's name followed by its code.
    const int bodega = reception->locationBox()->findText(QStringLiteral("Bodega"), Qt::MatchStartsWith);
    ASSERT_GE(bodega, 0);
    reception->locationBox()->setCurrentIndex(bodega);
    Q_EMIT reception->locationBox()->activated(bodega);
    ReceptionItemRow* milk = reception->rows()[0];
    // The rows start with the full quantity still to come, so the milk is lowered to 4 and the
    // other two are left as they are. The chip follows at once: 10 ordered - 4 = 6 pending.
    milk->quantityField()->clear();
    typeInto(milk->quantityField(), QStringLiteral("4"));
    EXPECT_TRUE(milk->chipTexts().contains("Pendiente: 6"));
    // The list choice exists only for a product that has a price in the shop's list. Without it
    // there would be no list price field to fill in below.
    ASSERT_NE(milk->listChoice(), nullptr);  // the shop's list has the milk
    milk->costField()->lineEdit()->clear();
    // Prices are typed in whole pesos and stored in hundredths: 810 comes back from the server as
    // 81000 and 1290 as 129000. The field groups the thousands with a dot while typing.
    typeInto(milk->costField()->lineEdit(), QStringLiteral("810"));
    milk->listPriceField()->lineEdit()->clear();
    typeInto(milk->listPriceField()->lineEdit(), QStringLiteral("1290"));
    EXPECT_EQ(milk->listPriceField()->text(), "1.290");
    typeInto(reception->invoiceNumberField(), QStringLiteral("F-555"));
    ASSERT_TRUE(reception->suggestedAmountButton()->isVisible());
    reception->suggestedAmountButton()->click();
    EXPECT_FALSE(reception->invoiceAmountField()->text().isEmpty());
    // Started without waiting, because the call ends only when the date dialog is answered.
    // Waiting here would block the very lines that answer it.
    startDetached(reception->pickDueDate());
    auto* picker = findVisible<DatePickerDialog>();
    ASSERT_NE(picker, nullptr);
    // Counted from today, so the chosen day lies ahead whenever the test runs.
    const QDate due = QDate::currentDate().addDays(20);
    picker->chooseDay(due);
    picker->confirmButton()->click();
    ASSERT_TRUE(purchasesEventually([&] { return reception->dueDate() == due; }));
    EXPECT_EQ(reception->dueDateField()->text(), invoiceDueText(due));
    saveThemedScreenshots(reception->window(), QStringLiteral("purchases_reception"));
    reception->confirmButton()->click();
    auto* confirm = findVisible<ConfirmReceptionDialog>();
    ASSERT_NE(confirm, nullptr);
    // All three products count because the rice and the tomato kept their full quantities. Only
    // the milk is short, 4 of 10, and only its cost was changed, so both of the other sentences
    // speak of one product.
    EXPECT_EQ(confirm->texts().first(), "Ingresa 3 productos a «Bodega».");
    EXPECT_TRUE(confirm->texts().contains("Actualiza en el catálogo el costo de 1 producto."));
    EXPECT_TRUE(confirm->texts().contains(
        "Faltan cantidades en 1 producto. La orden queda parcial y podrás registrar el resto después."));
    EXPECT_EQ(confirm->texts().last(), "El stock ingresado no se puede deshacer desde aquí.");
    saveThemedScreenshots(confirm, QStringLiteral("purchases_reception_confirm"));
    confirm->confirmButton()->click();
    ASSERT_TRUE(purchasesEventually([&] { return findVisible<PurchaseReceptionPage>(nullptr, 100) == nullptr; }));
    ASSERT_TRUE(purchasesEventually([&] {
        // `cardOf` has its own ten-second wait and may still give null, hence the check before the
        // status is read. The card has to show the new status without the test reloading the page.
        PurchaseCard* k = cardOf(page, order.purchaseNumber);
        return k && k->purchase().status == "partial";
    }));

    // Read from the server through the data source, not from the page, so these checks cover what
    // was really stored.
    auto detail = run(c.read(purchaseGrpcDatasourceProvider).getPurchase(order.id));
    EXPECT_EQ(detail.summary.reference, std::optional<QString>(QStringLiteral("F-555")));
    ASSERT_TRUE(detail.summary.invoiceDueDate);
    EXPECT_EQ(detail.summary.invoiceDueDate->date(), due);
    EXPECT_EQ(detail.items[0].qtyReceived, 4);
    EXPECT_EQ(detail.items[0].costCents, std::optional<qint64>(81000));
    EXPECT_EQ(detail.items[0].listPriceCents, 129000);

    // An edit in the wizard keeps the invoice.
    Q_EMIT cardOf(page, order.purchaseNumber)->card()->clicked();
    wizard = findVisible<PurchaseFormPage>();
    ASSERT_NE(wizard, nullptr);
    // Saving must wait until both the detail and the supplier have arrived, since a wizard without
    // a supplier refuses to save.
    ASSERT_TRUE(purchasesEventually([&] { return !wizard->isLoading() && wizard->supplier().has_value(); }));
    ASSERT_NE(wizard->menuButton(), nullptr);
    closing = wizard;
    // Saves with nothing edited. The update must not wipe what the wizard does not show as its
    // own, so the invoice's date and amount and the 4 units of milk already received are read back
    // afterwards.
    wizard->saveExitButton()->click();
    ASSERT_TRUE(purchasesEventually([&] { return !closing || !closing->isVisible(); }));
    detail = run(c.read(purchaseGrpcDatasourceProvider).getPurchase(order.id));
    ASSERT_TRUE(detail.summary.invoiceDueDate);
    EXPECT_EQ(detail.summary.invoiceDueDate->date(), due);
    EXPECT_GT(detail.summary.invoiceAmountCents, 0);
    EXPECT_EQ(detail.items[0].qtyReceived, 4);  // a partial order sends back what arrived

    // Second reception: the rest; the order closes.
    ASSERT_TRUE(purchasesEventually([&] { return cardOf(page, order.purchaseNumber) != nullptr; }));
    cardOf(page, order.purchaseNumber)->receiveButton()->click();
    reception = findVisible<PurchaseReceptionPage>();
    ASSERT_NE(reception, nullptr);
    ASSERT_TRUE(purchasesEventually([&] { return !reception->isLoading() && reception->locationBox(); }));
    // The second reception opens with the invoice of the first already filled in, so the user does
    // not enter it again.
    EXPECT_EQ(reception->invoiceNumberField()->text(), "F-555");
    EXPECT_EQ(reception->dueDate(), due);
    reception->confirmButton()->click();
    // Chooses by the id kept in the item's data. The index found in the first reception is used
    // again, which holds as long as the shop's locations keep their order.
    reception->chooseLocation(reception->locationBox()->itemData(bodega).toString());
    reception->confirmButton()->click();
    // With a location chosen and no quantity touched there is nothing to register. This also shows
    // that a second reception starts from what has already arrived, not from what is missing.
    EXPECT_EQ(reception->snackBar()->message(), "No hay cambios que registrar.");
    // The field takes the total received so far, not this delivery: 10 completes the order,
    // although only 10 - 4 = 6 units are new.
    reception->rows()[0]->quantityField()->setText(QStringLiteral("10"));
    reception->confirmButton()->click();
    confirm = findVisible<ConfirmReceptionDialog>();
    ASSERT_NE(confirm, nullptr);
    // The closing sentence depends on the outcome: a complete reception warns that the order can
    // no longer be edited, where the partial one warned about the stock.
    EXPECT_EQ(confirm->texts().last(), "La orden queda cerrada y no se puede editar.");
    confirm->confirmButton()->click();
    ASSERT_TRUE(purchasesEventually([&] {
        PurchaseCard* k = cardOf(page, order.purchaseNumber);
        return k && k->purchase().status == "received";
    }));

    // Received: read-only, no menu, no bottom bar.
    Q_EMIT cardOf(page, order.purchaseNumber)->card()->clicked();
    wizard = findVisible<PurchaseFormPage>();
    ASSERT_NE(wizard, nullptr);
    ASSERT_TRUE(purchasesEventually([&] { return !wizard->isLoading(); }));
    EXPECT_TRUE(wizard->isReadOnly());
    // A received order has no menu at all, whereas its main button still exists and is only
    // hidden, so the two are checked differently.
    EXPECT_EQ(wizard->menuButton(), nullptr);
    EXPECT_FALSE(wizard->mainButton()->isVisible());
    saveThemedScreenshots(wizard->window(), QStringLiteral("purchases_read_only"));
}

// At 1366x768, "Productos": the product chosen in the picker shows in its field, the picker lists
// a weighed product's price per kilo, and its quantity shows whole with its unit ("5000" and "g").
TEST_F(PurchasePagesTest, TheChosenProductShowsAndAWeightKeepsItsDigitsAndUnit) {
    ready();
    window.resize(1366, 768);
    auto* page = new PurchasesPage(c);
    show(page);
    ASSERT_TRUE(purchasesEventually([&] { return !page->cards().isEmpty(); }));
    page->actions()->barButton()->click();
    auto* wizard = findVisible<PurchaseFormPage>();
    ASSERT_NE(wizard, nullptr);
    ASSERT_TRUE(purchasesEventually([&] { return wizard->supplierBox() && wizard->supplierBox()->count() == 7; }));
    // Any supplier will do here. One is needed because the wizard does not leave step 0 without
    // it.
    wizard->supplierBox()->setCurrentIndex(0);
    Q_EMIT wizard->supplierBox()->activated(0);
    wizard->mainButton()->click();
    ASSERT_EQ(wizard->step(), 1);

    // The name comes from the product record, so the search and the comparisons below follow the
    // server's data.
    const ProductEntity tomato = product(kTomate);
    // The step's fields are laid out first, as they are before a person can reach them.
    ProductSearchSheet* sheet = searchInWizard(wizard, tomato.name);
    ASSERT_NE(sheet, nullptr);
    // The price is shown per kilo even though the same product is ordered in grams, so the two
    // units must not be confused.
    EXPECT_TRUE(sheet->model()->rowAt(0).subtitle.endsWith(QStringLiteral("/kg")))
        << sheet->model()->rowAt(0).subtitle.toStdString();
    sheet->choose(0);
    // Choosing a row does not reach the wizard at once; the enabled add button is the sign that it
    // has the product.
    ASSERT_TRUE(purchasesEventually([&] { return wizard->addButton()->isEnabled(); }));
    EXPECT_EQ(wizard->productPicker()->box()->text(), tomato.name);
    // The unit is a label inside the line edit, found by object name. The field for adding and the
    // field of each line have one of their own, so the search starts from the field in question.
    auto* addUnit = wizard->quantityField()->findChild<QLabel*>(QStringLiteral("quantityUnit"));
    ASSERT_NE(addUnit, nullptr);
    EXPECT_TRUE(addUnit->isVisible());
    EXPECT_EQ(addUnit->text(), QStringLiteral("g"));

    clickInWindow(wizard->quantityField());
    // Selecting everything lets the typed digits replace the "1" the field starts with.
    wizard->quantityField()->selectAll();
    typeInto(wizard->quantityField(), QStringLiteral("5000"));
    clickInWindow(wizard->addButton());
    ASSERT_EQ(wizard->lineQuantityFields().size(), 1);
    QLineEdit* qty = wizard->lineQuantityFields().first();
    EXPECT_EQ(qty->text(), QStringLiteral("5000"));
    auto* lineUnit = qty->findChild<QLabel*>(QStringLiteral("quantityUnit"));
    ASSERT_NE(lineUnit, nullptr);
    EXPECT_EQ(lineUnit->text(), QStringLiteral("g"));
    EXPECT_TRUE(purchasesEventually([&] { return lineUnit->isVisible(); }));
    // The digits fit in what the field leaves for its text: nothing scrolls out of sight.
    QStyleOptionFrame option;
    option.initFrom(qty);
    option.rect = qty->rect();
    option.lineWidth = qty->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, qty);
    const QRect contents = qty->style()->subElementRect(QStyle::SE_LineEditContents, &option, qty);
    const int room = contents.width() - qty->textMargins().left() - qty->textMargins().right();
    EXPECT_GE(room, qty->fontMetrics().horizontalAdvance(QStringLiteral("5000")) + 4) << room;
    // No picker text is left behind for the next product.
    EXPECT_EQ(wizard->productPicker()->box()->text(), QString());
    // This is the label of the field for adding, which has no product any more. The label inside
    // the new line keeps showing its unit.
    EXPECT_FALSE(addUnit->isVisible());
    saveThemedScreenshots(wizard->window(), QStringLiteral("purchases_wizard_weighed"));
}

// Escape in the order wizard as a click beside it: untouched it closes at once; with a supplier and
// products chosen (nothing typed) it asks first, "Seguir editando" keeps them and "Descartar" closes.
// "Nueva orden" opened again and again offers the suppliers every time: the list read once for the
// organisation is kept whole however many wizards take it.
TEST_F(PurchasePagesTest, EveryNewOrderOffersTheSuppliers) {
    ready();
    window.resize(1366, 768);
    auto* page = new PurchasesPage(c);
    show(page);
    ASSERT_TRUE(purchasesEventually([&] { return !page->cards().isEmpty(); }));
    // One opening would prove little: a wizard that emptied or changed the shared supplier list
    // would show it from the second round on. The trace adds the number of the round to a failure.
    for (int opening = 1; opening <= 4; ++opening) {
        SCOPED_TRACE(opening);
        QApplication::setActiveWindow(&window);
        windowClick(page->actions()->barButton());
        auto* wizard = findVisible<PurchaseFormPage>();
        ASSERT_NE(wizard, nullptr);
        QApplication::setActiveWindow(wizard->window());
        EXPECT_TRUE(purchasesEventually([&] { return wizard->supplierBox() && wizard->supplierBox()->count() == 7; }))
            << "the supplier list is empty";
        EXPECT_GE(wizard->supplierBox()->findText(QStringLiteral("Distribuidora Colún Ltda.")), 0);
        windowKey(wizard->supplierBox(), Qt::Key_Escape);
        // The wizard must be gone before the next round, or `findVisible` could return the old
        // one. Nothing was chosen, so Escape closes it without a question.
        ASSERT_TRUE(purchasesEventually([] { return findVisible<PurchaseFormPage>(nullptr, 100) == nullptr; }));
    }
}

// Uses real clicks and keys, since the question depends on choices made by the user. The wizard is
// left three times: untouched, with a supplier chosen, and with a product added.
TEST_F(PurchasePagesTest, EscapeInTheWizardAsksBeforeDroppingTheChosenSupplierAndProducts) {
    ready();
    window.resize(1366, 768);
    auto* page = new PurchasesPage(c);
    show(page);
    ASSERT_TRUE(purchasesEventually([&] { return !page->cards().isEmpty(); }));
    // Null means that no wizard appeared. A supplier list that stayed short is not reported here;
    // it shows up when the caller looks for its supplier.
    auto openWizard = [&]() -> PurchaseFormPage* {
        QApplication::setActiveWindow(&window);
        windowClick(page->actions()->barButton());
        auto* wizard = findVisible<PurchaseFormPage>();
        if (!wizard) return nullptr;
        QApplication::setActiveWindow(wizard->window());
        purchasesEventually([&] { return wizard->supplierBox() && wizard->supplierBox()->count() == 7; });
        return wizard;
    };
    auto closed = [] { return purchasesEventually([] { return findVisible<PurchaseFormPage>(nullptr, 100) == nullptr; }); };

    PurchaseFormPage* wizard = openWizard();
    ASSERT_NE(wizard, nullptr);
    windowKey(wizard->supplierBox(), Qt::Key_Escape);
    ASSERT_TRUE(closed()) << "an untouched wizard closes at once";

    wizard = openWizard();
    ASSERT_NE(wizard, nullptr);
    const int colun = wizard->supplierBox()->findText(QStringLiteral("Distribuidora Colún Ltda."));
    ASSERT_GE(colun, 0);
    // Picks the entry by clicking, so the box emits its own signals and none has to be emitted by
    // hand.
    chooseByClick(wizard->supplierBox(), colun);
    ASSERT_TRUE(purchasesEventually([&] { return wizard->supplier().has_value(); }));
    windowKey(wizard->supplierBox(), Qt::Key_Escape);
    ConfirmDialog* asking = discardQuestionOf(wizard);
    ASSERT_NE(asking, nullptr) << "Escape dropped the chosen supplier";
    windowClick(asking->cancelButton());
    // The question has to be gone before the test goes on, so that the one found after the second
    // Escape is a new one. The wizard is then made active again to receive the next clicks.
    ASSERT_TRUE(purchasesEventually([&] { return findVisible<ConfirmDialog>(nullptr, 100) == nullptr; }));
    QApplication::setActiveWindow(wizard->window());
    ASSERT_TRUE(wizard->isVisible());
    EXPECT_EQ(wizard->supplier()->name, QStringLiteral("Distribuidora Colún Ltda."));

    windowClick(wizard->mainButton());
    ASSERT_TRUE(purchasesEventually([&] { return wizard->step() == 1; }));
    const ProductEntity rice = product(kArroz);
    ProductSearchSheet* sheet = searchInWizard(wizard, rice.name);
    ASSERT_NE(sheet, nullptr);
    // Enter takes the first row, which `searchInWizard` has already confirmed to be the rice.
    pressEnter(sheet->searchField());
    ASSERT_TRUE(purchasesEventually([&] { return wizard->addButton()->isEnabled(); }));
    QApplication::setActiveWindow(wizard->window());
    windowClick(wizard->addButton());
    ASSERT_TRUE(purchasesEventually([&] { return wizard->lines().size() == 1; }));
    // This time Escape is sent from the add button on step 1, so the guard has to work on
    // whichever step and control has the focus.
    windowKey(wizard->addButton(), Qt::Key_Escape);
    asking = discardQuestionOf(wizard);
    ASSERT_NE(asking, nullptr) << "Escape dropped the chosen products";
    windowClick(asking->confirmButton());
    ASSERT_TRUE(closed());
}

// The reception's typed quantities are not lost to Escape: it asks first, as the order wizard
// does; an untouched reception closes at once.
TEST_F(PurchasePagesTest, EscapeInTheReceptionAsksBeforeDroppingATypedQuantity) {
    ready();
    // The card belongs to the list page and could be deleted while a reception is open. The
    // QPointer makes that visible as null, and it is asserted again before the second opening.
    QPointer<PurchaseCard> awaiting = firstCardToReceive();
    ASSERT_TRUE(awaiting);

    PurchaseReceptionPage* reception = openReception(awaiting);
    ASSERT_NE(reception, nullptr);
    ASSERT_FALSE(reception->rows().isEmpty());
    windowKey(reception->rows()[0]->quantityField(), Qt::Key_Escape);
    ASSERT_TRUE(receptionClosed()) << "an untouched reception closes at once";
    ASSERT_TRUE(awaiting);

    reception = openReception(awaiting);
    ASSERT_NE(reception, nullptr);
    ASSERT_FALSE(reception->rows().isEmpty());
    QLineEdit* quantity = reception->rows()[0]->quantityField();
    windowRetype(quantity, QStringLiteral("2"));
    // Confirms that the digit really arrived. Otherwise a reception that closed without asking
    // could not be told apart from one that was never edited.
    ASSERT_EQ(quantity->text(), QStringLiteral("2"));
    windowKey(quantity, Qt::Key_Escape);
    ConfirmDialog* asking = discardQuestionOf(reception);
    ASSERT_NE(asking, nullptr) << "Escape dropped the typed quantity";
    windowClick(asking->cancelButton());
    ASSERT_TRUE(purchasesEventually([&] { return findVisible<ConfirmDialog>(nullptr, 100) == nullptr; }));
    QApplication::setActiveWindow(reception->window());
    EXPECT_TRUE(reception->isVisible());
    EXPECT_EQ(quantity->text(), QStringLiteral("2"));
    // Keeping the edit must not switch the guard off: a second Escape has to ask again, and only
    // confirming closes the reception.
    windowKey(quantity, Qt::Key_Escape);
    asking = discardQuestionOf(reception);
    ASSERT_NE(asking, nullptr);
    windowClick(asking->confirmButton());
    ASSERT_TRUE(receptionClosed());
}

// "Cancelar", the close button and a click beside the reception ask before dropping a typed
// quantity, as Escape does; untouched, each closes at once.
TEST_F(PurchasePagesTest, EveryWayOutOfTheReceptionAsksBeforeDroppingATypedQuantity) {
    ready();
    QPointer<PurchaseCard> awaiting = firstCardToReceive();
    ASSERT_TRUE(awaiting);
    // Each row is one way out, and the loop runs the same untouched and edited checks for all of
    // them. A click beside the dialog needs no button, so its object name is null.
    const struct {
        const char* what;
        LeaveBy way;
        const char* button;  // object name, for a button
    } ways[] = {{"Cancelar", LeaveBy::button, "receptionCancel"},
                {"the close button", LeaveBy::button, "receptionClose"},
                {"a click beside", LeaveBy::clickBeside, nullptr}};
    for (const auto& k : ways) {
        SCOPED_TRACE(k.what);
        PurchaseReceptionPage* reception = openReception(awaiting);
        ASSERT_NE(reception, nullptr);
        ASSERT_FALSE(reception->rows().isEmpty());
        // The ways out belong to the dialog around the reception, not to the page. The cast is
        // repeated after each opening because every reception comes with its own dialog.
        auto* dialog = qobject_cast<ScrimDialog*>(reception->window());
        ASSERT_NE(dialog, nullptr);
        // Looks the button up on each call. `reception` is captured by reference, so after the
        // second opening the lambda searches the new page and not the closed one.
        auto button = [&] { return k.button ? reception->findChild<QWidget*>(QString::fromLatin1(k.button)) : nullptr; };
        tryToLeave(dialog, k.way, button());
        ASSERT_TRUE(receptionClosed()) << "an untouched reception closes at once";

        reception = openReception(awaiting);
        ASSERT_NE(reception, nullptr);
        ASSERT_FALSE(reception->rows().isEmpty());
        dialog = qobject_cast<ScrimDialog*>(reception->window());
        QLineEdit* quantity = reception->rows()[0]->quantityField();
        windowRetype(quantity, QStringLiteral("2"));
        tryToLeave(dialog, k.way, button());
        ConfirmDialog* asking = discardQuestionOf(reception);
        ASSERT_NE(asking, nullptr) << "the typed quantity was dropped without a question";
        windowClick(asking->cancelButton());
        // Asks this dialog whether its question is still open, which ties the wait to the
        // reception under test.
        ASSERT_TRUE(purchasesEventually([&] { return !dialog->discardQuestion(); }));
        EXPECT_TRUE(reception->isVisible());
        EXPECT_EQ(quantity->text(), QStringLiteral("2"));
        tryToLeave(dialog, k.way, button());
        asking = discardQuestionOf(reception);
        ASSERT_NE(asking, nullptr);
        windowClick(asking->confirmButton());
        ASSERT_TRUE(receptionClosed());
    }
}

// Builds wizards directly inside a plain host widget, without the dialog or the list page, so that
// each refusal can be reached by calling the page itself.
TEST_F(PurchasePagesTest, WizardRefusalsAndAnOrderThatDoesNotLoad) {
    ready();
    auto* host = new QWidget;
    show(host);
    // A new order without a supplier is never saved.
    auto* fresh = new PurchaseFormPage(c, std::nullopt, host);
    fresh->show();
    fresh->saveAndExit();
    EXPECT_EQ(fresh->snackBar()->message(), "Elige un proveedor antes de guardar.");
    EXPECT_EQ(fresh->step(), 0);

    // An order whose detail does not load shows the failure and cannot be saved.
    PurchaseSummaryEntity ghost;
    ghost.id = QStringLiteral("no-such-order");
    ghost.purchaseNumber = QStringLiteral("OC-999999");
    ghost.status = QStringLiteral("pending");
    ghost.storeId = kProvidencia;
    ghost.supplierId = QStringLiteral("7c1f0a10-0001-4c00-8000-000000000001");
    auto* broken = new PurchaseFormPage(c, ghost, host);
    broken->show();
    ASSERT_TRUE(purchasesEventually([&] { return !broken->isLoading() && broken->loadError()->isVisible(); }));
    // The message puts a fixed sentence in front of the reason the server gave.
    EXPECT_EQ(broken->loadError()->text(), "No se pudo cargar la orden. Orden de compra no encontrada.");
    EXPECT_FALSE(broken->mainButton()->isVisible());
    // Waits for the supplier so that the refusal below cannot come from a missing one: the failed
    // load alone has to block the save.
    ASSERT_TRUE(purchasesEventually([&] { return broken->supplier().has_value(); }));
    broken->saveAndExit();
    // The condition is never true, so this is a plain pause of 100 ms. It gives a save started by
    // mistake time to move the notifier out of its idle state before that is checked.
    waitUntil([] { return false; }, 100);
    EXPECT_TRUE(std::holds_alternative<PurchaseFormIdle>(broken->notifier()->state()));

    // Cancelling an existing order saves its edits with the status "cancelled" and closes.
    PurchaseSummaryEntity pending = run(c.read(purchaseGrpcDatasourceProvider).getPurchase(
                                            QStringLiteral("8d2e0b20-0001-4d00-8000-000000000002")))
                                        .summary;
    auto* editing = new PurchaseFormPage(c, pending, host);
    editing->show();
    int closed = 0;
    // No dialog surrounds this page, so the request to close is counted instead of watching a
    // window disappear. The wait for exactly 1 runs after the question is answered.
    QObject::connect(editing, &PurchaseFormPage::closeRequested, editing, [&closed] { ++closed; });
    ASSERT_TRUE(purchasesEventually([&] { return !editing->isLoading() && editing->supplier().has_value(); }));
    // Not waited for, because the call pauses on the yes/no question that the next line answers.
    startDetached(editing->cancelOrder());
    answer(true);
    ASSERT_TRUE(purchasesEventually([&] { return closed == 1; }));
    EXPECT_EQ(run(c.read(purchaseGrpcDatasourceProvider).getPurchase(pending.id)).summary.status, "cancelled");
}

// The device is registered in the shop that has no stock locations, and the reception belongs to
// an order read from the server. Here the page offers a button where other shops get the location
// box.
TEST_F(PurchasePagesTest, AShopWithoutLocationsCreatesBodegaBeforeReceiving) {
    ready(kNunoa, QStringLiteral("Los Aromos Ñuñoa"));
    const PurchaseSummaryEntity order = run(c.read(purchaseGrpcDatasourceProvider).getPurchase(
                                                QStringLiteral("8d2e0b20-0001-4d00-8000-000000000006")))
                                            .summary;
    auto* host = new QWidget;
    // The layout is created up front because the reception is added through `host->layout()`,
    // which would be null without it.
    new QVBoxLayout(host);
    show(host);
    auto* reception = new PurchaseReceptionPage(c, order, host);
    host->layout()->addWidget(reception);
    ASSERT_TRUE(purchasesEventually([&] { return !reception->isLoading() && reception->createLocationButton(); }));
    EXPECT_EQ(reception->createLocationButton()->text(), "Crear \"Bodega\"");
    reception->createLocationButton()->click();
    ASSERT_TRUE(purchasesEventually([&] { return reception->locationBox() != nullptr; }));
    EXPECT_EQ(reception->locationBox()->itemText(0), "Bodega  ·  BOD");
    // Creating the location does not select it. An index of -1 means that the user still has to
    // choose, and confirming without a choice is refused.
    EXPECT_EQ(reception->locationBox()->currentIndex(), -1);  // not chosen by itself
}

// Needs neither sign-in nor server: rows are built from a made-up order line and its prices, so
// only their layout and texts are tested.
TEST_F(PurchasePagesTest, ReceptionRowsPutThePriceOnASecondLineBelow420Pixels) {
    PurchaseItemEntity line;
    line.productId = QStringLiteral("p1");
    line.productName = QStringLiteral("Tomate a granel");
    line.productSku = QStringLiteral("FYV-001");
    line.qtyOrdered = 2500;
    line.weightUnit = QStringLiteral("g");
    ReceptionEntry entry = ReceptionEntry::forFirstReception(line, 120000, 169000);
    // The list price is net and its rate is 19 percent, which the note checked at the end of the
    // test relies on.
    entry.attachListPrice({QStringLiteral("Lista Ñuñoa"), false, 19, 201000, 169000});
    auto* host = new QWidget;
    show(host);
    // 419 and 420 pin the exact limit; 320 and 560 show that the rule holds well away from it. The
    // screenshots are taken only on the two sides of the limit.
    for (const auto& [width, second] : QList<std::pair<int, bool>>{{419, true}, {420, false}, {560, false}, {320, true}}) {
        // The row works on the entry through a pointer, so the entry must outlive it. That is why
        // one entry is declared before the loop and each row is deleted within its own round.
        auto* row = new ReceptionItemRow(&entry);
        row->setParent(host);
        row->resize(width, 260);
        row->show();
        // Lets the pending show and resize events run, so the row has its final width when the
        // result is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(row->priceOnSecondLine(), second) << width;
        if (width == 419 || width == 420) saveThemedScreenshots(row, QStringLiteral("purchases_reception_row_%1").arg(width));
        delete row;
    }
    // The choice names the list once, whether or not its name already says "Lista".
    for (const auto& [name, label] : QList<std::pair<QString, QString>>{{QStringLiteral("Lista Ñuñoa"), QStringLiteral("Lista Ñuñoa")},
                                                                        {QStringLiteral("Mayorista"), QStringLiteral("Lista Mayorista")}}) {
        ReceptionEntry named = ReceptionEntry::forFirstReception(line, 120000, 169000);
        named.attachListPrice({name, false, 19, 201000, 169000});
        // Declared after the entry it points to, so it is destroyed first. A name that already
        // begins with "Lista" is kept as it is, while "Mayorista" gets the word in front.
        ReceptionItemRow labelled(&named);
        EXPECT_EQ(labelled.listChoice()->text(), label);
    }
    // The list note of a net list ends with the gross; switching to "General" hides it.
    auto* row = new ReceptionItemRow(&entry, host);
    row->resize(560, 260);
    row->show();
    row->listPriceField()->lineEdit()->clear();
    typeInto(row->listPriceField()->lineEdit(), QStringLiteral("1000"));
    bool gross = false;
    // A net price of 1000 at 19 percent gives 1000 × 1.19 = 1190, shown as $1.190. One note with
    // that ending is enough, since a row may carry several.
    for (const QString& note : row->noteTexts()) gross = gross || note.endsWith(" · con IVA $1.190");
    EXPECT_TRUE(gross) << row->noteTexts().join(" | ").toStdString();
    // Switching to the general price has to change notes and fields together: the list note goes,
    // and the sale price field takes the place of the list price field.
    row->generalChoice()->click();
    for (const QString& note : row->noteTexts()) EXPECT_FALSE(note.startsWith("Actualiza en la lista"));
    EXPECT_TRUE(row->salePriceField()->isVisible());
    EXPECT_FALSE(row->listPriceField()->isVisible());
}

}  // namespace purchase_pages_test

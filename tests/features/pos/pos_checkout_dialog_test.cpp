// The checkout along a cashier's path, offscreen, against the development server in-process over
// loopback TLS and a real database: a cash sale by keyboard alone with the change sheet, a split
// payment card + cash, a factura to a customer found by RUT, a double Enter that charges once,
// the change question, the embedded panel and the shift prompt; the small rules behind the views
// as tables; screenshots of the modal, the panel and the completed sheet in both themes.

#include "../sii/dte_fixture.h"

#include "core/widgets/clp_price_field.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "database/daos/customers_dao.h"
#include "database/daos/local_payments_dao.h"
#include "database/daos/manual_invoices_dao.h"
#include "database/daos/payment_kinds_dao.h"
#include "features/customers/presentation/customer_create_sheet.h"
#include "features/customers/presentation/customer_sale_field.h"
#include "features/payments/domain/payment_kinds_sync.h"
#include "features/pos/presentation/checkout/checkout_controls.h"
#include "features/pos/presentation/checkout/checkout_dialog.h"
#include "features/pos/presentation/checkout/checkout_totals.h"
#include "features/pos/presentation/pos_shortcuts.h"
#include "features/pos/presentation/providers/checkout_notifier.h"
#include "features/pos/presentation/providers/pos_notifier.h"
#include "features/pos/presentation/providers/sale_sync_notifier.h"
#include "features/sii/data/services/folio_orchestrator.h"
#include "features/sync/sync_services.h"
#include "support/view_test_kit.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <atomic>

#include <sqlite3.h>

namespace palvenor::test {
namespace pos_checkout_dialog_test {

// ---- the small rules ---------------------------------------------------------------------------

PaymentKindEntity checkoutTestKind(const QString& code, const QString& label, bool change = false,
                                   bool partial = true, bool reference = false, bool cashLike = false) {
    // Only the code and the label are required. A kind built from just those two, such as the
    // debit card in the tables below, takes part payments, gives no change, asks for no reference
    // and is not a cash equivalent.
    return PaymentKindEntity{.code = code,
                             .label = label,
                             .requiresReference = reference,
                             .requiresChange = change,
                             .allowsPartial = partial,
                             .isCashEquivalent = cashLike};
}

// Steps through the whole cycle, including the wrap from "Factura exenta" back to the first
// boleta. The first two rows start from a boleta that was given the exenta kind, and the next step
// still lands on an afecta option, so a kind chosen earlier does not leak into the cycle.
TEST(CheckoutViewRules, DocumentsCycleInTheirOrderWhateverFacturaKindWasChosen) {
    using O = CheckoutDocOption;
    const struct {
        O from;
        O to;
    } cases[] = {
        {O::of(SaleDocType::boletaAfecta, FacturaTipo::exenta), O::of(SaleDocType::boletaManual, FacturaTipo::afecta)},
        {O::of(SaleDocType::boletaManual, FacturaTipo::exenta), O::of(SaleDocType::factura, FacturaTipo::afecta)},
        {O::of(SaleDocType::factura, FacturaTipo::afecta), O::of(SaleDocType::factura, FacturaTipo::exenta)},
        {O::of(SaleDocType::factura, FacturaTipo::exenta), O::of(SaleDocType::boletaAfecta, FacturaTipo::afecta)},
    };
    for (const auto& c : cases) EXPECT_EQ(nextDocOption(c.from), c.to) << c.from.label().toStdString();
    QStringList labels;
    // The list is compared as a whole, so a reordered, added or renamed option fails here even if
    // the steps above still agree with each other.
    for (const O& o : checkoutDocOptions()) labels << o.label();
    EXPECT_EQ(labels, (QStringList{"Boleta afecta", "Boleta manual", "Factura afecta", "Factura exenta"}));
    // A boleta keeps no factura kind, so two boletas compare equal whatever was chosen before.
    EXPECT_EQ(O::of(SaleDocType::boletaAfecta, FacturaTipo::exenta), O::of(SaleDocType::boletaAfecta, FacturaTipo::afecta));
}

// Amounts due are in cents and cash is in whole pesos, so the exact amount rounds up: 2500050
// cents are $25.000,50 and need 25001 pesos. A bill is offered when it covers the remaining by
// itself: at 100000 cents the 1000 bill is still there, one cent more drops it, and above 20000
// pesos the list is empty. With nothing remaining the five bills are all offered.
TEST(CheckoutViewRules, QuickCashAmountsCoverTheRemaining) {
    const struct {
        qint64 remainingCents;
        qint64 exact;
        QList<qint64> bills;
    } cases[] = {
        {350000, 3500, {5000, 10000, 20000}},
        {2500050, 25001, {}},
        {100000, 1000, {1000, 2000, 5000, 10000, 20000}},
        {100001, 1001, {2000, 5000, 10000, 20000}},
        {2000000, 20000, {20000}},
        {0, 0, {1000, 2000, 5000, 10000, 20000}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exactCashPesos(c.remainingCents), c.exact) << c.remainingCents;
        EXPECT_EQ(quickCashBills(c.remainingCents), c.bills) << c.remainingCents;
    }
}

// The rows also fix the precedence of the states. Fetching folios wins over busy, and busy wins
// over whatever the payment fields hold. The field is in pesos and the other amounts in cents, so
// 3000 pesos against 1000000 cents is a part payment.
TEST(CheckoutViewRules, PrimaryLabelAndPendingChange) {
    const struct {
        CheckoutPrimaryState state;
        QString label;
    } labels[] = {
        {{.obtainingFolios = true, .busy = true, .totalCents = 100000}, QString("Obteniendo folios") + QChar(0x2026)},
        {{.busy = true, .totalCents = 100000}, QString("Procesando") + QChar(0x2026)},
        {{.kindSelected = true, .fieldPesos = 3000, .remainingCents = 1000000, .totalCents = 1000000}, "Agregar y continuar"},
        // Within 99 cents of the remaining pays it: the button charges.
        {{.kindSelected = true, .fieldPesos = 10, .remainingCents = 1050, .totalCents = 1050}, "Cobrar $10"},
        {{.kindSelected = true, .fieldPesos = 9, .remainingCents = 1050, .totalCents = 1050}, "Agregar y continuar"},
        {{.kindSelected = false, .fieldPesos = 0, .remainingCents = 609000, .totalCents = 609000}, "Cobrar $6.090"},
        {{.complete = true, .kindSelected = true, .fieldPesos = 5, .remainingCents = 0, .totalCents = 609000}, "Cobrar $6.090"},
        // Part paid: Cobrar takes the rest, and says so.
        {{.kindSelected = false, .remainingCents = 338000, .totalCents = 838000}, "Cobrar $3.380"},
        {{.kindSelected = true, .fieldPesos = 5000, .remainingCents = 338000, .totalCents = 838000}, "Cobrar $3.380"},
    };
    // The tolerance rows work out so: 10 pesos are 1000 cents, 50 short of 1050, and the button
    // charges; 9 pesos are 900 cents, 150 short, and the button adds a line instead. A completed
    // payment shows the total, because its remaining is zero.
    for (const auto& c : labels) EXPECT_EQ(checkoutPrimaryLabel(c.state), c.label) << c.label.toStdString();
    EXPECT_EQ(checkoutNoKindHint(0, 838000), QString("Sin elegir medio, Cobrar recibe el total en efectivo exacto"));
    // The first argument is what has been paid already and the second what is left. With 500000
    // paid the hint names the rest, 338000 cents or $3.380, while with nothing paid it speaks of
    // the total.
    EXPECT_EQ(checkoutNoKindHint(500000, 338000),
              QString("Sin elegir medio, Cobrar recibe el restante ($3.380) en efectivo exacto"));

    const auto cash = checkoutTestKind("cash", "Efectivo", true);
    const auto card = checkoutTestKind("card_debit", "Débito");
    const struct {
        std::optional<PaymentKindEntity> kind;
        qint64 entered;
        qint64 remaining;
        qint64 change;
    } changes[] = {
        {cash, 1500000, 1000000, 500000}, {cash, 1000099, 1000000, 0}, {cash, 1000100, 1000000, 100},
        {cash, 900000, 1000000, 0},       {card, 1500000, 1000000, 0}, {std::nullopt, 1500000, 1000000, 0},
    };
    // Change below one peso counts as none: 1000099 received for 1000000 leaves 99 cents and gives
    // 0, while 1000100 gives 100. An amount short of the remaining gives 0 and not a negative
    // figure, and so does a card or no kind at all, whatever was entered.
    for (const auto& c : changes) EXPECT_EQ(checkoutPendingChange(c.kind, c.entered, c.remaining), c.change) << c.entered;
}

TEST(CheckoutViewRules, KeysOtherKindsNotesAndLines) {
    EXPECT_EQ(paymentKeyLabel("voucher", false), std::nullopt);
    EXPECT_EQ(paymentKeyLabel("card_credit", false), QStringLiteral("F4"));
    EXPECT_EQ(paymentKeyLabel("transfer", false), QStringLiteral("F5"));
    // The flag is what ties a kind to F2: the same voucher has no key without it and F2 with it.
    // The card and the transfer above have their keys with the flag off.
    EXPECT_EQ(paymentKeyLabel("voucher", true), QStringLiteral("F2"));

    const QList<PaymentKindEntity> kinds{checkoutTestKind("check", "Cheque"), checkoutTestKind("card_debit", "Débito"),
                                         checkoutTestKind("cash", "Efectivo", true),
                                         checkoutTestKind("transfer", "Transferencia"),
                                         checkoutTestKind("voucher", "Vale")};
    QStringList others;
    // Cash, debit and transfer have keys of their own, so they drop out, and the two left keep the
    // order they had in the input list.
    for (const auto& k : otherKindCandidates(kinds)) others << k.code;
    EXPECT_EQ(others, (QStringList{"check", "voucher"}));
    // Without a kind that gives change the cash-equivalent one is F2's, so it is not "other".
    others.clear();
    // The wallet gives no change but is marked as a cash equivalent, and no kind in this list
    // gives change. It therefore stands in for cash, and the cheque is left as the one other kind.
    for (const auto& k : otherKindCandidates({checkoutTestKind("wallet", "Billetera", false, true, false, true),
                                              checkoutTestKind("check", "Cheque")})) {
        others << k.code;
    }
    EXPECT_EQ(others, (QStringList{"check"}));

    // This line has both change and a reference, and the detail shows the reference alone. The
    // next two have no reference: 300000 cents of change read as $3.000, and zero change leaves
    // the detail empty.
    EXPECT_EQ(committedPaymentDetail({"transfer", "Transferencia", 100, 300, QStringLiteral("OP-9")}), "Ref. OP-9");
    EXPECT_EQ(committedPaymentDetail({"cash", "Efectivo", 100, 300000, std::nullopt}), "Vuelto $3.000");
    EXPECT_EQ(committedPaymentDetail({"cash", "Efectivo", 100, 0, std::nullopt}), "");

    // A print that failed says what to check, then why.
    SubmitResult failedPending{.ok = true,
                               .printOutcome = PrintOutcome::failed,
                               .printFailure = QStringLiteral("No se pudo conectar con la impresora en 10.0.0.9:9100 "
                                                              "(Conexión rechazada)"),
                               .dteIssued = false,
                               .dteExpected = true};
    EXPECT_EQ(saleCompletedNotes(failedPending, true),
              (QStringList{"No se pudo imprimir el documento. Revisa que la impresora esté encendida y conectada, y vuelve a intentar. Detalle: No se pudo conectar con la impresora en 10.0.0.9:9100 (Conexión rechazada).",
                           "El documento tributario quedó pendiente de emisión."}));
    // The second argument governs the note about printing. Switched off, it silences the printer
    // but not the pending tax document, which the cashier has to hear of either way.
    EXPECT_EQ(saleCompletedNotes(failedPending, false), (QStringList{"El documento tributario quedó pendiente de emisión."}));
    // A manual document expects no electronic one, so the missing issue gives no note. What
    // remains is the missing printer, and that goes too when print notes are off.
    SubmitResult manual{.ok = true, .printOutcome = PrintOutcome::noPrinter, .dteExpected = false};
    EXPECT_EQ(saleCompletedNotes(manual, true),
              (QStringList{"No se imprimió: el terminal no tiene impresora configurada."}));
    EXPECT_TRUE(saleCompletedNotes(manual, false).isEmpty());

    // The grid turns to two columns at exactly 300 pixels; 299 still gives one.
    EXPECT_EQ(checkoutKindGridColumns(299), 1);
    EXPECT_EQ(checkoutKindGridColumns(300), 2);
    // Prices include the tax: 11900 cents at 19 percent split into 10000 net and 1900 tax. The
    // exempt 5000 of the next check come on top of that taxed amount and are named first.
    EXPECT_EQ(checkoutTaxBreakdownText(SaleTaxBreakdown::fromAmounts(11900, 0, 19)), QString("Neto $100 · IVA $19"));
    EXPECT_EQ(checkoutTaxBreakdownText(SaleTaxBreakdown::fromAmounts(11900, 5000, 19)),
              QString("Exento $50 · Neto $100 · IVA $19"));
}

// ---- along the cashier's path -----------------------------------------------------------------

// What the selling page does when the checkout charges (without its guards, which are its own).
QCoro::Task<ChargeAttempt> checkoutTestCharge(std::shared_ptr<PosNotifier> cart, Container* container,
                                              std::shared_ptr<int> calls) {
    // Counted before anything can fail or suspend, so refused attempts count as well. The tests
    // that expect one charge after several key presses rely on this.
    ++*calls;
    // The state is copied out before the sale is submitted, so the customer, document and payments
    // all come from one moment even if the provider changes while the submit is suspended.
    const CheckoutState st = container->read(checkoutProvider).state();
    auto submitting = cart->submit(st.customerForSale(), st.docType, st.payments(), st.tipoFactura);
    const SubmitResult result = co_await submitting;
    if (result.ok) co_return ChargeAttempt{result, std::nullopt};
    // An attempt carries either a result or an error text, not both. A failure without a text of
    // its own still gets a general message, so the dialog has something to show.
    co_return ChargeAttempt{std::nullopt, result.error.value_or(QStringLiteral("Error al registrar la venta."))};
}

class CheckoutDialogTest : public DteFixture {
protected:
    CheckoutDialogTest() {
        // The overrides go in before the POS feature is registered and before the cart is read, so
        // whatever resolves these providers later gets the test's versions. Connectivity is fixed
        // to online and does not depend on the machine that runs the tests.
        c.overrideWithValue(isOnlineProvider, std::make_shared<IsOnline>([] { return true; }));
        c.overrideWith(saleSyncNotifierProvider,
                       [](Container& k) { return std::make_shared<SaleSyncNotifier>(k, std::chrono::milliseconds(100)); });
        registerPosFeature(c);
        registerTerminal();
        page.resize(1280, 800);
        page.show();
        // Keys in these tests go to the application's focus widget, and Qt has none while no
        // window of the application is active. Offscreen there is no window manager to activate
        // the page, so it is done by hand.
        QApplication::setActiveWindow(&page);
        cart = readPosNotifier(c);
        run(cart->init(deviceId, kDteStoreId));
    }
    // Runs before the base fixture is torn down, while the container and the database still exist.
    // Visible dialogs, such as those a failed assertion left open, are closed first, and then
    // background work is given time to finish.
    ~CheckoutDialogTest() override {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(w) && w->isVisible()) w->close();
        }
        // Waits until the sale sync is neither working nor about to retry, so that it does not run
        // on into the teardown. The has() check comes first because reading the provider would
        // create a notifier in tests that did not use one.
        waitUntil([this] {
            return !c.has(saleSyncNotifierProvider) ||
                   (!c.read(saleSyncNotifierProvider).isBusy() && !c.read(saleSyncNotifierProvider).retryPending());
        });
        cart.reset();
    }

    // The organisation's kinds as it configured them: cash and cards may split a sale.
    void splitKinds() {
        // Cash is the one kind here that gives change. Transfer and cheque ask for a reference,
        // and the cheque takes no part payments. Tests that skip this helper work with whatever
        // kinds the fixture already provides.
        QList<PaymentKindsCompanion> rows;
        for (const auto& k : {checkoutTestKind("cash", "Efectivo", true, true, false, true),
                              checkoutTestKind("card_debit", "Tarjeta débito"),
                              checkoutTestKind("card_credit", "Tarjeta crédito"),
                              checkoutTestKind("transfer", "Transferencia", false, true, true),
                              checkoutTestKind("check", "Cheque", false, false, true)}) {
            rows.append({.code = k.code,
                         .label = k.label,
                         .requiresReference = k.requiresReference,
                         .requiresChange = k.requiresChange,
                         .allowsPartial = k.allowsPartial,
                         .isCashEquivalent = k.isCashEquivalent});
        }
        // The order matters: the rows are stored first, then the provider's cached list is
        // dropped, and then the reload is awaited. A checkout opened before the last step could
        // still show the earlier kinds.
        run(db().dao<PaymentKindsDao>().replaceAll(rows));
        c.read(paymentKindsProvider).invalidate();
        run(c.read(paymentKindsProvider).loaded());
    }

    // The price is given in cents with the 19 percent tax included, and the product is taxed
    // unless the test marks it exempt. The id doubles as the source of the SKU, so different ids
    // give different SKUs.
    static ProductEntity checkoutProduct(const QString& id, const QString& name, qint64 cents) {
        ProductEntity p;
        p.id = id;
        p.orgId = kDteOrgId;
        p.sku = id.toUpper();
        p.name = name;
        p.unitPriceCents = cents;
        p.taxRatePct = 19.0;
        return p;
    }
    // Pan $1.500 and queso $4.590: $6.090.
    void fillCart() {
        run(cart->addProduct(checkoutProduct("p-pan", "Pan amasado", 150000)));
        run(cart->addProduct(checkoutProduct("p-queso", "Queso mantecoso", 459000)));
        // The cart must be empty on entry, because the check is on the whole total: 150000 +
        // 459000 = 609000. A failure here leaves this helper only, and the calling test goes on.
        ASSERT_EQ(cart->state().totalCents(), 609000);
    }

    CheckoutChargeOperation charge() {
        // The lambda is not a coroutine itself. It starts one with its own copies of the cart and
        // the counter, so a running charge does not depend on the lambda staying alive. The
        // container is passed by address and has to outlive the charge. Each call starts a new
        // attempt.
        return [cart = cart, container = &c, calls = chargeCalls] { return checkoutTestCharge(cart, container, calls); };
    }

    // Opens the modal checkout as the page does and waits until it shows with the focus inside.
    CheckoutDialogWindow* openModal(CheckoutEntry entry = {}) {
        // A QCoro task starts running at once, so the dialog can be looked for right after this
        // line. The task is kept in the fixture because its result comes only when the dialog
        // closes; closedWith() collects it.
        pending.emplace(showCheckoutDialog(&page, &c, cart, entry, charge()));
        auto* window = findVisible<CheckoutDialogWindow>();
        EXPECT_TRUE(window);
        // Google Test's ASSERT macros return nothing and cannot be used in a function that returns
        // a value. The helper hands back null instead, and the callers assert on it.
        if (!window) return nullptr;
        QApplication::setActiveWindow(window);
        // The focus arrives through the event loop, some time after the window shows. Without this
        // wait the first key could still go to the page behind. A null focus widget counts as not
        // inside, so the wait covers that case too.
        EXPECT_TRUE(waitUntil([window] { return window->isAncestorOf(QApplication::focusWidget()); }));
        return window;
    }
    // The modal checkout of a full cart switched by F8 to "Factura afecta", with its folios.
    CheckoutDialogWindow* openFacturaCheckout() {
        // The folios are there before the sale, so a test that charges does not depend on fetching
        // them from within the open dialog.
        EXPECT_TRUE(run(c.read(folioOrchestratorProvider).ensureFoliosFor(33)).ok);
        fillCart();
        CheckoutDialogWindow* window = openModal();
        if (!window || !focusIs(window->checkout()->primaryButton())) return nullptr;
        // Two steps from the default: "Boleta afecta" to "Boleta manual", then to "Factura
        // afecta". The wait for the focus above makes sure both presses reach the checkout.
        pressKey(Qt::Key_F8);
        pressKey(Qt::Key_F8);
        EXPECT_EQ(c.read(checkoutProvider).state().docType, SaleDocType::factura);
        return window;
    }
    std::optional<SubmitResult> closedWith() {
        // Needs a dialog opened by openModal() whose result has not been taken yet, as an empty
        // holder must not be dereferenced. The holder is cleared before the wait, so the same test
        // can open another dialog afterwards. An empty result means the dialog closed without a
        // sale.
        auto task = std::move(*pending);
        pending.reset();
        return run(std::move(task));
    }

    // A key as the keyboard sends it: to the widget that has the focus.
    static void pressKey(int key, const QString& text = {}) {
        // The target is looked up for each key, since the previous one may have moved the focus.
        // With no focus the assertion ends this helper and not the test, which is why the tests
        // wait with focusIs() first.
        QWidget* target = QApplication::focusWidget();
        ASSERT_TRUE(target);
        sendKey(target, key, Qt::NoModifier, text);
    }
    static void typeToFocus(const QString& text) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_TRUE(target);
        typeInto(target, text);
    }
    static bool focusIs(QWidget* w) { return waitUntil([w] { return QApplication::focusWidget() == w; }); }

    std::optional<LocalSale> storedSale(const QString& id) { return run(db().dao<LocalSalesDao>().getById(id)); }
    QList<LocalPayment> storedPayments(const QString& id) { return run(db().dao<LocalPaymentsDao>().getBySale(id)); }
    int completedSales() {
        int n = 0;
        // Adds one for each row whose status is "completed" and reads the database itself, so it
        // checks the charge counter independently: a sale recorded twice would show here.
        for (const LocalSale& s : run(db().select(localSalesTable(), {}))) n += s.status == QLatin1String("completed");
        return n;
    }

    QWidget page;
    std::shared_ptr<PosNotifier> cart;
    // Shared, because every charge operation made by charge() holds the same counter, and a
    // suspended attempt keeps it alive.
    std::shared_ptr<int> chargeCalls = std::make_shared<int>(0);
    // Filled between openModal() and closedWith() and empty otherwise.
    std::optional<QCoro::Task<std::optional<SubmitResult>>> pending;
};

TEST_F(CheckoutDialogTest, CashSaleByKeyboardAloneShowsTheChangeToHandOver) {
    // The test expects the boleta to be issued along with the sale, so its folios are fetched
    // beforehand.
    ASSERT_TRUE(run(c.read(folioOrchestratorProvider).ensureFoliosFor(39)).ok);
    fillCart();
    CheckoutDialogWindow* window = openModal();
    ASSERT_TRUE(window);
    CheckoutDialog* checkout = window->checkout();
    ASSERT_TRUE(focusIs(checkout->primaryButton()));
    EXPECT_EQ(checkout->primaryButton()->text(), "Cobrar $6.090");
    EXPECT_EQ(checkout->totalPlate()->totalText(), "$6.090");
    EXPECT_TRUE(checkout->noKindHint()->isVisible());

    pressKey(Qt::Key_F2);
    ASSERT_TRUE(focusIs(checkout->amountField()->lineEdit()));
    EXPECT_EQ(c.read(checkoutProvider).state().selectedKind->code, "cash");
    EXPECT_EQ(checkout->amountField()->label(), "Efectivo recibido");
    // For cash the field starts at the amount due, so Enter alone would take the exact sum. That
    // leaves no change, and the change box stays hidden.
    EXPECT_EQ(checkout->amountField()->text(), "6.090");
    EXPECT_FALSE(checkout->noKindHint()->isVisible());
    EXPECT_FALSE(checkout->changeBox()->isVisible());

    // The proposed amount is selected: what the cashier types replaces it.
    typeToFocus("10000");
    EXPECT_EQ(checkout->amountField()->text(), "10.000");
    EXPECT_TRUE(checkout->changeBox()->isVisible());
    // 10.000 received less 6.090 due leaves 3.910. The button keeps naming the amount of the sale,
    // not the cash handed over.
    EXPECT_EQ(checkout->changeBox()->amountText(), "$3.910");
    EXPECT_EQ(checkout->primaryButton()->text(), "Cobrar $6.090");
    // The quick amounts follow the typed figure: the chip that equals it is marked although nobody
    // clicked it, and no other one is.
    QStringList marked;
    for (QPushButton* chip : checkout->denominations()->chips()) {
        if (chip->isChecked()) marked << chip->text();
    }
    EXPECT_EQ(marked, (QStringList{"$10.000"}));

    pressKey(Qt::Key_Return);
    const std::optional<SubmitResult> result = closedWith();
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->ok);
    EXPECT_EQ(result->changeCents, 391000);
    EXPECT_TRUE(result->dteIssued);
    EXPECT_EQ(*chargeCalls, 1);

    const LocalSale sold = *storedSale(*result->saleId);
    EXPECT_EQ(sold.status, "completed");
    EXPECT_EQ(sold.docType, "boleta_afecta");
    const QList<LocalPayment> payments = storedPayments(sold.id);
    ASSERT_EQ(payments.size(), 1);
    EXPECT_EQ(payments[0].method, "cash");
    // The payment is stored as the part that went to the sale, with the change beside it. 609000
    // and 391000 together are the 1000000 cents the cashier received.
    EXPECT_EQ(payments[0].amountCents, 609000);
    EXPECT_EQ(payments[0].changeCents, 391000);

    // The page shows the change; Enter closes the sheet.
    c.read(checkoutProvider).reset();
    // The sheet has its own task, separate from the checkout's, and the Enter below is what ends
    // it. Waiting for that task at the end proves the key closed the sheet.
    auto sheetTask = showSaleCompletedSheet(&page, *result, true);
    auto* sheet = findVisible<SaleCompletedSheet>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->changeText(), "$3.910");
    // No printer here: the sheet says so; the boleta was signed, so no document note.
    EXPECT_EQ(sheet->notes(), (QStringList{"No se imprimió: el terminal no tiene impresora configurada."}));
    EXPECT_EQ(sheet->doneButton()->text(), "Listo (Enter)");
    ASSERT_TRUE(focusIs(sheet->doneButton()));
    pressKey(Qt::Key_Return);
    run(std::move(sheetTask));
}

// A line taken off with "Quitar": a card or a transfer was charged elsewhere, so the checkout says to
// reverse it on the terminal that took it; cash or a check goes back by hand and is said nothing of.
TEST_F(CheckoutDialogTest, RemovingACardOrTransferLineSaysToReverseItWhereItWasTaken) {
    // Loads kinds that include a transfer with a reference, because the message differs with and
    // without one.
    splitKinds();
    fillCart();
    CheckoutDialogWindow* window = openModal();
    ASSERT_TRUE(window);
    CheckoutDialog* checkout = window->checkout();
    const struct {
        const char* kind;
        const char* reference;
        std::optional<QString> said;
    } cases[] = {
        {"card_debit", "", QStringLiteral("Se quitó el pago con Tarjeta débito por $3.000: anúlalo en el terminal que lo "
                                          "cobró.")},
        {"transfer", "TX-77", QStringLiteral("Se quitó el pago con Transferencia por $3.000 (ref. TX-77): anúlalo en el "
                                             "terminal que lo cobró.")},
        {"cash", "", std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.kind);
        CheckoutNotifier& state = c.read(checkoutProvider);
        for (const PaymentKindEntity& kind : c.read(paymentKindsProvider).kinds()) {
            if (kind.code == QLatin1String(k.kind)) state.selectKind(kind);
        }
        // No value returned means the line was accepted. It pays 300000 of 609000, so the sale
        // stays open and the dialog stays up for the removal.
        ASSERT_EQ(state.addLineWithReference(300000, QString::fromLatin1(k.reference), 609000), std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return checkout->committedTiles().size() == 1; }));
        // Lets pending layout and paint events run, so the new tile is in its final place before
        // the click, which goes through the window and needs the button's real position.
        QApplication::processEvents();
        windowClick(checkout->committedTiles()[0]->removeButton());
        EXPECT_TRUE(state.state().committed.isEmpty());
        // Cash comes last on purpose: it expects no text at all, so the transfer's message from
        // the round before must be gone by then. Each round also starts without lines, because the
        // one before removed its own.
        EXPECT_EQ(checkout->errorText(), k.said);
    }
    sendKey(checkout, Qt::Key_Escape);
    EXPECT_FALSE(closedWith());
}

TEST_F(CheckoutDialogTest, SplitPaymentCardThenCash) {
    splitKinds();
    fillCart();
    CheckoutDialogWindow* window = openModal();
    ASSERT_TRUE(window);
    CheckoutDialog* checkout = window->checkout();
    ASSERT_TRUE(focusIs(checkout->primaryButton()));

    // F3: the debit card; it pays the whole remaining unless "Monto parcial" is asked for.
    pressKey(Qt::Key_F3);
    EXPECT_EQ(c.read(checkoutProvider).state().selectedKind->code, "card_debit");
    // A card has no amount to type until a part is asked for; the row underneath states what will
    // be taken. After "Monto parcial" the field opens empty, unlike the cash field, which proposes
    // the remaining.
    EXPECT_FALSE(checkout->amountField()->isVisible());
    EXPECT_TRUE(checkout->appliedRow()->isVisible());
    EXPECT_EQ(checkout->appliedRow()->text(), "Se aplicará $6.090");
    ASSERT_TRUE(checkout->appliedRow()->partialButton()->isVisible());
    checkout->appliedRow()->partialButton()->click();
    ASSERT_TRUE(focusIs(checkout->amountField()->lineEdit()));
    EXPECT_EQ(checkout->amountField()->label(), "Monto a aplicar");
    EXPECT_EQ(checkout->amountField()->text(), "");
    EXPECT_TRUE(checkout->coverRestButton()->isVisible());
    typeToFocus("4090");
    EXPECT_EQ(checkout->primaryButton()->text(), "Agregar y continuar");
    pressKey(Qt::Key_Return);

    // One line, the rest still to pay; the button has the focus again.
    const CheckoutState afterCard = c.read(checkoutProvider).state();
    // Enter on a part payment adds a line and clears the chosen kind, but does not charge. The
    // 409000 of 609000 cents leave 200000, the $2.000 that the plate and the next cash proposal
    // show.
    ASSERT_EQ(afterCard.committed.size(), 1);
    EXPECT_EQ(afterCard.committed[0].amountCents, 409000);
    EXPECT_FALSE(afterCard.selectedKind);
    ASSERT_TRUE(focusIs(checkout->primaryButton()));
    EXPECT_EQ(checkout->paymentCaption()->text(), "RESTO CON");
    EXPECT_TRUE(checkout->totalPlate()->showsRemaining());
    EXPECT_EQ(checkout->totalPlate()->remainingText(), "$2.000");
    ASSERT_EQ(checkout->committedTiles().size(), 1);
    EXPECT_TRUE(checkout->committedTiles()[0]->removeButton()->isEnabled());
    EXPECT_FALSE(window->isHidden());
    EXPECT_EQ(*chargeCalls, 0);

    // F2: cash for the rest, paid with a $5.000 bill picked from the quick amounts.
    pressKey(Qt::Key_F2);
    EXPECT_EQ(checkout->amountField()->text(), "2.000");
    QPushButton* bill = nullptr;
    for (QPushButton* chip : checkout->denominations()->chips()) {
        if (chip->text() == "$5.000") bill = chip;
    }
    ASSERT_TRUE(bill);
    bill->click();
    EXPECT_EQ(checkout->amountField()->text(), "5.000");
    EXPECT_EQ(checkout->changeBox()->amountText(), "$3.000");
    // Picking a bill puts the focus back in the amount field, so the cashier can finish with
    // Enter. If the chip kept the focus, the key below would not reach the field.
    ASSERT_TRUE(focusIs(checkout->amountField()->lineEdit()));
    pressKey(Qt::Key_Return);

    const std::optional<SubmitResult> result = closedWith();
    ASSERT_TRUE(result && result->ok);
    EXPECT_EQ(result->changeCents, 300000);
    QList<LocalPayment> payments = storedPayments(*result->saleId);
    // Sorted by method so that the checks do not depend on the order the query returns;
    // "card_debit" comes before "cash".
    std::sort(payments.begin(), payments.end(), [](const auto& a, const auto& b) { return a.method < b.method; });
    ASSERT_EQ(payments.size(), 2);
    EXPECT_EQ(payments[0].method, "card_debit");
    EXPECT_EQ(payments[0].amountCents, 409000);
    EXPECT_EQ(payments[0].changeCents, 0);
    EXPECT_EQ(payments[1].method, "cash");
    // Cash is stored with what it paid of the rest, 200000, and 300000 of change, which add up to
    // the $5.000 bill. The change belongs to the cash line alone, and the card line has none.
    EXPECT_EQ(payments[1].amountCents, 200000);
    EXPECT_EQ(payments[1].changeCents, 300000);
}

// In a 1280x768 window the modal form shows the field a chosen kind asks for at once, label and
// all: a transfer's "Referencia", and in a split the cash received under the card's tile.
TEST_F(CheckoutDialogTest, TheFieldAChosenKindAsksForIsInSightAt1280x768) {
    // Resized before the dialog opens, so it is laid out for this size from the start.
    page.resize(1280, 768);
    splitKinds();
    fillCart();
    CheckoutDialogWindow* window = openModal();
    ASSERT_TRUE(window);
    CheckoutDialog* checkout = window->checkout();
    // Once what the choice showed has settled (a moment, no scrolling by hand).
    auto inSight = [](QWidget* w) {
        return waitUntil([w] { return w->isVisible() && w->visibleRegion().boundingRect() == w->rect(); }, 1000);
    };
    // The form has settled on "Cobrar" first, as a cashier sees it.
    ASSERT_TRUE(focusIs(checkout->primaryButton()));
    pressKey(Qt::Key_F5);
    ASSERT_TRUE(focusIs(checkout->referenceEdit()));
    // The edit's parent is measured, not the edit, so that its label has to be visible as well.
    EXPECT_TRUE(inSight(checkout->referenceEdit()->parentWidget())) << "Referencia";

    // Changing from the transfer to the card adds no line: after the part payment below there is
    // exactly one, the card's.
    pressKey(Qt::Key_F3);
    checkout->appliedRow()->partialButton()->click();
    ASSERT_TRUE(focusIs(checkout->amountField()->lineEdit()));
    typeToFocus("4090");
    pressKey(Qt::Key_Return);
    ASSERT_EQ(c.read(checkoutProvider).state().committed.size(), 1);
    pressKey(Qt::Key_F2);
    ASSERT_TRUE(focusIs(checkout->amountField()->lineEdit()));
    EXPECT_EQ(checkout->amountField()->label(), QStringLiteral("Efectivo recibido"));
    EXPECT_TRUE(inSight(checkout->amountField())) << "Efectivo recibido";
    saveThemedScreenshots(window, QStringLiteral("checkout_modal_split_768"));
    sendKey(checkout, Qt::Key_Escape);
    EXPECT_FALSE(closedWith());
}

TEST_F(CheckoutDialogTest, FacturaNeedsItsCustomerAndIsChargedToTheOneFoundByRut) {
    ASSERT_TRUE(run(c.read(folioOrchestratorProvider).ensureFoliosFor(33)).ok);
    fillCart();
    CheckoutDialogWindow* window = openModal();
    ASSERT_TRUE(window);
    CheckoutDialog* checkout = window->checkout();
    ASSERT_TRUE(focusIs(checkout->primaryButton()));

    pressKey(Qt::Key_F8);
    EXPECT_EQ(checkout->docSelector()->currentText(), "Boleta manual");
    pressKey(Qt::Key_F8);
    EXPECT_EQ(checkout->docSelector()->currentText(), "Factura afecta");
    EXPECT_EQ(c.read(checkoutProvider).state().docType, SaleDocType::factura);
    EXPECT_EQ(c.read(checkoutProvider).state().dteCode(), 33);

    // No customer: the document says so at once, and neither Enter nor cash takes a payment.
    EXPECT_EQ(checkout->documentLimit(), QStringLiteral("Selecciona un cliente para emitir la factura."));
    EXPECT_TRUE(checkout->documentLimitLabel()->isVisible());
    EXPECT_FALSE(checkout->primaryButton()->isEnabled());
    // Qt takes the focus away from a button that becomes disabled, so these keys go straight to
    // the checkout. They must be refused by its own rules and not just miss their target.
    sendKey(checkout, Qt::Key_Return);
    sendKey(checkout, Qt::Key_F2);
    EXPECT_TRUE(c.read(checkoutProvider).state().committed.isEmpty());
    EXPECT_FALSE(c.read(checkoutProvider).state().selectedKind.has_value());
    EXPECT_EQ(*chargeCalls, 0);

    // F7 opens the customer field; the RUT is found on the server.
    pressKey(Qt::Key_F7);
    CustomerSaleField* field = checkout->customerField();
    ASSERT_TRUE(focusIs(field->rutEdit()));
    EXPECT_TRUE(checkout->isEditing());
    typeToFocus("76.123.456-0");
    pressKey(Qt::Key_Return);
    // The lookup goes to the server and back, which takes longer than a local change of state,
    // hence the ten seconds.
    ASSERT_TRUE(waitUntil([this] { return c.read(checkoutProvider).state().customer.has_value(); }, 10000));
    const CustomerEntity customer = *c.read(checkoutProvider).state().customer;
    EXPECT_EQ(customer.name, "Comercial Santa Elena Ltda.");
    // Enter in the RUT field searched for the customer and did not charge, though the same key
    // charges from the button.
    EXPECT_EQ(*chargeCalls, 0);

    // The focus has to leave the customer field first; the same Enter then charges.
    checkout->primaryButton()->setFocus();
    ASSERT_TRUE(focusIs(checkout->primaryButton()));
    pressKey(Qt::Key_Return);
    const std::optional<SubmitResult> result = closedWith();
    ASSERT_TRUE(result && result->ok);
    EXPECT_TRUE(result->dteExpected);
    EXPECT_EQ(result->changeCents, 0);
    const LocalSale sold = *storedSale(*result->saleId);
    EXPECT_EQ(sold.docType, "factura");
    EXPECT_EQ(sold.customerId, customer.id);
}

// A factura exenta carries exempt products only: F8 passes it by for a taxed cart, and one left
// chosen from an earlier sale is refused as the checkout opens, before any payment or folio.
TEST_F(CheckoutDialogTest, AFacturaExentaIsOfferedAndAcceptedOnlyForExemptProducts) {
    fillCart();
    CheckoutNotifier& state = c.read(checkoutProvider);
    // The buyer has everything a factura asks for, the giro included. The one ground left for
    // refusing the document is the taxed cart.
    CustomerEntity buyer;
    buyer.id = QStringLiteral("cliente-1");
    buyer.rut = QStringLiteral("76123456-0");
    buyer.name = QStringLiteral("Comercial Santa Elena Ltda.");
    buyer.giro = QStringLiteral("Venta al por menor de alimentos");
    state.setCustomer(buyer);
    state.setTipoFactura(FacturaTipo::exenta);
    // Set before the dialog exists, as if left over from the sale before. This way the refusal has
    // to come from opening the checkout and not from a change made within it.
    state.setDocType(SaleDocType::factura);
    CheckoutDialogWindow* window = openModal();
    ASSERT_TRUE(window);
    CheckoutDialog* checkout = window->checkout();
    EXPECT_EQ(checkout->docSelector()->currentText(), "Factura exenta");

    // The document is refused under its choice; Enter and cash take nothing.
    EXPECT_EQ(checkout->documentLimit(), QStringLiteral("La factura exenta solo admite productos exentos."));
    EXPECT_TRUE(checkout->documentLimitLabel()->isVisible());
    EXPECT_FALSE(checkout->primaryButton()->isEnabled());
    sendKey(checkout, Qt::Key_Return);
    sendKey(checkout, Qt::Key_F2);
    EXPECT_TRUE(state.state().committed.isEmpty());
    EXPECT_EQ(*chargeCalls, 0);
    EXPECT_TRUE(window->isVisible());

    // "Factura afecta" chosen in the selector with the pointer: the refusal goes with it.
    windowClick(checkout->docSelector());
    QMenu* menu = checkout->docSelector()->menu();
    // The menu opens through the event loop, and the geometry of its actions is needed for the
    // click below, so the test waits until it is on screen.
    ASSERT_TRUE(waitUntil([menu] { return menu->isVisible(); }));
    QAction* afecta = nullptr;
    for (QAction* a : menu->actions()) {
        if (a->text() == QStringLiteral("Factura afecta")) afecta = a;
    }
    ASSERT_TRUE(afecta);
    clickInWindow(menu, menu->actionGeometry(afecta).center());
    ASSERT_TRUE(waitUntil([&] { return checkout->docSelector()->currentText() == QStringLiteral("Factura afecta"); }));
    EXPECT_FALSE(checkout->errorText().has_value()) << checkout->errorText().value_or(QString()).toStdString();
    EXPECT_FALSE(checkout->findChild<QLabel*>(QStringLiteral("checkoutError"))->isVisible());
    ASSERT_TRUE(waitUntil([checkout] { return !checkout->documentLimitLabel()->isVisible(); }));
    EXPECT_TRUE(checkout->primaryButton()->isEnabled());
    // The menu was a window of its own. The checkout is made active again and the focus awaited,
    // or the F8 below could find no widget to go to.
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(waitUntil([window] { return window->isAncestorOf(QApplication::focusWidget()); }));

    // F8 from "Factura afecta" goes on to "Boleta afecta".
    pressKey(Qt::Key_F8);
    // The plain cycle would offer "Factura exenta" here. With taxed products in the cart the
    // dialog skips it, so the cycle has three stops, and the two presses that follow lead back to
    // "Factura afecta".
    EXPECT_EQ(checkout->docSelector()->currentText(), "Boleta afecta");
    pressKey(Qt::Key_F8);
    pressKey(Qt::Key_F8);
    EXPECT_EQ(checkout->docSelector()->currentText(), "Factura afecta");
    pressKey(Qt::Key_F8);
    EXPECT_EQ(checkout->docSelector()->currentText(), "Boleta afecta");
    sendKey(checkout, Qt::Key_Escape);
    EXPECT_FALSE(closedWith());
}

TEST_F(CheckoutDialogTest, AFacturaToACustomerWithoutActivityWaitsForTheGiroAndPutsItOnTheDocumentOnly) {
    CheckoutDialogWindow* window = openFacturaCheckout();
    ASSERT_TRUE(window);
    CheckoutDialog* checkout = window->checkout();
    EXPECT_FALSE(checkout->facturaGiroEdit()->isVisible()) << "no customer yet";

    // A RUT with a wrong check digit is said while it is typed.
    pressKey(Qt::Key_F7);
    CustomerSaleField* field = checkout->customerField();
    ASSERT_TRUE(focusIs(field->rutEdit()));
    // The check digit comes from weights 2 to 7 applied from the right: for 7654321 the sum is
    // 2+6+12+20+30+42+14 = 126, which leaves 5 when divided by 11, and 11 - 5 = 6. So 5 is refused
    // and 6 accepted.
    typeToFocus("7.654.321-5");
    EXPECT_EQ(field->message(), QStringLiteral("RUT inválido."));
    field->rutEdit()->clear();
    typeToFocus("7.654.321-6");
    EXPECT_EQ(field->message(), QString());
    pressKey(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([this] { return c.read(checkoutProvider).state().customer.has_value(); }, 10000));
    const CustomerEntity customer = *c.read(checkoutProvider).state().customer;
    ASSERT_EQ(customer.name, "Rosa Elena Morales Tapia");
    // Guards the premise: if the server's customer had a giro, the rest of the test would pass
    // through the ordinary path and prove nothing.
    ASSERT_TRUE(customer.giro.value_or(QString()).isEmpty());

    // The customer has no activity: the field is there, empty, required and in hand, and nothing
    // can be paid or charged until it is written.
    ASSERT_TRUE(checkout->facturaGiroEdit()->isVisible());
    EXPECT_EQ(checkout->facturaGiroEdit()->text(), QString());
    EXPECT_TRUE(checkout->facturaGiroError()->isVisible());
    // The missing giro blocks in the same way as a missing customer: a message under the document
    // and a disabled button. The refusal thus comes before a payment is taken and not at the
    // charge.
    EXPECT_EQ(checkout->documentLimit(), QStringLiteral("El giro es obligatorio para facturar"));
    EXPECT_FALSE(checkout->primaryButton()->isEnabled());
    EXPECT_EQ(*chargeCalls, 0);
    windowClick(checkout->facturaGiroEdit());
    ASSERT_TRUE(focusIs(checkout->facturaGiroEdit()));
    EXPECT_TRUE(checkout->isEditing());
    saveThemedScreenshots(window, QStringLiteral("checkout_factura_giro"));

    typeToFocus(QStringLiteral("Comercio al por menor"));
    EXPECT_FALSE(checkout->facturaGiroError()->isVisible());
    // The giro field has the focus after the typing, so it is moved to the button before Enter is
    // pressed.
    checkout->primaryButton()->setFocus();
    ASSERT_TRUE(focusIs(checkout->primaryButton()));
    pressKey(Qt::Key_Return);
    const std::optional<SubmitResult> result = closedWith();
    ASSERT_TRUE(result && result->ok);
    EXPECT_EQ(*chargeCalls, 1);

    // The document carries the giro; the customer's record does not.
    const auto document = run(db().dao<ManualInvoicesDao>().getBySaleLocalId(*result->saleId));
    // The document is found by the local id of the sale. The giro is checked in its row and in the
    // XML, since either could be wrong while the other is right.
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document->giro, QStringLiteral("Comercio al por menor"));
    EXPECT_EQ(document->status, QStringLiteral("issued")) << document->lastError.value_or(QString()).toStdString();
    EXPECT_TRUE(document->dteXml.value_or(QString()).contains(QStringLiteral("<GiroRecep>Comercio al por menor</GiroRecep>")));
    // Read again from the database by RUT, because the copy taken earlier could not show a change
    // made during the charge.
    const auto stored = run(db().dao<CustomersDao>().findByRut(kDteOrgId, customer.rut));
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->giro.value_or(QString()).isEmpty());
}

// At 1366x768: the factura's "Selecciona un cliente…" goes once a customer is chosen, and a RUT
// that cannot be one opens no "Nuevo cliente": it stays typed, marked, with its message under it.
TEST_F(CheckoutDialogTest, TheFacturaCustomerMessageClearsAndAnInvalidRutIsMarkedInPlace) {
    page.resize(1366, 768);
    CheckoutDialogWindow* window = openFacturaCheckout();
    ASSERT_TRUE(window);
    CheckoutDialog* checkout = window->checkout();
    auto* errorLine = checkout->findChild<QLabel*>(QStringLiteral("checkoutDocumentLimit"));
    ASSERT_TRUE(errorLine);
    EXPECT_TRUE(errorLine->isVisible());
    EXPECT_EQ(errorLine->text(), QStringLiteral("Selecciona un cliente para emitir la factura."));

    pressKey(Qt::Key_F7);
    CustomerSaleField* field = checkout->customerField();
    ASSERT_TRUE(focusIs(field->rutEdit()));
    typeToFocus("7.654.321-5");
    pressKey(Qt::Key_Return);
    // The field must be idle before the next check; a form that a running lookup opened later
    // would go unnoticed.
    ASSERT_TRUE(waitUntil([field] { return !field->isBusy(); }, 10000));
    // An absence can only be shown by waiting for it, so the search is given half a second and is
    // expected to find nothing.
    EXPECT_EQ(findVisible<CustomerCreateSheetPanel>(nullptr, 500), nullptr) << "no form for a RUT that cannot be one";
    EXPECT_EQ(field->message(), QStringLiteral("RUT inválido."));
    EXPECT_TRUE(field->rutEdit()->property("error").toBool()) << "the field is marked";
    EXPECT_EQ(field->rutEdit()->text(), QStringLiteral("7.654.321-5"));
    EXPECT_TRUE(focusIs(field->rutEdit()));
    EXPECT_FALSE(c.read(checkoutProvider).state().customer.has_value());
    saveThemedScreenshots(window, QStringLiteral("checkout_invalid_rut_1366"));
    // Drawn so in the theme (the screenshots leave the light one applied): the error colour.
    const QImage marked = field->rutEdit()->grab().toImage();
    // The pixel is taken at the left edge, halfway up, where the border is straight and away from
    // any rounded corner. It proves the stylesheet reacts to the property, which the check on the
    // property alone does not.
    EXPECT_EQ(marked.pixelColor(0, marked.height() / 2).rgb(), AppTheme::light().input.errorBorder.rgb());

    // The refused text is still in the field, so it is selected and the new RUT replaces it. The
    // mark goes as soon as the text is valid, before Enter starts the lookup.
    field->rutEdit()->selectAll();
    typeToFocus("76.123.456-0");
    EXPECT_FALSE(field->rutEdit()->property("error").toBool());
    pressKey(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([this] { return c.read(checkoutProvider).state().customer.has_value(); }, 10000));
    EXPECT_FALSE(checkout->errorText().has_value()) << checkout->errorText().value_or(QString()).toStdString();
    EXPECT_FALSE(errorLine->isVisible());
    sendKey(checkout, Qt::Key_Escape);
    EXPECT_FALSE(closedWith());
}

TEST_F(CheckoutDialogTest, ADoubleEnterOrDoubleClickChargesOnce) {
    fillCart();
    // The cash entry opens the dialog with cash chosen and its field in hand, which saves the F2
    // of the other tests.
    CheckoutDialogWindow* window = openModal(CheckoutEntry{.cash = true});
    ASSERT_TRUE(window);
    CheckoutDialog* checkout = window->checkout();
    ASSERT_TRUE(focusIs(checkout->amountField()->lineEdit()));
    typeToFocus("7000");

    // The editor is remembered, because the focus may move once the charge starts, and the second
    // Enter has to hit the same widget as the first.
    QWidget* edit = QApplication::focusWidget();
    sendKey(edit, Qt::Key_Return);
    // The charge is on its way: the view shows the cart as it was and refuses everything.
    EXPECT_TRUE(checkout->isCharging());
    EXPECT_FALSE(checkout->primaryButton()->isEnabled());
    EXPECT_EQ(checkout->primaryButton()->text(), QString("Procesando") + QChar(0x2026));
    sendKey(edit, Qt::Key_Return);
    checkout->primaryButton()->click();
    checkout->primaryButton()->click();
    // Calls the action itself, past the disabled button, so the guard inside it is tested as well.
    startDetached(checkout->primaryAction());
    // Nothing closes it meanwhile.
    sendKey(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Escape);
    // Rejecting the window takes another way than the Escape key, and both must be ignored while
    // charging. Had either closed the dialog, the result below would be empty and the sale would
    // go on unseen.
    window->reject();

    const std::optional<SubmitResult> result = closedWith();
    ASSERT_TRUE(result && result->ok);
    // 7.000 received less 6.090 due is 910 pesos, or 91000 cents.
    EXPECT_EQ(result->changeCents, 91000);
    EXPECT_EQ(*chargeCalls, 1);
    EXPECT_EQ(completedSales(), 1);
    EXPECT_EQ(storedPayments(*result->saleId).size(), 1);
}

TEST_F(CheckoutDialogTest, AnUnusuallyHighChangeIsConfirmedFirst) {
    fillCart();
    CheckoutDialogWindow* window = openModal(CheckoutEntry{.cash = true});
    ASSERT_TRUE(window);
    CheckoutDialog* checkout = window->checkout();
    ASSERT_TRUE(focusIs(checkout->amountField()->lineEdit()));
    // $106.090 against $6.090: exactly $100.000 of change asks first.
    typeToFocus("106090");
    pressKey(Qt::Key_Return);
    auto* question = findVisible<ConfirmDialog>();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->messageText(),
              "La venta es de $6.090 y el vuelto quedaría en $100.000.\n\nRevisa el monto recibido antes de cerrar.");
    EXPECT_EQ(question->cancelButton()->text(), "Corregir");
    question->cancelButton()->click();
    // "Corregir" takes effect through the event loop, so the test waits until the dialog has left
    // its closing state before it looks at the payment.
    ASSERT_TRUE(waitUntil([checkout] { return !checkout->isClosing(); }));
    // Corrected: nothing charged, the line stays for the cashier to remove.
    EXPECT_EQ(*chargeCalls, 0);
    // The cash line is added before the question is asked and stays after the refusal, which is
    // why it must be removed before another amount can be entered.
    ASSERT_EQ(checkout->committedTiles().size(), 1);
    EXPECT_EQ(checkout->committedTiles()[0]->detailText(), "Vuelto $100.000");
    checkout->committedTiles()[0]->removeButton()->click();
    EXPECT_TRUE(c.read(checkoutProvider).state().committed.isEmpty());
    QApplication::setActiveWindow(window);

    // $106.089: one peso less asks nothing.
    sendKey(checkout, Qt::Key_F2);
    QLineEdit* amount = checkout->amountField()->lineEdit();
    ASSERT_TRUE(waitUntil([amount] { return amount->isVisible(); }));
    amount->selectAll();
    typeInto(amount, "106089");
    // Confirms the typed figure replaced whatever was proposed. Had it been appended, the change
    // would be a different one and the boundary would not be tested.
    ASSERT_EQ(amount->text(), "106.089");
    pressEnter(amount);
    EXPECT_EQ(c.read(checkoutProvider).state().committed.size(), 1);
    EXPECT_EQ(checkout->errorText(), std::nullopt);
    // The closed window deletes itself: it may be gone before the wait looks again.
    const QPointer<CheckoutDialogWindow> closing(window);
    // Had a question come up, the window would stay open and this wait would run out. The change
    // is 106.089 - 6.090 = 99.999 pesos, the 9999900 cents checked below.
    ASSERT_TRUE(waitUntil([closing] { return !closing || !closing->isVisible(); }, 10000));
    const std::optional<SubmitResult> result = closedWith();
    ASSERT_TRUE(result && result->ok);
    EXPECT_EQ(result->changeCents, 9999900);
    EXPECT_EQ(*chargeCalls, 1);
}

TEST_F(CheckoutDialogTest, RefusalsShowInTheErrorLineAndEscapeCancels) {
    fillCart();
    // The kind asked for is not among the enabled ones. The message names the key the cashier
    // pressed, which is why the entry carries its label next to the code.
    CheckoutDialogWindow* window = openModal(CheckoutEntry{.kindCode = QStringLiteral("gift_card"), .keyLabel = QStringLiteral("F9")});
    ASSERT_TRUE(window);
    CheckoutDialog* checkout = window->checkout();
    ASSERT_TRUE(waitUntil([checkout] { return checkout->errorText().has_value(); }));
    EXPECT_EQ(checkout->errorText(), QStringLiteral("El medio de pago de F9 no está habilitado."));

    // A card pays the remaining unless the cashier asks for a part of it.
    pressKey(Qt::Key_F4);
    const PaymentKindEntity credit = *c.read(checkoutProvider).state().selectedKind;
    EXPECT_EQ(credit.code, "card_credit");
    EXPECT_FALSE(checkout->errorText());
    EXPECT_EQ(checkout->appliedRow()->text(), "Se aplicará $6.090");
    // Compared with the kind's own setting and not with a fixed value, because this test uses the
    // kinds that were already there and does not configure them.
    EXPECT_EQ(checkout->appliedRow()->partialButton()->isVisible(), credit.allowsPartial);

    // The cart total changes under the open dialog: the fields go and the cashier is told.
    pressKey(Qt::Key_F2);
    ASSERT_TRUE(focusIs(checkout->amountField()->lineEdit()));
    // A second Pan raises the total from 609000 to 759000 cents, hence $7.590 on the button. An
    // amount entered against the old total would no longer fit, so the field is emptied.
    run(cart->addProduct(checkoutProduct("p-pan", "Pan amasado", 150000)));
    EXPECT_EQ(checkout->errorText(), QStringLiteral("El total cambió: revisa el medio de pago."));
    EXPECT_EQ(checkout->amountField()->text(), "");
    EXPECT_EQ(checkout->primaryButton()->text(), "Cobrar $7.590");

    // F6 lists the kinds F2 to F5 do not reach; its digit picks one.
    // Kinds by label: Billetera digital, Cheque, Crédito interno, Vale / cupón.
    pressKey(Qt::Key_F6);
    QDialog* others = nullptr;
    // The list is a window of its own and opens through the event loop, so it is looked up among
    // the top level widgets by its object name.
    ASSERT_TRUE(waitUntil([&others] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "otherKindsDialog" && w->isVisible()) others = qobject_cast<QDialog*>(w);
        }
        return others != nullptr;
    }));
    sendKey(others, Qt::Key_2, Qt::NoModifier, "2");
    // The pick reaches the checkout after the list has closed, so the chosen kind is awaited.
    // Digit 2 is the second label in order, the cheque.
    ASSERT_TRUE(waitUntil([this] {
        const auto& kind = c.read(checkoutProvider).state().selectedKind;
        return kind && kind->code == "check";
    }));
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(focusIs(checkout->referenceEdit()));
    // The cheque requires a reference. Enter on the empty field is refused with a message, and the
    // dialog stays open.
    pressKey(Qt::Key_Return);
    EXPECT_EQ(checkout->errorText(), QStringLiteral("Ingresa la referencia para Cheque."));

    pressKey(Qt::Key_Escape);
    const std::optional<SubmitResult> result = closedWith();
    EXPECT_FALSE(result);
    EXPECT_EQ(*chargeCalls, 0);
}

// Another program holds the file's write lock past the busy wait while the sale is recorded:
// the cashier is told why, the sale stays open, and the same charge goes through afterwards.
TEST_F(CheckoutDialogTest, AChargeRefusedByABusyDatabaseSaysSo) {
    ASSERT_TRUE(run(c.read(folioOrchestratorProvider).ensureFoliosFor(39)).ok);
    fillCart();
    CheckoutDialogWindow* window = openModal();
    ASSERT_TRUE(window);
    CheckoutDialog* checkout = window->checkout();
    ASSERT_TRUE(focusIs(checkout->primaryButton()));
    pressKey(Qt::Key_F2);
    ASSERT_TRUE(focusIs(checkout->amountField()->lineEdit()));

    // A second connection to the same file, outside the application's own, stands in for the other
    // program. BEGIN IMMEDIATE takes the write lock at once without writing anything, so the
    // application's next write finds the database busy.
    sqlite3* outside = nullptr;
    ASSERT_EQ(sqlite3_open(db().path().toUtf8().constData(), &outside), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(outside, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    pressKey(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([checkout] { return checkout->errorText().has_value(); }));
    EXPECT_EQ(checkout->errorText(),
              QStringLiteral("Error al registrar la venta: la base de datos local estaba ocupada. Intenta de nuevo."));
    // SQLite still lets others read while this lock is held, so the count works here and shows
    // that nothing was recorded halfway.
    EXPECT_EQ(completedSales(), 0);
    // Releases the lock. The retry below would otherwise run into the same refusal.
    ASSERT_EQ(sqlite3_exec(outside, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(outside);

    QApplication::setActiveWindow(window);
    // The cashier just charges again; kind and amount are not entered a second time.
    checkout->primaryButton()->click();
    const std::optional<SubmitResult> result = closedWith();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok);
    EXPECT_EQ(completedSales(), 1);
}

TEST_F(CheckoutDialogTest, TheEmbeddedPanelChargesHandsTheSaleOverAndClearsItself) {
    // The callbacks hold shared pointers, so what they write to stays valid however long the panel
    // keeps them.
    auto completedWith = std::make_shared<std::optional<SubmitResult>>();
    auto cancels = std::make_shared<int>(0);
    CheckoutDialogOptions options;
    options.embedded = true;
    options.onCharge = charge();
    options.onCompleted = [completedWith](SubmitResult r) {
        *completedWith = r;
        // The completion handler has to return a task. This inner lambda captures nothing, so its
        // coroutine does not refer to a lambda object that is gone after the call.
        return []() -> QCoro::Task<void> { co_return; }();
    };
    options.onCancel = [cancels] { ++*cancels; };
    page.resize(1100, 800);
    // The page is its parent and deletes it. Unlike the modal there is no window and no task, so
    // the result comes through onCompleted.
    auto* panel = new CheckoutDialog(c, cart, options, &page);
    panel->setGeometry(1100 - 500, 0, 500, 800);
    panel->show();

    // Empty cart: nothing to choose and nothing to charge.
    EXPECT_FALSE(panel->primaryButton()->isEnabled());
    // Called directly, because the disabled controls would stop a click. With an empty cart the
    // methods themselves must leave the kind and the document as they were.
    panel->selectCash();
    panel->cycleDoc();
    EXPECT_FALSE(c.read(checkoutProvider).state().selectedKind);
    EXPECT_EQ(c.read(checkoutProvider).state().docType, SaleDocType::boletaAfecta);
    EXPECT_EQ(panel->headerButton()->text(), "Cambiar medio (Esc)");
    EXPECT_FALSE(panel->headerButton()->isEnabled());

    fillCart();
    EXPECT_TRUE(panel->primaryButton()->isEnabled());
    run(panel->applyEntry(CheckoutEntry{.cash = true}));
    EXPECT_TRUE(panel->headerButton()->isEnabled());
    // Does what "Cambiar medio (Esc)" stands for: the chosen kind is dropped and onCancel is
    // called once. The panel remains and can take the next entry.
    panel->release();
    EXPECT_EQ(*cancels, 1);
    EXPECT_FALSE(c.read(checkoutProvider).state().selectedKind);

    run(panel->applyEntry(CheckoutEntry{.cash = true}));
    panel->amountField()->setText("10.000");
    EXPECT_EQ(panel->changeBox()->amountText(), "$3.910");
    run(panel->primaryAction());
    ASSERT_TRUE(waitUntil([completedWith] { return completedWith->has_value(); }));
    EXPECT_TRUE((*completedWith)->ok);
    EXPECT_EQ((*completedWith)->changeCents, 391000);
    // onCompleted is called while the panel may still be finishing, so its cleared fields are
    // checked after the charging state has ended.
    ASSERT_TRUE(waitUntil([panel] { return !panel->isCharging(); }));
    EXPECT_EQ(panel->amountField()->text(), "");
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(cart->state().isEmpty());
    EXPECT_FALSE(panel->primaryButton()->isEnabled());

    // The organisation now charges only with an open shift, and none is open.
    run(db().execute(QStringLiteral("UPDATE parameters SET require_open_shift = 1"), {}, {QStringLiteral("parameters")}));
    // The cart was emptied by the sale, so the helper's total holds again. The update above names
    // the table it changed, and the prompt appears without the test refreshing anything by hand.
    fillCart();
    ASSERT_TRUE(waitUntil([panel] { return panel->openShiftPrompt()->isVisible(); }));
    EXPECT_FALSE(panel->primaryButton()->isVisible());
    // The summary is never shown, so isVisible() would be false for all its children.
    // isVisibleTo() asks whether a child would show once its parent does, and that tells the two
    // apart.
    CheckoutSummary summary(c, {}, {});
    summary.setCart(cart->state());
    EXPECT_TRUE(summary.openShift()->isVisibleTo(&summary));
    EXPECT_FALSE(summary.chargeButton()->isVisibleTo(&summary));
}

TEST_F(CheckoutDialogTest, TotalPlatesFollowTheCartAndThePayments) {
    // The flag picks the compact plate, which sums the tax up as "Incluye IVA"; the other one
    // lists net and tax.
    CheckoutTotalPlate compact(c, true);
    compact.setCart(cart->state());
    EXPECT_TRUE(compact.isMuted());
    EXPECT_EQ(compact.totalText(), "$0");
    EXPECT_EQ(compact.breakdownText(), "Incluye IVA $0");
    EXPECT_FALSE(compact.showsDiscounts());
    EXPECT_FALSE(compact.showsRemaining());

    run(cart->addProduct(checkoutProduct("p-te", "Té", 11900)));
    CheckoutTotalPlate full(c, false);
    full.setCart(cart->state());
    EXPECT_EQ(full.totalText(), "$119");
    EXPECT_EQ(full.breakdownText(), "Neto $100 · IVA $19");
    ProductEntity exempt = checkoutProduct("p-libro", "Libro", 5000);
    exempt.isTaxExempt = true;
    run(cart->addProduct(exempt));
    // The plate keeps the cart it was last given, so it is set again after the exempt product is
    // added.
    full.setCart(cart->state());
    EXPECT_TRUE(full.showsExempt());
    EXPECT_EQ(full.breakdownText(), "Exento $50 · Neto $100 · IVA $19");

    // Whole pesos that add up to the total shown: $981 split in cents read "Neto $824 · IVA $156".
    PosState odd;
    CartItemEntity wine;
    wine.product = checkoutProduct("p-vino", "Vino", 98100);
    odd.items = {wine};
    CheckoutTotalPlate shown(c, false);
    shown.setCart(odd);
    EXPECT_EQ(shown.totalText(), "$981");
    // $981 at 19 percent is 82437 cents net and 15663 tax. Cut to whole pesos they are 824 and
    // 156, which add up to 980. The tax therefore takes the rest, 981 - 824 = 157.
    EXPECT_EQ(shown.breakdownText(), "Neto $824 · IVA $157");
    CheckoutTotalPlate footer(c, true);
    footer.setCart(odd);
    EXPECT_EQ(footer.breakdownText(), "Incluye IVA $157");

    auto& checkout = c.read(checkoutProvider);
    checkout.selectKind(checkoutTestKind("card_debit", "Débito"));
    // The cart holds 11900 + 5000 = 16900 cents, so a line of 10000 leaves 6900, the $69 below.
    // The plate follows the payments by itself; setCart() is not called again.
    ASSERT_EQ(checkout.addLine(10000, cart->state().totalCents()), std::nullopt);
    EXPECT_TRUE(full.showsRemaining());
    EXPECT_EQ(full.remainingText(), "$69");
    // Adding a line clears the chosen kind, so it is chosen again before the second one. That line
    // pays exactly the 6900 left, and the remaining amount disappears.
    checkout.selectKind(checkoutTestKind("card_debit", "Débito"));
    ASSERT_EQ(checkout.addLine(6900, cart->state().totalCents()), std::nullopt);
    EXPECT_FALSE(full.showsRemaining());
    checkout.reset();
}

TEST_F(CheckoutDialogTest, Screenshots) {
    splitKinds();
    fillCart();
    CheckoutDialogWindow* window = openModal();
    ASSERT_TRUE(window);
    CheckoutDialog* checkout = window->checkout();
    QLineEdit* amount = checkout->amountField()->lineEdit();
    // Keys go to the checkout itself and text straight to the editor, so this test does not depend
    // on where the focus is.
    sendKey(checkout, Qt::Key_F3);
    checkout->appliedRow()->partialButton()->click();
    typeInto(amount, "4090");
    pressEnter(amount);
    sendKey(checkout, Qt::Key_F2);
    amount->selectAll();
    typeInto(amount, "5000");
    ASSERT_EQ(checkout->changeBox()->amountText(), "$3.000");
    saveThemedScreenshots(window, "checkout_modal_split", 100);
    sendKey(checkout, Qt::Key_Escape);
    EXPECT_FALSE(closedWith());
    // The payments live in the container and not in the window. The card line of the split is
    // cleared, so the next dialog starts from the whole $6.090.
    c.read(checkoutProvider).cancelPayments();

    // A narrow window: the dialog fills it.
    page.resize(640, 800);
    CheckoutDialogWindow* narrow = openModal(CheckoutEntry{.cash = true});
    ASSERT_TRUE(narrow);
    QLineEdit* narrowAmount = narrow->checkout()->amountField()->lineEdit();
    ASSERT_TRUE(waitUntil([narrowAmount] { return narrowAmount->isVisible(); }));
    narrowAmount->selectAll();
    typeInto(narrowAmount, "20000");
    saveThemedScreenshots(narrow, "checkout_modal_narrow", 100);
    sendKey(narrow->checkout(), Qt::Key_Escape);
    EXPECT_FALSE(closedWith());
    c.read(checkoutProvider).cancelPayments();

    page.resize(1280, 800);
    CheckoutDialogOptions options;
    options.embedded = true;
    options.onCharge = charge();
    auto* panel = new CheckoutDialog(c, cart, options, &page);
    panel->setGeometry(1280 - 520, 0, 520, 800);
    panel->show();
    run(panel->applyEntry(CheckoutEntry{.cash = true}));
    panel->amountField()->setText("10.000");
    saveThemedScreenshots(panel, "checkout_embedded", 100);
    // Deleted by hand before the sheet opens and not left to the page, so it is neither on the
    // page nor reacting to the providers during the last screenshot.
    delete panel;

    // A result made up for the picture, with nothing charged: a failed print and a document
    // expected but not issued bring up both notes, and the change is the $3.910 of the cash sale.
    SubmitResult result{.ok = true, .saleId = QStringLiteral("s"), .printOutcome = PrintOutcome::failed,
                        .dteIssued = false, .dteExpected = true, .changeCents = 391000};
    auto sheetTask = showSaleCompletedSheet(&page, result, true);
    auto* sheet = findVisible<SaleCompletedSheet>();
    ASSERT_TRUE(sheet);
    saveThemedScreenshots(sheet, "checkout_sale_completed", 100);
    sheet->doneButton()->click();
    run(std::move(sheetTask));
}

}  // namespace
}  // namespace palvenor::test

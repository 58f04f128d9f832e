// Charging on the selling page along a cashier's path, offscreen, against the development server
// in-process over loopback TLS, a real database, the built signer and a loopback receipt printer:
// the guards in their order, "Cobrar igual" without folios, a cash sale by keyboard alone in the
// market layout, the function keys and Esc in both layouts, the after-sale outcomes, the reprint of
// the last boleta, a manager issuing a credit note and a manual factura from the actions menu, and
// a cart edit whose write fails after a charge or another removal was asked for behind it.

#include "../sii/dte_fixture.h"

#include "core/widgets/clp_price_field.h"
#include "core/widgets/window_title_bar.h"
#include "core/widgets/shared/picker_field_box.h"
#include "core/widgets/shared/search_sheet.h"
#include "core/widgets/shared/search_text_field.h"
#include "core/widgets/shared/snack_bar.h"
#include "database/daos/local_payments_dao.h"
#include "database/daos/manual_invoices_dao.h"
#include "database/daos/parameters_dao.h"
#include "database/daos/payment_kinds_dao.h"
#include "database/daos/products_dao.h"
#include "database/daos/sii_dte_local_dao.h"
#include "database/tables/sii_folio_leases_table.h"
#include "features/auth/presentation/auth_form_widgets.h"
#include "features/cash/presentation/providers/cash_providers.h"
#include "features/cash/presentation/providers/cash_session_actions.h"
#include "features/customers/presentation/customer_picker_field.h"
#include "features/payments/domain/payment_kinds_sync.h"
#include "features/pos/presentation/checkout/checkout_dialog.h"
#include "features/pos/presentation/checkout/checkout_totals.h"
#include "features/pos/presentation/pages/pos_page.h"
#include "features/pos/presentation/pages/pos_page_charging.h"
#include "features/pos/presentation/pos_layout.h"
#include "features/pos/presentation/providers/checkout_notifier.h"
#include "features/pos/presentation/providers/pos_notifier.h"
#include "features/pos/presentation/providers/sale_sync_notifier.h"
#include "pos_scripted_promotions.h"
#include "features/pos/presentation/widgets/cart_item_row.h"
#include "features/pos/presentation/widgets/pos_app_bar.h"
#include "features/pos/presentation/widgets/pos_cart_panel.h"
#include "features/pos/presentation/widgets/pos_input_bar.h"
#include "features/settings/presentation/org_config_providers.h"
#include "features/sii/data/services/folio_orchestrator.h"
#include "features/sii/presentation/credit_note_dialog.h"
#include "features/sii/presentation/factura_preview_dialog.h"
#include "features/sii/presentation/manual_invoice_dialog.h"
#include "features/sync/sync_services.h"
#include "hardware/printer/printer_device.h"
#include "hardware/printer/services/pdf_document_output.h"
#include "hardware/printer/ticket_preview_panel.h"
#include "hardware/printer/virtual_printer.h"
#include "support/loopback_ticket_printer.h"
#include "support/view_test_kit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QVBoxLayout>
#include <QWindow>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <tuple>
#include <deque>

namespace palvenor::test {
namespace pos_page_charging_test {


// The folio leases with scripted answers first; the real ones against the server after them.
class ChargingFolios : public FolioOrchestrator {
public:
    using FolioOrchestrator::FolioOrchestrator;
    QCoro::Task<FolioLeaseOutcome> ensureFoliosFor(int dteCode) override {
        calls << dteCode;
        if (!answers.empty()) {
            const FolioLeaseOutcome answer = answers.front();
            answers.pop_front();
            co_return answer;
        }
        auto real = FolioOrchestrator::ensureFoliosFor(dteCode);
        co_return co_await real;
    }
    std::deque<FolioLeaseOutcome> answers;
    QList<int> calls;
};

// Keeps what the desktop's print and save dialogs would have been given.
class ChargingPdfOutput : public PdfDocumentOutput {
public:
    QCoro::Task<void> printPdf(QByteArray pdf, QString) override {
        printed.append(pdf);
        co_return;
    }
    QCoro::Task<bool> savePdf(QByteArray, QString, QString) override { co_return false; }
    QList<QByteArray> printed;
};

ProductsCompanion chargingProductRow(const QString& orgId, const QString& id, const QString& name, qint64 cents) {
    const QDateTime now = QDateTime::currentDateTime();
    return ProductsCompanion{.id = id,
                             .orgId = orgId,
                             .sku = id.toUpper(),
                             .name = name,
                             .unitPriceCents = cents,
                             .taxRatePct = 19.0,
                             .active = true,
                             .createdAt = now,
                             .updatedAt = now};
}

// "Hora feliz": 10 % off from 17:00 to 17:59, the only promotion in force.
void useHappyHour(Container& c) {
    auto promotions = std::make_shared<PosScriptedPromotions>(c);
    pricing::PromotionEntity happyHour = posPercentOff(QStringLiteral("promo-hora-feliz"), 10);
    happyHour.name = QStringLiteral("Hora feliz");
    pricing::PromotionRule window;
    window.ruleType = pricing::PromotionRuleType::timeRange;
    window.timeFrom = QStringLiteral("17:00");
    window.timeTo = QStringLiteral("17:59");
    happyHour.rules = {window};
    promotions->promotions = {happyHour};
    c.overrideWithValue(promotionRepositoryProvider, std::static_pointer_cast<PromotionRepository>(promotions));
}

class PosPageChargingTest : public DteFixture {
protected:
    PosPageChargingTest() {
        c.overrideWithValue(isOnlineProvider, std::make_shared<IsOnline>([] { return true; }));
        c.overrideWith(saleSyncNotifierProvider,
                       [](Container& k) { return std::make_shared<SaleSyncNotifier>(k, std::chrono::milliseconds(100)); });
        c.overrideWith(folioOrchestratorProvider, [this](Container& k) {
            folios = std::make_shared<ChargingFolios>(k);
            return std::static_pointer_cast<FolioOrchestrator>(folios);
        });
        c.overrideWithValue(pdfDocumentOutputProvider, std::static_pointer_cast<PdfDocumentOutput>(pdf));
        c.overrideWithValue(searchDebounceProvider, std::make_shared<SearchDebounceTimes>(SearchDebounceTimes{80, 80}));
        registerPosFeature(c);
        c.read(folioOrchestratorProvider);
    }
    ~PosPageChargingTest() override {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->done(QDialog::Rejected);
        }
        waitUntil([this] {
            return !c.has(saleSyncNotifierProvider) ||
                   (!c.read(saleSyncNotifierProvider).isBusy() && !c.read(saleSyncNotifierProvider).retryPending());
        });
        if (page) {
            waitUntil([this] { return !page->isBusy(); }, 5000);
            page.reset();
        }
        QCoreApplication::processEvents();
    }

    // The terminal registered, the shop's products stored, the layout chosen and the page open:
    // alone, or as the program shows it, under the window's title bar in a window of `window`.
    void openTill(const QString& layout, int width = 1280, std::optional<QSize> window = std::nullopt) {
        registerTerminal();
        run(db().dao<SiiEmisorConfigDao>().upsert(
            {.orgId = kDteOrgId, .sells = QStringLiteral("products"), .posLayout = layout,
             .updatedAt = QDateTime::currentDateTime()}));
        run(db().dao<ProductsDao>().upsertAll({chargingProductRow(kDteOrgId, "p-pan", "Pan amasado", 150000),
                                               chargingProductRow(kDteOrgId, "p-queso", "Queso mantecoso", 459000)}));
        page = std::make_unique<PosPage>(c);
        if (window) {
            host = std::make_unique<QWidget>();
            auto* column = new QVBoxLayout(host.get());
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(0);
            column->addWidget(new WindowTitleBar(host.get()));
            column->addWidget(page.get(), 1);
            host->resize(*window);
            host->show();
            QApplication::setActiveWindow(host.get());
        } else {
            page->resize(width, 820);
            page->show();
            QApplication::setActiveWindow(page.get());
        }
        ASSERT_TRUE(waitUntil([this] { return page->initStarted(); }));
        // Queued behind the cart's start: once it returns the open sale has been restored, so no
        // read of the start is still out when a short test ends.
        run(page->cart()->settled());
        ASSERT_TRUE(waitUntil([&] {
            return c.read(posLayoutProvider).state().hasValue() &&
                   (layout != QLatin1String("market") || !posIsWide(page->width()) ||
                    page->embeddedCheckout() != nullptr);
        }));
        QApplication::processEvents();
    }

    // The shop's eight kinds, its cards asking for the voucher's reference.
    // 61 products of $10.000 scanned one by one at the till: one line more than a factura holds.
    void scanSixtyOneLines() {
        QList<ProductsCompanion> rows;
        for (int n = 1; n <= 61; ++n) {
            rows << chargingProductRow(kDteOrgId, QStringLiteral("p-%1").arg(n, 3, 10, QLatin1Char('0')),
                                       QStringLiteral("Artículo %1").arg(n), 10000);
        }
        run(db().dao<ProductsDao>().upsertAll(rows));
        for (int n = 1; n <= 61; ++n) {
            input()->setFocus();
            typeInto(input(), QStringLiteral("P-%1").arg(n, 3, 10, QLatin1Char('0')));
            pressEnter(input());
            ASSERT_TRUE(waitUntil([this] { return !page->isBusy(); }));
        }
        ASSERT_TRUE(waitUntil([this] { return page->cart()->state().items.size() == 61; }));
    }

    // A customer a factura can be made out to.
    static CustomerEntity facturaBuyer() {
        CustomerEntity buyer;
        buyer.id = QStringLiteral("cliente-1");
        buyer.rut = QStringLiteral("76123456-0");
        buyer.name = QStringLiteral("Comercial Santa Elena Ltda.");
        buyer.giro = QStringLiteral("Venta al por menor de alimentos");
        return buyer;
    }

    void useEightKinds() {
        QList<PaymentKindsCompanion> rows;
        const struct {
            const char* code;
            const char* label;
            bool reference;
            bool change;
        } kinds[] = {{"cash", "Efectivo", false, true},          {"card_debit", "Tarjeta débito", true, false},
                     {"card_credit", "Tarjeta crédito", true, false}, {"transfer", "Transferencia", false, false},
                     {"check", "Cheque", true, false},           {"credit", "Crédito interno", false, false},
                     {"voucher", "Vale / cupón", false, false},  {"wallet", "Billetera digital", false, false}};
        for (const auto& k : kinds) {
            rows.append({.code = QString::fromUtf8(k.code), .label = QString::fromUtf8(k.label),
                         .requiresReference = k.reference, .requiresChange = k.change, .allowsPartial = true,
                         .isCashEquivalent = k.change});
        }
        run(db().dao<PaymentKindsDao>().replaceAll(rows));
        c.read(paymentKindsProvider).invalidate();
        run(c.read(paymentKindsProvider).loaded());
    }

    // The loopback printer, or another port of this machine.
    void usePrinter(quint16 port = 0) {
        PrinterDevice d;
        d.name = QStringLiteral("Caja");
        d.address = QStringLiteral("127.0.0.1");
        d.port = port ? port : printer.port();
        run(c.read(selectedPrinterDatasourceProvider).save(d));
    }
    // Sells the two products in the cafe layout by keyboard; the print goes wrong, so the sale
    // ends on its ticket preview.
    TicketPreviewHost* sellUntilTheTicketPreview() {
        scanTwoProducts();
        pressEnter(input());
        CheckoutDialogWindow* window = modalCheckout();
        if (!window || !focusIs(window->checkout()->primaryButton())) return nullptr;
        pressKey(Qt::Key_Return);
        return findVisible<TicketPreviewHost>(nullptr, 20000);
    }
    void dropPrinter() { run(c.read(selectedPrinterDatasourceProvider).clear()); }

    QLineEdit* input() { return page->inputBar()->field(); }
    // Pan $1.500 and queso $4.590 by their codes: $6.090.
    void scanTwoProducts() {
        for (const char* code : {"P-PAN", "P-QUESO"}) {
            input()->setFocus();
            typeInto(input(), QString::fromLatin1(code));
            pressEnter(input());
            waitUntil([this] { return !page->isBusy(); });
        }
        ASSERT_EQ(page->cart()->state().totalCents(), 609000);
    }

    static void pressKey(int key, const QString& text = {}) {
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
    // The visible dialog named so, waiting for it.
    static QDialog* dialogNamed(const QString& name, int timeoutMs = 5000) {
        QDialog* found = nullptr;
        waitUntil(
            [&] {
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    if (w->objectName() == name && w->isVisible()) found = qobject_cast<QDialog*>(w);
                }
                return found != nullptr;
            },
            timeoutMs);
        return found;
    }
    CheckoutDialogWindow* modalCheckout() {
        auto* window = findVisible<CheckoutDialogWindow>();
        if (window) QApplication::setActiveWindow(window);
        return window;
    }
    // The modal checkout paid in exact cash: F2 proposes the remaining, Enter charges it.
    void payExactCashInModal(CheckoutDialogWindow* window) {
        // The default entry ends with the focus on "Cobrar" once the kinds have loaded.
        ASSERT_TRUE(focusIs(window->checkout()->primaryButton()));
        pressKey(Qt::Key_F2);
        ASSERT_TRUE(focusIs(window->checkout()->amountField()->lineEdit()));
        pressKey(Qt::Key_Return);
    }
    void triggerMenu(const QString& label) {
        sendKey(input(), Qt::Key_F10);
        QMenu* menu = page->actionsMenu()->menu();
        ASSERT_TRUE(waitUntil([menu] { return menu->isVisible(); }));
        QAction* item = nullptr;
        for (QAction* a : menu->actions()) {
            if (a->text() == label) item = a;
        }
        ASSERT_TRUE(item);
        ASSERT_TRUE(item->isEnabled()) << label.toStdString();
        menu->hide();
        item->trigger();
    }

    QList<LocalSale> completedSales() {
        QList<LocalSale> out;
        for (const LocalSale& s : run(db().select(localSalesTable(), {}))) {
            if (s.status == QLatin1String("completed")) out << s;
        }
        return out;
    }
    SnackBar* snack() { return page->snackBar(); }
    PosFeedbackTone feedbackTone() { return PosFeedbackTone(snack()->property("posFeedbackTone").toInt()); }

    std::shared_ptr<ChargingFolios> folios;
    std::shared_ptr<ChargingPdfOutput> pdf = std::make_shared<ChargingPdfOutput>();
    LoopbackTicketPrinter printer;
    std::unique_ptr<QWidget> host;  // the window with its title bar, when the page is shown in one
    std::unique_ptr<PosPage> page;
};

TEST_F(PosPageChargingTest, GuardsRunInTheirOrderAndEachStopsTheCharge) {
    openTill(QStringLiteral("cafe"));
    usePrinter();
    scanTwoProducts();
    const QString rut = run(db().dao<SiiEmisorConfigDao>().get(kDteOrgId))->rutEmisor;
    const DeviceInfoEntity terminal = *c.read(deviceInfoProvider).device();
    run(db().dao<ParametersDao>().replaceFromRemote(
        {.blindCashCount = true, .commitmentNotifyDaysBefore = 3, .defaultLeaseSize = 100, .requireOpenShift = true}));
    ASSERT_TRUE(waitUntil([&] { return c.read(cashParametersProvider).current().requireOpenShift; }));

    // Each row leaves every later guard failing too: only the first failing one may speak.
    struct GuardCase {
        const char* what;
        bool terminal;
        bool rut;
        bool shiftOpen;
        const char* stoppedBy;  // a dialog's name, or the checkout's error text
    } cases[] = {
        {"no registered terminal", false, true, false, "Dispositivo no registrado."},
        {"no company RUT", true, false, false, "posTaxIdDialog"},
        {"closed shift", true, true, false, "posShiftClosedDialog"},
        {"no folios", true, true, true, "posFolioErrorDialog"},
    };
    for (const GuardCase& k : cases) {
        SCOPED_TRACE(k.what);
        if (k.terminal) {
            run(c.read(deviceInfoProvider).save(terminal));
        } else {
            run(c.read(deviceInfoProvider).clear());
        }
        setIssuer(k.rut ? rut : QString());
        run(db().dao<SiiEmisorConfigDao>().upsert(
            {.orgId = kDteOrgId, .sells = QStringLiteral("products"), .updatedAt = QDateTime::currentDateTime()}));
        if (k.shiftOpen && !c.read(currentCashSessionProvider).current()) {
            run(c.read(cashSessionActionsProvider).open(QString(), 2000000));
            ASSERT_TRUE(waitUntil([&] { return c.read(currentCashSessionProvider).current().has_value(); }));
        }
        folios->answers = {FolioLeaseOutcome::failure(QStringLiteral("No quedan rangos CAF."))};
        folios->calls.clear();

        input()->setFocus();
        pressEnter(input());
        const QString stoppedBy = QString::fromLatin1(k.stoppedBy);
        if (stoppedBy == QLatin1String("posTaxIdDialog")) {
            // Checked before the checkout opens: it does not open.
            QDialog* dialog = dialogNamed(stoppedBy);
            ASSERT_TRUE(dialog);
            auto* question = static_cast<ConfirmDialog*>(dialog);
            EXPECT_EQ(question->messageText(),
                      "Antes de vender necesitas ingresar el RUT de la empresa en Configuración → Compañía.");
            EXPECT_EQ(question->cancelButton()->text(), "Ahora no");
            EXPECT_EQ(question->confirmButton()->text(), "Ir a Compañía");
            question->cancelButton()->click();
            ASSERT_TRUE(waitUntil([&] { return !dialog->isVisible(); }));
            QApplication::processEvents();
            EXPECT_FALSE(findVisible<CheckoutDialogWindow>(nullptr, 300));
            EXPECT_TRUE(folios->calls.isEmpty());
            continue;
        }
        CheckoutDialogWindow* window = modalCheckout();
        ASSERT_TRUE(window);
        payExactCashInModal(window);
        if (stoppedBy.startsWith(QLatin1String("pos"))) {
            QDialog* dialog = dialogNamed(stoppedBy);
            ASSERT_TRUE(dialog) << k.stoppedBy;
            if (auto* folio = qobject_cast<PosFolioErrorDialog*>(dialog)) {
                EXPECT_EQ(folios->calls, QList<int>{39});
                EXPECT_EQ(folio->titleText(), "Sin folios disponibles");
                // Tapping outside cancels the charge.
                folio->reject();
            } else {
                auto* question = static_cast<ConfirmDialog*>(dialog);
                EXPECT_EQ(question->cancelButton()->text(), "Cancelar");
                EXPECT_EQ(question->confirmButton()->text(), "Abrir caja");
                EXPECT_TRUE(folios->calls.isEmpty());
                question->cancelButton()->click();
            }
            ASSERT_TRUE(waitUntil([&] { return !window->checkout()->isCharging(); }));
            EXPECT_EQ(window->checkout()->errorText(), std::nullopt);
        } else {
            ASSERT_TRUE(waitUntil([&] { return window->checkout()->errorText().has_value(); }));
            EXPECT_EQ(*window->checkout()->errorText(), stoppedBy);
            EXPECT_TRUE(folios->calls.isEmpty());
        }
        // Nothing recorded and the checkout still open, its payment kept.
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(completedSales().isEmpty());
        EXPECT_FALSE(c.read(checkoutProvider).state().obtainingFolios);
        EXPECT_EQ(c.read(checkoutProvider).state().appliedCents(), 609000);
        // Closing it drops the payment entered. (With a shift required and none open the
        // checkout shows "Abrir caja para cobrar" in place of the focused charge button.)
        QApplication::setActiveWindow(window);
        sendKey(window->checkout(), Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return !page->charging()->isCheckoutOpen(); }));
        EXPECT_TRUE(c.read(checkoutProvider).state().committed.isEmpty());
    }
    EXPECT_EQ(printer.tickets.size(), 0);
}

TEST_F(PosPageChargingTest, ChargeAnywayWithoutFoliosRecordsTheSaleWithItsDocumentPending) {
    openTill(QStringLiteral("cafe"));
    usePrinter();
    scanTwoProducts();
    folios->answers = {FolioLeaseOutcome::failure(QStringLiteral("Servidor no disponible."), true),
                       FolioLeaseOutcome::failure(QStringLiteral("No quedan rangos CAF para este terminal."))};

    input()->setFocus();
    pressEnter(input());
    CheckoutDialogWindow* window = modalCheckout();
    ASSERT_TRUE(window);
    payExactCashInModal(window);

    // Offline first; "Reintentar" asks again and the server answers it has no folios.
    auto* offline = qobject_cast<PosFolioErrorDialog*>(dialogNamed("posFolioErrorDialog"));
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->titleText(), "Sin conexión para obtener folios");
    EXPECT_EQ(offline->iconName(), "wifi_off");
    EXPECT_EQ(offline->messageText(),
              "El terminal no pudo comunicarse con el servidor para obtener un folio de boleta afecta.\n\n"
              "Servidor no disponible.\n\n"
              "Si cobras igual, la venta se registra pero el documento tributario queda pendiente de emisión.");
    QStringList buttons;
    for (QPushButton* b : {offline->cancelButton(), offline->chargeAnywayButton(), offline->retryButton()}) {
        buttons << b->text();
    }
    EXPECT_EQ(buttons, (QStringList{"Cancelar", "Cobrar igual", "Reintentar"}));
    EXPECT_TRUE(offline->retryButton()->isDefault());
    saveThemedScreenshots(offline, QStringLiteral("pos_folio_offline"));
    offline->retryButton()->click();

    auto* none = qobject_cast<PosFolioErrorDialog*>(dialogNamed("posFolioErrorDialog"));
    ASSERT_TRUE(none);
    ASSERT_NE(none, offline);
    EXPECT_EQ(folios->calls, (QList<int>{39, 39}));
    EXPECT_EQ(none->titleText(), "Sin folios disponibles");
    EXPECT_TRUE(none->messageText().startsWith("No se pudo obtener un folio para boleta afecta.\n\nNo quedan rangos"));
    saveThemedScreenshots(none, QStringLiteral("pos_folio_none"));
    // The window deletes itself once the sale is recorded.
    const QPointer<CheckoutDialogWindow> shown(window);
    none->chargeAnywayButton()->click();

    // Recorded and printed; its boleta waits for a folio, and the amber bar says so.
    ASSERT_TRUE(waitUntil([&] { return !shown || !shown->isVisible(); }, 20000));
    ASSERT_TRUE(waitUntil([&] { return snack()->isVisible(); }, 10000));
    EXPECT_EQ(feedbackTone(), PosFeedbackTone::warning);
    EXPECT_EQ(snack()->message(), "Venta registrada. El documento tributario quedó pendiente de emisión.");
    EXPECT_EQ(snack()->actionButton(), nullptr);
    saveThemedScreenshots(page.get(), QStringLiteral("pos_after_sale_pending"));
    const QList<LocalSale> sold = completedSales();
    ASSERT_EQ(sold.size(), 1);
    EXPECT_EQ(run(db().dao<SiiDteLocalDao>().get(sold[0].id))->status, "pending");
    EXPECT_EQ(printer.tickets.size(), 1);
    EXPECT_TRUE(page->cart()->state().isEmpty());
    EXPECT_TRUE(input()->text().isEmpty());
    EXPECT_TRUE(c.read(checkoutProvider).state().committed.isEmpty());
}

// A factura the signer would refuse says why at the document choice, in the rule's words, as soon as
// it is chosen: no payment can be entered, "Cobrar" stays disabled, and no folio is leased or taken.
// Sixty-one lines are more than a factura carries (the checkout says what to do instead); an issuer
// without its activity code is refused as the signer refuses it.
TEST_F(PosPageChargingTest, AFacturaTheSignerWouldRefuseSaysWhyBeforeAnyPaymentOrFolio) {
    openTill(QStringLiteral("cafe"));
    usePrinter();
    useEightKinds();
    scanSixtyOneLines();
    if (HasFatalFailure()) return;
    const CustomerEntity buyer = facturaBuyer();
    CheckoutNotifier& checkout = c.read(checkoutProvider);
    checkout.setCustomer(buyer);
    checkout.setDocType(SaleDocType::factura);

    const auto nothingTaken = [this] {
        EXPECT_TRUE(folios->calls.isEmpty());
        EXPECT_TRUE(run(db().select(siiFolioLeasesTable(), {})).isEmpty());
        EXPECT_TRUE(run(db().select(manualInvoicesLocalTable(), {})).isEmpty());
        EXPECT_TRUE(run(db().select(siiDteLocalTable(), {})).isEmpty());
        EXPECT_TRUE(completedSales().isEmpty());
    };
    // Shown at the document choice; cash by its key and "Cobrar" by Enter take nothing.
    const auto refusedBeforePayment = [&](CheckoutDialogWindow* window, const QString& reason) {
        CheckoutDialog* view = window->checkout();
        ASSERT_TRUE(waitUntil([&] { return view->documentLimit() == reason; }));
        EXPECT_TRUE(view->documentLimitLabel()->isVisible());
        EXPECT_EQ(view->documentLimitLabel()->text(), reason);
        EXPECT_FALSE(view->primaryButton()->isEnabled());
        EXPECT_TRUE(view->kindGrid()->isDisabled());
        QApplication::setActiveWindow(window);
        ASSERT_FALSE(view->kindGrid()->chips().isEmpty());
        windowClick(view->kindGrid()->chips().first());
        sendKey(window->checkout(), Qt::Key_F2);
        sendKey(window->checkout(), Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_FALSE(c.read(checkoutProvider).state().selectedKind.has_value());
        EXPECT_TRUE(c.read(checkoutProvider).state().committed.isEmpty());
        EXPECT_TRUE(window->isVisible());
    };
    input()->setFocus();
    pressEnter(input());
    CheckoutDialogWindow* window = modalCheckout();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->checkout()->docSelector()->currentText(), "Factura afecta");
    refusedBeforePayment(window, QStringLiteral("La factura tendría 61 líneas y un documento tributario admite hasta "
                                                "60. Emite una boleta, o cobra en dos ventas de hasta 60 líneas cada una."));
    saveThemedScreenshots(window, QStringLiteral("checkout_factura_too_many_lines"));
    nothingTaken();
    pressKey(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !page->charging()->isCheckoutOpen(); }));

    // Two lines, and an issuer whose activity code went missing: the rule's own words.
    run(page->cart()->voidSale());
    QApplication::setActiveWindow(page.get());
    scanTwoProducts();
    run(db().dao<SiiEmisorConfigDao>().upsert(
        {.orgId = kDteOrgId, .actecoCode = QString(), .updatedAt = QDateTime::currentDateTime()}));
    checkout.setCustomer(buyer);
    checkout.setDocType(SaleDocType::factura);
    input()->setFocus();
    pressEnter(input());
    window = modalCheckout();
    ASSERT_TRUE(window);
    refusedBeforePayment(window, QStringLiteral("Falta el código de actividad económica (acteco) del emisor: sin él no "
                                                "se puede emitir este documento."));
    nothingTaken();
}

// In the market layout the cashier has 61 lines and chooses the factura with F8: the reason shows at
// once under the document, the payment keys and "Cobrar" do nothing. One line taken off the cart
// with Supr and the reason goes; cash by F2 and Enter then charge the factura.
TEST_F(PosPageChargingTest, AFacturaOfTooManyLinesTakesNoPaymentUntilALineGoes) {
    openTill(QStringLiteral("market"), 1280, QSize(1366, 768));
    usePrinter();
    ASSERT_TRUE(run(c.read(folioOrchestratorProvider).ensureFoliosFor(33)).ok);
    folios->calls.clear();
    CheckoutDialog* panel = page->embeddedCheckout();
    ASSERT_TRUE(panel);
    scanSixtyOneLines();
    if (HasFatalFailure()) return;
    const CustomerEntity buyer = facturaBuyer();
    c.read(checkoutProvider).setCustomer(buyer);
    EXPECT_FALSE(panel->documentLimit()) << "a boleta carries 61 lines";

    // F8 twice: boleta manual, then factura afecta.
    input()->setFocus();
    pressKey(Qt::Key_F8);
    pressKey(Qt::Key_F8);
    ASSERT_TRUE(waitUntil([&] { return c.read(checkoutProvider).state().docType == SaleDocType::factura; }));
    const QString tooMany = QStringLiteral("La factura tendría 61 líneas y un documento tributario admite hasta 60. "
                                           "Emite una boleta, o cobra en dos ventas de hasta 60 líneas cada una.");
    ASSERT_TRUE(waitUntil([&] { return panel->documentLimitLabel()->isVisible(); }));
    EXPECT_EQ(panel->documentLimitLabel()->text(), tooMany);
    EXPECT_FALSE(panel->primaryButton()->isEnabled());
    saveThemedScreenshots(host.get(), QStringLiteral("pos_market_factura_too_many_lines"));
    // Cash, a card by its key, and Enter on the empty input: nothing is taken or charged.
    for (int key : {Qt::Key_F2, Qt::Key_F3, Qt::Key_Return}) {
        input()->setFocus();
        pressKey(key);
        QApplication::processEvents();
    }
    waitUntil([] { return false; }, 300);
    EXPECT_FALSE(c.read(checkoutProvider).state().selectedKind.has_value());
    EXPECT_TRUE(c.read(checkoutProvider).state().committed.isEmpty());
    EXPECT_TRUE(folios->calls.isEmpty());
    EXPECT_TRUE(completedSales().isEmpty());

    // The last line off the cart: 60 lines fit, the reason goes and cash charges the factura.
    input()->setFocus();
    pressKey(Qt::Key_Delete);
    ASSERT_TRUE(waitUntil([this] { return page->cart()->state().items.size() == 60 && !page->isBusy(); }));
    ASSERT_TRUE(waitUntil([&] { return !panel->documentLimitLabel()->isVisible(); }));
    EXPECT_FALSE(panel->documentLimit());
    EXPECT_TRUE(panel->primaryButton()->isEnabled());
    input()->setFocus();
    pressKey(Qt::Key_F2);
    ASSERT_TRUE(focusIs(panel->amountField()->lineEdit()));
    pressKey(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return completedSales().size() == 1; }, 20000));
    // Its 60 lines are signed and drawn on the ticket before the till empties: under the
    // sanitizers, on two cores shared with other work, that alone has taken over 20 s.
    ASSERT_TRUE(waitUntil([&] { return page->cart()->state().isEmpty() && !panel->isBusy(); }, 40000));
    EXPECT_EQ(completedSales()[0].totalCents, 60 * 10000);
    const QList<ManualInvoicesLocalData> facturas = run(db().select(manualInvoicesLocalTable(), {}));
    ASSERT_EQ(facturas.size(), 1);
    EXPECT_EQ(facturas[0].dteCode, 33);
    EXPECT_EQ(folios->calls, QList<int>{33});
}

// A theme switch while the till is open: the embedded checkout's total takes the new theme's
// text colour at once, both ways.
TEST_F(PosPageChargingTest, AThemeSwitchRecoloursTheOpenTillsTotal) {
    openTill(QStringLiteral("market"));
    scanTwoProducts();
    auto totalLabel = [&]() -> QLabel* {
        for (QLabel* l : page->findChildren<QLabel*>()) {
            if (l->accessibleName().startsWith(QStringLiteral("Total $"))) return l;
        }
        return nullptr;
    };
    ASSERT_NE(totalLabel(), nullptr);
    auto& app = *static_cast<QApplication*>(QCoreApplication::instance());
    for (const AppTheme& theme : {AppTheme::dark(), AppTheme::light(), AppTheme::dark()}) {
        SCOPED_TRACE(theme.isDark ? "dark" : "light");
        applyTheme(app, theme);
        QCoreApplication::processEvents();
        EXPECT_TRUE(totalLabel()->styleSheet().contains(cssColor(theme.scheme.onSurface)))
            << totalLabel()->styleSheet().toStdString();
    }
    applyTheme(app, AppTheme::light());
    QCoreApplication::processEvents();
}

// In a 1280x768 window the field a chosen kind asks for is in sight at once, label and all: the
// card's "Referencia", and in a split the cash received under the card already applied.
TEST_F(PosPageChargingTest, TheFieldAChosenKindAsksForIsInSightAt1280x768) {
    openTill(QStringLiteral("market"));
    page->resize(1280, 768);
    useEightKinds();
    scanTwoProducts();
    CheckoutDialog* panel = page->embeddedCheckout();
    ASSERT_TRUE(panel);
    // Once what the choice showed has settled (a moment, no scrolling by hand).
    auto inSight = [](QWidget* w) {
        return waitUntil([w] { return w->isVisible() && w->visibleRegion().boundingRect() == w->rect(); }, 1000);
    };

    input()->setFocus();
    pressKey(Qt::Key_F3);
    ASSERT_TRUE(focusIs(panel->referenceEdit()));
    EXPECT_TRUE(inSight(panel->referenceEdit()->parentWidget())) << "Referencia";

    // Part by card, the rest in cash.
    ASSERT_TRUE(panel->appliedRow()->partialButton()->isVisible());
    panel->appliedRow()->partialButton()->click();
    ASSERT_TRUE(focusIs(panel->amountField()->lineEdit()));
    typeInto(panel->amountField()->lineEdit(), QStringLiteral("4090"));
    typeInto(panel->referenceEdit(), QStringLiteral("884512"));
    panel->referenceEdit()->setFocus();
    pressKey(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return c.read(checkoutProvider).state().committed.size() == 1; }));
    pressKey(Qt::Key_F2);
    ASSERT_TRUE(focusIs(panel->amountField()->lineEdit()));
    EXPECT_EQ(panel->amountField()->label(), QStringLiteral("Efectivo recibido"));
    EXPECT_TRUE(inSight(panel->amountField())) << "Efectivo recibido";
    saveThemedScreenshots(page.get(), QStringLiteral("pos_market_split_cash"));
}

// At 1366x768 in the market layout, what a kind asks for stays in sight while it is used: the cash
// received and its quick amounts while the change appears under the panel as the cashier types,
// and a partial card's amount together with its "Referencia".
TEST_F(PosPageChargingTest, ThePaymentFieldsStayInSightWhileTheCashierTypesAt1366x768) {
    openTill(QStringLiteral("market"));
    page->resize(1366, 768);
    useEightKinds();
    scanTwoProducts();
    CheckoutDialog* panel = page->embeddedCheckout();
    ASSERT_TRUE(panel);
    auto whole = [](QWidget* w) { return w->isVisible() && w->visibleRegion().boundingRect() == w->rect(); };
    auto inSight = [&](QWidget* w) { return waitUntil([&] { return whole(w); }, 1000); };

    input()->setFocus();
    pressKey(Qt::Key_F2);
    ASSERT_TRUE(focusIs(panel->amountField()->lineEdit()));
    EXPECT_TRUE(inSight(panel->amountField())) << "Efectivo recibido";
    EXPECT_TRUE(inSight(panel->denominations())) << "the quick amounts";
    // Key by key, as the change comes and grows under the panel.
    for (const QChar digit : QStringLiteral("10000")) {
        pressKey(0, QString(digit));
        QApplication::processEvents();
    }
    ASSERT_TRUE(panel->changeBox()->isVisible());
    EXPECT_EQ(panel->changeBox()->amountText(), "$3.910");
    EXPECT_TRUE(inSight(panel->amountField())) << "Efectivo recibido with the change shown";
    EXPECT_TRUE(inSight(panel->denominations())) << "the quick amounts with the change shown";
    saveThemedScreenshots(page.get(), QStringLiteral("pos_market_cash_change_1366"));

    // A card for part of it: the amount to apply and its reference, one under the other.
    input()->setFocus();
    pressKey(Qt::Key_Escape);
    ASSERT_FALSE(c.read(checkoutProvider).state().selectedKind);
    pressKey(Qt::Key_F3);
    ASSERT_TRUE(focusIs(panel->referenceEdit()));
    ASSERT_TRUE(panel->appliedRow()->partialButton()->isVisible());
    mouseClickAt(panel->appliedRow()->partialButton(), panel->appliedRow()->partialButton()->rect().center());
    ASSERT_TRUE(focusIs(panel->amountField()->lineEdit()));
    EXPECT_TRUE(inSight(panel->amountField())) << "Monto a aplicar";
    EXPECT_TRUE(inSight(panel->referenceEdit()->parentWidget())) << "Referencia";
    typeToFocus(QStringLiteral("4090"));
    EXPECT_TRUE(inSight(panel->referenceEdit()->parentWidget())) << "Referencia while the amount is typed";
    saveThemedScreenshots(page.get(), QStringLiteral("pos_market_partial_card_1366"));

    // After that partial card payment, another card for the rest: its "Referencia" at once.
    typeInto(panel->referenceEdit(), QStringLiteral("884512"));
    panel->referenceEdit()->setFocus();
    pressKey(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return c.read(checkoutProvider).state().committed.size() == 1; }));
    ASSERT_TRUE(focusIs(panel->primaryButton()));
    pressKey(Qt::Key_F4);
    ASSERT_TRUE(focusIs(panel->referenceEdit()));
    EXPECT_TRUE(inSight(panel->referenceEdit()->parentWidget())) << "Referencia after a partial card payment";
    saveThemedScreenshots(page.get(), QStringLiteral("pos_market_card_after_partial_1366"));
}

// A key as the keyboard sends it: to the window that has the focus, which hands it to its focus
// widget (shortcuts, event filters and the focus rules on the way).
void chargingKey(int key, const QString& text = {}) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus) << "no widget has the focus";
    windowKey(focus, key, Qt::NoModifier, text);
}
void chargingType(const QString& text) {
    for (const QChar ch : text) chargingKey(0, QString(ch));
}

// However a payment is entered (F2 and typing, a quick amount, a click into the field, a card and
// then cash), the field being filled, its quick amounts and the change stay whole inside the
// window: at 1366x768 under the window's title bar (the panel embedded in the market layout), and
// at the smallest window the program allows (the checkout over the whole narrow page). With part of
// the total paid by card, the button and the hint say that Cobrar takes the rest, in cash.
TEST_F(PosPageChargingTest, WhateverWayAPaymentIsEnteredItsFieldQuickAmountsAndChangeStayInSight) {
    for (const QSize window : {QSize(1366, 768), QSize(360, 480)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(window.width()).arg(window.height()).toStdString());
        openTill(QStringLiteral("market"), 1280, window);
        useEightKinds();
        scanTwoProducts();
        const bool embedded = page->embeddedCheckout() != nullptr;
        EXPECT_EQ(embedded, window.width() > 700);
        const QString shot = QStringLiteral("pos_payment_in_sight_%1x%2_").arg(window.width()).arg(window.height());

        // The checkout as the cashier reaches it: the panel beside the cart, or Enter on the empty
        // input for the checkout over the page.
        auto checkout = [&]() -> CheckoutDialog* {
            if (embedded) return page->embeddedCheckout();
            CheckoutDialogWindow* modal = modalCheckout();
            return modal ? modal->checkout() : nullptr;
        };
        auto open = [&]() -> CheckoutDialog* {
            input()->setFocus();
            if (!embedded) {
                chargingKey(Qt::Key_Return);
                CheckoutDialogWindow* modal = modalCheckout();
                if (!modal || !focusIs(modal->checkout()->primaryButton())) return nullptr;
            }
            return checkout();
        };
        auto close = [&] {
            chargingKey(Qt::Key_Escape);
            if (!embedded) { EXPECT_TRUE(waitUntil([&] { return !page->charging()->isCheckoutOpen(); })); }
            QApplication::setActiveWindow(host.get());
            ASSERT_FALSE(c.read(checkoutProvider).state().selectedKind);
        };
        auto whole = [](QWidget* w) { return waitUntil([w] { return shownWhole(w); }, 1500); };
        // A person reads the screen before the next step: nothing the view does right after a
        // choice may be what keeps the fields in sight.
        auto moment = [] { waitUntil([] { return false; }, 1300); };
        auto pickBill = [](CheckoutDialog* panel, const QString& label) {
            for (QPushButton* chip : panel->denominations()->chips()) {
                if (chip->text() == label) {
                    windowClick(chip);
                    return true;
                }
            }
            return false;
        };
        auto expectPaymentInSight = [&](CheckoutDialog* panel, const char* how) {
            SCOPED_TRACE(how);
            ASSERT_TRUE(panel->amountField()->isVisible());
            EXPECT_TRUE(whole(panel->amountField())) << "the field being filled";
            EXPECT_TRUE(whole(panel->denominations())) << "its quick amounts";
            if (panel->pendingChangeCents() > 0) { EXPECT_TRUE(whole(panel->changeBox())) << "the change"; }
        };

        // F2, then the amount typed over the proposed one.
        CheckoutDialog* panel = open();
        ASSERT_TRUE(panel);
        chargingKey(Qt::Key_F2);
        ASSERT_TRUE(focusIs(panel->amountField()->lineEdit()));
        moment();
        chargingType(QStringLiteral("10000"));
        ASSERT_EQ(panel->changeBox()->amountText(), "$3.910");
        expectPaymentInSight(panel, "F2 and typing");
        saveThemedScreenshots(panel->window(), shot + QStringLiteral("typed"));
        close();

        // F2, then a quick amount picked with the pointer.
        panel = open();
        ASSERT_TRUE(panel);
        chargingKey(Qt::Key_F2);
        ASSERT_TRUE(focusIs(panel->amountField()->lineEdit()));
        moment();
        ASSERT_TRUE(pickBill(panel, QStringLiteral("$10.000")));
        ASSERT_EQ(panel->amountField()->text(), "10.000");
        expectPaymentInSight(panel, "a quick amount");
        saveThemedScreenshots(panel->window(), shot + QStringLiteral("quick_amount"));
        close();

        // The cash chip and a click into the field, then typing.
        panel = open();
        ASSERT_TRUE(panel);
        CheckoutKindChip* cashChip = nullptr;
        for (CheckoutKindChip* chip : panel->kindGrid()->chips()) {
            if (chip->kind().code == "cash") cashChip = chip;
        }
        ASSERT_TRUE(cashChip);
        windowClick(cashChip);
        ASSERT_TRUE(waitUntil([&] { return panel->amountField()->isVisible(); }));
        moment();
        windowClick(panel->amountField()->lineEdit());
        ASSERT_TRUE(focusIs(panel->amountField()->lineEdit()));
        windowKey(panel->amountField()->lineEdit(), Qt::Key_A, Qt::ControlModifier);
        chargingType(QStringLiteral("20000"));
        ASSERT_EQ(panel->changeBox()->amountText(), "$13.910");
        expectPaymentInSight(panel, "a click into the field");
        close();

        // Part by transfer, the rest in cash: the button and the hint say what Cobrar takes.
        panel = open();
        ASSERT_TRUE(panel);
        chargingKey(Qt::Key_F5);
        ASSERT_TRUE(waitUntil([&] { return panel->appliedRow()->isVisible(); }));
        windowClick(panel->appliedRow()->partialButton());
        ASSERT_TRUE(focusIs(panel->amountField()->lineEdit()));
        chargingType(QStringLiteral("5000"));
        chargingKey(Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return c.read(checkoutProvider).state().committed.size() == 1; }));
        ASSERT_TRUE(focusIs(panel->primaryButton()));
        EXPECT_EQ(panel->primaryButton()->text(), QStringLiteral("Cobrar $1.090"));
        EXPECT_TRUE(panel->noKindHint()->isVisible());
        EXPECT_EQ(panel->noKindHint()->text(),
                  QStringLiteral("Sin elegir medio, Cobrar recibe el restante ($1.090) en efectivo exacto"));
        saveThemedScreenshots(panel->window(), shot + QStringLiteral("part_paid"));
        chargingKey(Qt::Key_F2);
        ASSERT_TRUE(focusIs(panel->amountField()->lineEdit()));
        moment();
        ASSERT_TRUE(pickBill(panel, QStringLiteral("$2.000")));
        ASSERT_EQ(panel->changeBox()->amountText(), "$910");
        expectPaymentInSight(panel, "a card then cash");
        saveThemedScreenshots(panel->window(), shot + QStringLiteral("card_then_cash"));
        close();

        run(page->cart()->voidSale());
        page.reset();
        host.reset();
        QCoreApplication::processEvents();
    }
}

// At 1366x768 a line whose tag names a long promotion keeps its price, total and remove button
// whole inside the cart: the tag is cut with an ellipsis, the figures are not.
TEST_F(PosPageChargingTest, ALineNamingItsPromotionKeepsItsTotalInsideTheCart) {
    auto promotions = std::make_shared<PosScriptedPromotions>(c);
    pricing::PromotionEntity anniversary = posPercentOff(QStringLiteral("aniversario"), 5);
    anniversary.name =
        QStringLiteral("Aniversario de la sucursal: 5% en toda la compra para clientes frecuentes de fin de mes");
    promotions->promotions = {anniversary};
    c.overrideWithValue(promotionRepositoryProvider, std::static_pointer_cast<PromotionRepository>(promotions));
    openTill(QStringLiteral("market"), 1280, QSize(1366, 768));
    for (const char* code : {"P-PAN", "P-QUESO"}) {
        input()->setFocus();
        typeInto(input(), QString::fromLatin1(code));
        pressEnter(input());
        waitUntil([this] { return !page->isBusy(); });
    }
    ASSERT_TRUE(waitUntil([&] { return page->cart()->state().totalCents() < 609000; })) << "the promotion applies";
    PosCartPanel* cart = page->cartPanel();
    ASSERT_TRUE(cart->isTableMode());
    ASSERT_EQ(cart->rows().size(), 2);
    auto whole = [](QWidget* w) { return w && w->isVisible() && w->visibleRegion().boundingRect() == w->rect(); };
    auto insideCart = [&](QWidget* w) {
        const QRect inCart(w->mapTo(cart, QPoint(0, 0)), w->size());
        return cart->rect().contains(inCart);
    };
    for (CartItemRow* row : cart->rows()) {
        SCOPED_TRACE(row->nameText().toStdString());
        EXPECT_TRUE(row->subtitleText().endsWith(anniversary.name)) << row->subtitleText().toStdString();
        for (auto* label : row->findChildren<QLabel*>()) {
            if (label->objectName() != QLatin1String("cartRowAmount") && label->objectName() != QLatin1String("cartRowPrice")) {
                continue;
            }
            SCOPED_TRACE(label->objectName().toStdString());
            EXPECT_TRUE(waitUntil([&] { return whole(label); }, 1000)) << "cut: " << label->text().toStdString();
            EXPECT_TRUE(insideCart(label));
            EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()))
                << "its last digits are cut: " << label->text().toStdString();
        }
    }
    QAbstractButton* remove = cart->rows().last()->removeButton();
    ASSERT_TRUE(remove) << "the marked line offers its remove button";
    EXPECT_TRUE(waitUntil([&] { return whole(remove); }, 1000));
    EXPECT_TRUE(insideCart(remove));
    saveThemedScreenshots(host.get(), QStringLiteral("pos_market_promotion_line_1366"));
}

// A quick amount picked with the pointer leaves the keyboard in the payment, as typing the amount
// does: a digit goes on into the amount (not into "Buscar o escanear") and Enter charges. However
// cash was chosen: F2, or its chip with the pointer.
TEST_F(PosPageChargingTest, AQuickAmountKeepsTheKeyboardInThePaymentAndEnterCharges) {
    openTill(QStringLiteral("market"), 1280, QSize(1366, 768));
    ASSERT_TRUE(run(c.read(folioOrchestratorProvider).ensureFoliosFor(39)).ok);
    usePrinter();
    CheckoutDialog* panel = page->embeddedCheckout();
    ASSERT_TRUE(panel);
    auto pickBill = [&](const QString& label) {
        for (QPushButton* chip : panel->denominations()->chips()) {
            if (chip->text() == label) {
                windowClick(chip);
                return true;
            }
        }
        return false;
    };
    const struct {
        const char* how;
        bool byChip;
        const char* bill;
        const char* field;
        const char* change;
    } cases[] = {
        {"F2", false, "$10.000", "10.000", "$3.910"},
        {"the cash chip", true, "$20.000", "20.000", "$13.910"},
    };
    int sold = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.how);
        QApplication::setActiveWindow(host.get());
        scanTwoProducts();
        if (k.byChip) {
            CheckoutKindChip* cash = nullptr;
            for (CheckoutKindChip* chip : panel->kindGrid()->chips()) {
                if (chip->kind().code == "cash") cash = chip;
            }
            ASSERT_TRUE(cash);
            windowClick(cash);
            ASSERT_TRUE(waitUntil([&] { return panel->amountField()->isVisible(); }));
        } else {
            input()->setFocus();
            chargingKey(Qt::Key_F2);
            ASSERT_TRUE(focusIs(panel->amountField()->lineEdit()));
        }

        // A digit after the quick amount goes on into the amount.
        ASSERT_TRUE(pickBill(QString::fromUtf8(k.bill)));
        chargingType(QStringLiteral("0"));
        EXPECT_TRUE(input()->text().isEmpty()) << "the digit went into the search: " << input()->text().toStdString();
        EXPECT_TRUE(focusIs(panel->amountField()->lineEdit())) << "the keyboard left the payment";

        // Enter after the quick amount charges, as after typing it.
        ASSERT_TRUE(pickBill(QString::fromUtf8(k.bill)));
        ASSERT_EQ(panel->amountField()->text(), QString::fromUtf8(k.field));
        chargingKey(Qt::Key_Return);
        auto* sheet = findVisible<SaleCompletedSheet>(nullptr, 20000);
        ASSERT_TRUE(sheet) << "Enter after the quick amount charged nothing";
        EXPECT_EQ(sheet->changeText(), QString::fromUtf8(k.change));
        QApplication::setActiveWindow(sheet);
        ASSERT_TRUE(focusIs(sheet->doneButton()));
        pressKey(Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }));
        ASSERT_TRUE(waitUntil([&] { return int(completedSales().size()) == sold + 1; }));
        ++sold;
        input()->clear();
    }
}

// The cart is priced at 17:30 under a promotion of 17:00 to 17:59; the cashier presses Cobrar at
// 18:00:30. Nothing is stored; the cart on screen takes the price without the promotion at once,
// the checkout says what changed, keeps the cash already taken and shows what is left to pay, and
// the next Cobrar takes that rest and charges the new total.
TEST_F(PosPageChargingTest, AChargeAcrossTheEndOfAPromotionsWindowTakesTheNewPricesThenChargesThem) {
    auto clock = std::make_shared<QDateTime>(QDate(2026, 3, 13).startOfDay().addSecs(17 * 3600 + 30 * 60));
    c.overrideWithValue(posClockProvider, std::make_shared<PosClock>([clock] { return *clock; }));
    useHappyHour(c);

    openTill(QStringLiteral("market"), 1280, QSize(1366, 768));
    ASSERT_TRUE(run(c.read(folioOrchestratorProvider).ensureFoliosFor(39)).ok);
    usePrinter();
    CheckoutDialog* panel = page->embeddedCheckout();
    ASSERT_TRUE(panel);
    for (const char* code : {"P-PAN", "P-QUESO"}) {
        input()->setFocus();
        chargingType(QString::fromLatin1(code));
        chargingKey(Qt::Key_Return);
        waitUntil([this] { return !page->isBusy(); });
    }
    ASSERT_TRUE(waitUntil([&] { return page->cart()->state().totalCents() == 548100; }));
    input()->setFocus();
    chargingKey(Qt::Key_Return);
    ASSERT_TRUE(focusIs(panel->primaryButton()));
    EXPECT_EQ(panel->primaryButton()->text(), QStringLiteral("Cobrar $5.481"));

    // Past the window's end, Cobrar: the cash is the old total, and nothing is stored.
    *clock = clock->addSecs(30 * 60 + 30);
    chargingKey(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return panel->errorText().has_value(); }, 20000));
    EXPECT_EQ(*panel->errorText(),
              QStringLiteral("El total cambió de $5.481 a $6.090: ya no aplica la promoción «Hora feliz». La venta no se "
                             "registró. Los pagos tomados se mantienen; falta cobrar $609."));
    EXPECT_TRUE(completedSales().isEmpty());
    EXPECT_EQ(page->cart()->state().totalCents(), 609000);
    EXPECT_TRUE(page->cart()->state().promotions.applied.isEmpty());
    ASSERT_EQ(c.read(checkoutProvider).state().committed.size(), 1);
    EXPECT_EQ(c.read(checkoutProvider).state().committed[0].amountCents, 548100);
    EXPECT_EQ(panel->totalPlate()->totalText(), QStringLiteral("$6.090"));
    EXPECT_EQ(panel->totalPlate()->remainingCaption(), QStringLiteral("Restante"));
    EXPECT_EQ(panel->totalPlate()->remainingText(), QStringLiteral("$609"));
    EXPECT_EQ(panel->primaryButton()->text(), QStringLiteral("Cobrar $609"));
    // The open sale as written holds the new prices.
    ASSERT_TRUE(page->cart()->state().activeSaleId);
    const std::optional<LocalSale> open = run(db().dao<LocalSalesDao>().getById(*page->cart()->state().activeSaleId));
    ASSERT_TRUE(open);
    EXPECT_EQ(open->status, "active");
    EXPECT_EQ(open->totalCents, 609000);
    saveThemedScreenshots(host.get(), QStringLiteral("pos_charge_repriced"));

    // The next Cobrar takes the rest in cash and charges the new total.
    ASSERT_TRUE(focusIs(panel->primaryButton()));
    chargingKey(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return completedSales().size() == 1; }, 20000));
    // The charge ends (document, receipt, the cart emptied) before the test does.
    ASSERT_TRUE(waitUntil([&] { return snack()->isVisible(); }, 10000));
    EXPECT_EQ(snack()->message(), "Venta registrada correctamente.");
    EXPECT_TRUE(page->cart()->state().isEmpty());
    const LocalSale sold = completedSales().first();
    EXPECT_EQ(sold.totalCents, 609000);
    QList<qint64> paid;
    for (const LocalPayment& p : run(db().dao<LocalPaymentsDao>().getBySale(sold.id))) paid << p.amountCents;
    std::sort(paid.begin(), paid.end());
    EXPECT_EQ(paid, (QList<qint64>{60900, 548100}));
}

TEST_F(PosPageChargingTest, MarketCashSaleByKeyboardAloneThenAnExactOne) {
    openTill(QStringLiteral("market"));
    ASSERT_TRUE(run(c.read(folioOrchestratorProvider).ensureFoliosFor(39)).ok);
    usePrinter();
    CheckoutDialog* panel = page->embeddedCheckout();
    ASSERT_TRUE(panel);

    // With an empty cart the keys open nothing.
    input()->setFocus();
    pressKey(Qt::Key_F2);
    pressKey(Qt::Key_F3);
    QApplication::processEvents();
    EXPECT_FALSE(c.read(checkoutProvider).state().selectedKind);
    EXPECT_TRUE(focusIs(input()));

    scanTwoProducts();
    saveThemedScreenshots(page.get(), QStringLiteral("pos_market_checkout"));
    // F2 on the page: cash in the panel, its amount selected for typing.
    pressKey(Qt::Key_F2);
    ASSERT_TRUE(focusIs(panel->amountField()->lineEdit()));
    EXPECT_EQ(c.read(checkoutProvider).state().selectedKind->code, "cash");
    typeToFocus("10000");
    EXPECT_EQ(panel->changeBox()->amountText(), "$3.910");
    pressKey(Qt::Key_Return);

    auto* sheet = findVisible<SaleCompletedSheet>(nullptr, 20000);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->changeText(), "$3.910");
    EXPECT_TRUE(sheet->notes().isEmpty()) << sheet->notes().join('|').toStdString();
    saveThemedScreenshots(sheet, QStringLiteral("pos_sale_completed"));
    QApplication::setActiveWindow(sheet);
    ASSERT_TRUE(focusIs(sheet->doneButton()));
    pressKey(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }));
    QApplication::setActiveWindow(page.get());
    EXPECT_TRUE(focusIs(input()));
    ASSERT_EQ(completedSales().size(), 1);
    ASSERT_TRUE(waitUntil([&] { return printer.tickets.size() == 1; }));
    EXPECT_TRUE(printer.text(0).contains("Pan amasado", Qt::CaseInsensitive)) << printer.text(0).toStdString();

    // Esc in the market layout releases the panel: the kind is dropped, the input cleared.
    typeInto(input(), "P-PAN");
    pressEnter(input());
    waitUntil([this] { return !page->isBusy(); });
    typeInto(input(), "12");
    pressKey(Qt::Key_F3);
    ASSERT_TRUE(waitUntil([&] { return c.read(checkoutProvider).state().selectedKind.has_value(); }));
    EXPECT_EQ(c.read(checkoutProvider).state().selectedKind->code, "card_debit");
    input()->setFocus();
    pressKey(Qt::Key_Escape);
    EXPECT_FALSE(c.read(checkoutProvider).state().selectedKind);
    EXPECT_TRUE(input()->text().isEmpty());

    // Enter on the empty input, then Enter on "Cobrar": exact cash, printed and issued, in green.
    pressEnter(input());
    ASSERT_TRUE(focusIs(panel->primaryButton()));
    pressKey(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return completedSales().size() == 2; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return snack()->isVisible(); }, 10000));
    EXPECT_EQ(feedbackTone(), PosFeedbackTone::success);
    EXPECT_EQ(snack()->message(), "Venta registrada correctamente.");
    saveThemedScreenshots(page.get(), QStringLiteral("pos_after_sale_clean"));
    EXPECT_TRUE(focusIs(input()));
}

TEST_F(PosPageChargingTest, CafeKeysOpenTheModalCheckoutAndEscClearsTheInput) {
    openTill(QStringLiteral("cafe"));
    input()->setFocus();
    pressKey(Qt::Key_F8);
    QApplication::processEvents();
    EXPECT_FALSE(findVisible<CheckoutDialogWindow>(nullptr, 300)) << "an empty cart opens nothing";

    scanTwoProducts();
    // F2 belongs to the modal checkout; on the page it opens nothing.
    pressKey(Qt::Key_F2);
    QApplication::processEvents();
    EXPECT_FALSE(findVisible<CheckoutDialogWindow>(nullptr, 300));

    const struct {
        int key;
        std::optional<QString> kind;
    } cases[] = {{Qt::Key_F8, std::nullopt}, {Qt::Key_F4, QStringLiteral("card_credit")}};
    for (const auto& k : cases) {
        pressKey(k.key);
        CheckoutDialogWindow* window = modalCheckout();
        ASSERT_TRUE(window) << k.key;
        if (k.kind) {
            ASSERT_TRUE(waitUntil([&] { return c.read(checkoutProvider).state().selectedKind.has_value(); }));
            EXPECT_EQ(c.read(checkoutProvider).state().selectedKind->code, *k.kind);
        } else {
            EXPECT_TRUE(focusIs(window->checkout()->primaryButton()));
        }
        // A second request while it is open opens no second one.
        page->charging()->openCheckout(CheckoutEntry{});
        QApplication::processEvents();
        int open = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) open += qobject_cast<CheckoutDialogWindow*>(w) && w->isVisible();
        EXPECT_EQ(open, 1);
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(waitUntil([window] { return window->isAncestorOf(QApplication::focusWidget()); }));
        pressKey(Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return !page->charging()->isCheckoutOpen(); }));
        EXPECT_FALSE(c.read(checkoutProvider).state().selectedKind);
        QApplication::setActiveWindow(page.get());
    }
    typeInto(input(), "queso");
    sendKey(input(), Qt::Key_Escape);
    EXPECT_TRUE(input()->text().isEmpty());
    EXPECT_TRUE(completedSales().isEmpty());
}

TEST_F(PosPageChargingTest, ReprintGoesThroughThePrinterOrThePreview) {
    openTill(QStringLiteral("cafe"));
    ASSERT_TRUE(run(c.read(folioOrchestratorProvider).ensureFoliosFor(39)).ok);
    usePrinter();
    EXPECT_FALSE(page->actionsMenu()->isActionEnabled(PosAction::reprint)) << "no sale yet";
    page->charging()->runAction(PosAction::reprint);
    ASSERT_TRUE(waitUntil([&] { return snack()->isVisible(); }));
    EXPECT_EQ(snack()->message(), "No hay ninguna boleta reciente para reimprimir.");
    EXPECT_TRUE(snack()->isError());

    scanTwoProducts();
    pressEnter(input());
    CheckoutDialogWindow* window = modalCheckout();
    ASSERT_TRUE(window);
    ASSERT_TRUE(focusIs(window->checkout()->primaryButton()));
    pressKey(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return printer.tickets.size() == 1; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return page->actionsMenu()->isActionEnabled(PosAction::reprint); }));
    QApplication::setActiveWindow(page.get());

    triggerMenu(QStringLiteral("Reimprimir última boleta"));
    // The ticket is drawn again, seal included: as long as the first print may take.
    ASSERT_TRUE(waitUntil([&] { return printer.tickets.size() == 2; }, 20000));
    EXPECT_EQ(printer.text(1), printer.text(0)) << "the same boleta again";
    ASSERT_TRUE(waitUntil([&] { return snack()->message() == QString("Reimprimiendo última boleta") + QChar(0x2026); }));

    // Without a printer the last sale shows on screen instead.
    dropPrinter();
    triggerMenu(QStringLiteral("Reimprimir última boleta"));
    auto* preview = findVisible<TicketPreviewHost>(nullptr, 10000);
    ASSERT_TRUE(preview);
    QStringList texts;
    for (QLabel* label : preview->panel()->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("Última venta")) << texts.join('|').toStdString();
    ASSERT_TRUE(waitUntil([&] { return preview->panel()->loaded(); }, 10000));
    saveThemedScreenshots(preview, QStringLiteral("pos_reprint_preview"));
    preview->panel()->close(TicketPreviewDone{});
    ASSERT_TRUE(waitUntil([&] { return !preview->isVisible(); }));
    EXPECT_EQ(printer.tickets.size(), 2);
}

TEST_F(PosPageChargingTest, WithoutAPrinterTheSaleOpensItsTicketPreview) {
    openTill(QStringLiteral("cafe"));
    ASSERT_TRUE(run(c.read(folioOrchestratorProvider).ensureFoliosFor(39)).ok);
    auto* preview = sellUntilTheTicketPreview();
    ASSERT_TRUE(preview);
    ASSERT_TRUE(waitUntil([&] { return preview->panel()->loaded(); }, 10000));
    EXPECT_FALSE(snack()->isVisible()) << "the preview stands in for the bar";
    saveThemedScreenshots(preview, QStringLiteral("pos_after_sale_preview"));
    // A code scanned while it is open is sold once it closes.
    preview->panel()->close(TicketPreviewScanned{QStringLiteral("P-PAN")});
    ASSERT_TRUE(waitUntil([&] { return page->cart()->state().items.size() == 1; }, 10000));
    EXPECT_EQ(page->cart()->state().items[0].product->name, "Pan amasado");
    EXPECT_EQ(completedSales().size(), 1);
}

// A receipt that does not print says what to check and then why, on the preview that follows.
TEST_F(PosPageChargingTest, AReceiptThatDoesNotPrintSaysWhatToCheckAndWhy) {
    openTill(QStringLiteral("cafe"));
    ASSERT_TRUE(run(c.read(folioOrchestratorProvider).ensureFoliosFor(39)).ok);
    QTcpServer gone;
    ASSERT_TRUE(gone.listen(QHostAddress::LocalHost));
    const quint16 port = gone.serverPort();
    gone.close();
    usePrinter(port);
    auto* preview = sellUntilTheTicketPreview();
    ASSERT_TRUE(preview);
    const QStringList notices = preview->panel()->notices();
    ASSERT_FALSE(notices.isEmpty());
    EXPECT_TRUE(notices[0].startsWith(
        QStringLiteral("No se pudo imprimir el documento. Revisa que la impresora esté encendida y conectada, y vuelve a "
                       "intentar. Detalle: No se pudo conectar con la impresora en 127.0.0.1:%1 (")
            .arg(port)))
        << notices[0].toStdString();
    preview->panel()->close(TicketPreviewDone{});
    ASSERT_TRUE(waitUntil([&] { return !preview->isVisible(); }));
    EXPECT_EQ(completedSales().size(), 1);
}

TEST_F(PosPageChargingTest, AManagerIssuesACreditNoteAndAManualFacturaFromTheMenu) {
    openTill(QStringLiteral("cafe"));
    ASSERT_TRUE(run(c.read(folioOrchestratorProvider).ensureFoliosFor(39)).ok);
    ASSERT_TRUE(run(c.read(folioOrchestratorProvider).ensureFoliosFor(33)).ok);
    usePrinter();
    scanTwoProducts();
    pressEnter(input());
    CheckoutDialogWindow* window = modalCheckout();
    ASSERT_TRUE(window);
    ASSERT_TRUE(focusIs(window->checkout()->primaryButton()));
    pressKey(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return completedSales().size() == 1; }, 20000));
    const QString saleId = completedSales()[0].id;
    // Signed here, then reported by the upload that follows the sale.
    ASSERT_TRUE(waitUntil([&] { return run(db().dao<SiiDteLocalDao>().get(saleId))->reported; }, 20000));
    const qint64 internalCode = *run(db().dao<SiiDteLocalDao>().get(saleId))->internalCode;
    QApplication::setActiveWindow(page.get());

    // The credit note cancels the boleta.
    triggerMenu(QStringLiteral("Nota de crédito"));
    auto* note = findVisible<CreditNoteDialog>();
    ASSERT_TRUE(note);
    typeInto(note->codeField(), QString::number(internalCode));
    pressEnter(note->codeField());
    ASSERT_TRUE(waitUntil([&] { return note->found().has_value() || note->searchError()->isVisible(); }, 10000));
    ASSERT_TRUE(note->found()) << note->searchError()->text().toStdString();
    EXPECT_EQ(note->foundStatus()->text(), "Estado: Emitido");
    note->continueButton()->click();
    note->operationCard(NcOperation::anulacion)->radio()->click();
    note->continueButton()->click();
    typeInto(note->rutField()->edit(), QStringLiteral("11.111.111-1"));
    typeInto(note->razonSocialField()->edit(), QStringLiteral("Ana Pérez"));
    typeInto(note->giroField()->edit(), QStringLiteral("Servicios de aseo"));
    typeInto(note->direccionField()->edit(), QStringLiteral("Los Aromos 55"));
    typeInto(note->comunaField()->edit(), QStringLiteral("Ñuñoa"));
    note->continueButton()->click();
    auto* notePreview = findVisible<FacturaPreviewDialog>();
    ASSERT_TRUE(notePreview);
    notePreview->sendButton()->click();
    ASSERT_TRUE(waitUntil([&] { return notePreview->status() != FacturaPreviewStatus::sending; }, 30000));
    ASSERT_EQ(notePreview->status(), FacturaPreviewStatus::success) << notePreview->errorText().toStdString();
    notePreview->printButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !notePreview->isPrinting(); }, 30000));
    EXPECT_EQ(pdf->printed.size(), 1);
    notePreview->doneButton()->click();
    QApplication::setActiveWindow(page.get());
    EXPECT_TRUE(focusIs(input()));

    // The manual factura goes to a customer picked from the server's list.
    triggerMenu(QStringLiteral("Factura manual"));
    auto* invoice = findVisible<ManualInvoiceDialog>();
    ASSERT_TRUE(invoice);
    ASSERT_TRUE(waitUntil([&] { return invoice->cityChoice()->count() > 0; }));
    invoice->customerPicker()->box()->box()->setFocus();
    pressEnter(invoice->customerPicker()->box()->box());
    auto* sheet = findVisible<CustomerSearchSheet>();
    ASSERT_TRUE(sheet);
    typeInto(sheet->searchField(), QStringLiteral("Santa Elena"));
    ASSERT_TRUE(waitUntil([&] { return sheet->shownBody() == SearchSheet::Body::List && sheet->model()->rowCount() == 1; },
                          10000));
    pressEnter(sheet->searchField());
    ASSERT_TRUE(waitUntil([&] { return invoice->customer().has_value(); }));
    typeInto(invoice->lines()[0].nombre->edit(), QStringLiteral("Asesoría contable"));
    typeInto(invoice->lines()[0].precio->lineEdit(), QStringLiteral("45000"));
    invoice->addReferenceButton()->click();
    QComboBox* tipo = invoice->references()[0].tipo;
    tipo->setCurrentIndex(tipo->findData(QStringLiteral("801")));
    typeInto(invoice->references()[0].folio->edit(), QStringLiteral("4521"));
    invoice->continueButton()->click();
    auto* invoicePreview = findVisible<FacturaPreviewDialog>();
    ASSERT_TRUE(invoicePreview);
    EXPECT_EQ(invoicePreview->title(), "Revisar Factura");
    invoicePreview->sendButton()->click();
    ASSERT_TRUE(waitUntil([&] { return invoicePreview->status() != FacturaPreviewStatus::sending; }, 30000));
    ASSERT_EQ(invoicePreview->status(), FacturaPreviewStatus::success) << invoicePreview->errorText().toStdString();
    invoicePreview->doneButton()->click();
    QApplication::setActiveWindow(page.get());
    EXPECT_TRUE(focusIs(input()));

    QMap<int, QString> issued;
    for (const auto& r : run(db().select(manualInvoicesLocalTable(), {}))) issued.insert(r.dteCode, r.status);
    EXPECT_EQ(issued.value(61), "issued");
    EXPECT_EQ(issued.value(33), "issued");
}

TEST_F(PosPageChargingTest, MenuCashActionsNeedAnOpenShift) {
    openTill(QStringLiteral("cafe"));
    page->charging()->runAction(PosAction::cashMovement);
    ASSERT_TRUE(waitUntil([&] { return snack()->isVisible(); }));
    EXPECT_EQ(snack()->message(), "No hay una caja abierta donde registrar el movimiento.");
    EXPECT_TRUE(snack()->isError());
}


// A cart edit is on screen while its write runs. Another program holds the file's write lock past
// the busy wait, so that write fails seconds later and the cart is put back; what the cashier did
// meanwhile was decided against the edit. Neither the charge nor a second removal may then act on
// a cart that is not stored: the screen, the payments and the file end up saying the same.
class PosCartWriteFailureTest : public PosPageChargingTest {
protected:
    void SetUp() override {
        openTill(QStringLiteral("market"));
        usePrinter();
        // Folios are there: the charge goes on to the cart.
        folios->answers = {FolioLeaseOutcome::success(), FolioLeaseOutcome::success()};
    }
    void TearDown() override {
        if (outside) {
            sqlite3_exec(outside, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(outside);
        }
    }
    void holdTheFile() {
        ASSERT_EQ(sqlite3_open(db().path().toUtf8().constData(), &outside), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(outside, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    void releaseTheFile() {
        ASSERT_EQ(sqlite3_exec(outside, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(outside);
        outside = nullptr;
    }
    void scan(const char* code) {
        input()->setFocus();
        typeInto(input(), QString::fromLatin1(code));
        pressEnter(input());
    }
    void scanAndWait(const char* code) {
        scan(code);
        ASSERT_TRUE(waitUntil([this] { return !page->isBusy() && page->cart()->isIdle(); }));
    }
    // A click delivered to the page's window at the widget's centre: the window finds the widget.
    void clickThroughWindow(QWidget* w) {
        QWindow* window = page->window()->windowHandle();
        ASSERT_TRUE(window);
        const QPointF at = w->mapTo(page->window(), QPointF(w->rect().center()));
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, at, window->mapToGlobal(at), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(window, &event);
        }
    }
    // "Cobrar" in the market's checkout panel with no kind chosen: exact cash for the cart shown.
    void chargeShownCartInCash() {
        CheckoutDialog* panel = page->embeddedCheckout();
        ASSERT_TRUE(panel);
        ASSERT_TRUE(waitUntil([panel] { return panel->primaryButton()->isEnabled(); }));
        clickThroughWindow(panel->primaryButton());
    }
    // Lines on screen as "<name> x<units>", from the cart panel's rows.
    QStringList rowsShown() {
        QStringList out;
        for (CartItemRow* row : page->findChild<PosCartPanel*>()->rows()) {
            if (row->isVisible()) out << row->line().product->name + QStringLiteral(" x%1").arg(row->line().quantity);
        }
        return out;
    }
    QStringList linesStored() {
        QStringList out;
        const QList<LocalSale> open = run(db().select(localSalesTable(), {.where = {db::eq("status", "active")}}));
        if (open.size() != 1) return {QStringLiteral("%1 open sales").arg(open.size())};
        for (const LocalSaleItem& line : run(db().dao<LocalSalesDao>().getItemsForSale(open[0].id))) {
            out << line.productName + QStringLiteral(" x%1").arg(line.quantity);
        }
        out.sort();
        return out;
    }
    qint64 storedOpenTotal() {
        const QList<LocalSale> open = run(db().select(localSalesTable(), {.where = {db::eq("status", "active")}}));
        return open.size() == 1 ? open[0].totalCents : -1;
    }
    int paymentRows() { return int(run(db().select(localPaymentsTable(), {})).size()); }
    // The charge stopped with the message; nothing of it was stored, and the screen and the file
    // both hold the pan alone.
    void expectChargeStoppedOnPanAlone(const QString& message) {
        expectChargeStoppedWith(message);
        EXPECT_TRUE(completedSales().isEmpty());
        EXPECT_EQ(paymentRows(), 0);
        EXPECT_EQ(rowsShown(), QStringList{"Pan amasado x1"});
        EXPECT_EQ(page->cart()->state().totalCents(), 150000);
        EXPECT_EQ(linesStored(), QStringList{"Pan amasado x1"});
        EXPECT_EQ(storedOpenTotal(), 150000);
    }
    // The charge answered in the checkout panel instead of recording a sale.
    void expectChargeStoppedWith(const QString& message) {
        CheckoutDialog* panel = page->embeddedCheckout();
        // Stopped with a message, or (wrongly) recorded: the cart then empties.
        ASSERT_TRUE(waitUntil([&] { return panel->errorText() || page->cart()->state().isEmpty(); }, 20000));
        ASSERT_TRUE(waitUntil([panel] { return !panel->isBusy(); }, 20000));
        EXPECT_EQ(panel->errorText().value_or(QStringLiteral("(no message)")), message);
    }

    sqlite3* outside = nullptr;
};

const QString kCartWriteBusy = QStringLiteral(": la base de datos local estaba ocupada. Intenta de nuevo.");

TEST_F(PosCartWriteFailureTest, AScanWhoseWriteFailsUnderAChargeStopsItAndStoresNothing) {
    scanAndWait("P-PAN");
    holdTheFile();
    scan("P-QUESO");
    ASSERT_TRUE(waitUntil([this] { return rowsShown().size() == 2; }));
    ASSERT_EQ(page->cart()->state().totalCents(), 609000) << "the scan is shown while it is written";
    chargeShownCartInCash();
    // The scan's write gives up and the line goes; the other program lets the file go.
    ASSERT_TRUE(waitUntil([this] { return rowsShown() == QStringList{"Pan amasado x1"}; }, 20000));
    releaseTheFile();

    expectChargeStoppedOnPanAlone(QStringLiteral("No se pudo agregar el producto") + kCartWriteBusy);
    // The panel's message and the page's come from two handlers of the same failed write, in either
    // order: the page's is waited for too.
    const QString pageMessage = QStringLiteral("No se pudo agregar el producto") + kCartWriteBusy;
    EXPECT_TRUE(waitUntil([&] { return page->lastMessage() == pageMessage; }, 20000))
        << "page message: " << page->lastMessage().toStdString();
    saveThemedScreenshots(page.get(), QStringLiteral("pos_charge_stopped_by_cart_write"));

    // The cash taken for both lines stays; the cashier charges what is there now with it, and what
    // it paid beyond the pan goes back as change. The charge ends with its document and receipt.
    ASSERT_EQ(c.read(checkoutProvider).state().committed.size(), 1);
    EXPECT_EQ(page->embeddedCheckout()->totalPlate()->remainingCaption(), QStringLiteral("A devolver"));
    EXPECT_EQ(page->embeddedCheckout()->totalPlate()->remainingText(), QStringLiteral("$4.590"));
    chargeShownCartInCash();
    auto* sheet = findVisible<SaleCompletedSheet>(nullptr, 20000);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->changeText(), "$4.590");
    sheet->doneButton()->click();
    ASSERT_TRUE(waitUntil([this] { return page->cart()->state().isEmpty() && !page->embeddedCheckout()->isBusy(); }));
    ASSERT_EQ(completedSales().size(), 1);
    EXPECT_EQ(completedSales()[0].totalCents, 150000);
    const QList<LocalPayment> paid = run(db().dao<LocalPaymentsDao>().getBySale(completedSales()[0].id));
    ASSERT_EQ(paid.size(), 1);
    EXPECT_EQ(paid[0].amountCents, 150000);
    EXPECT_EQ(paid[0].changeCents, 459000);
}

TEST_F(PosCartWriteFailureTest, AQuantityWhoseWriteFailsUnderAChargeStopsItAndStoresNothing) {
    scanAndWait("P-PAN");
    holdTheFile();
    input()->setFocus();
    pressKey(Qt::Key_Plus, QStringLiteral("+"));
    ASSERT_TRUE(waitUntil([this] { return rowsShown() == QStringList{"Pan amasado x2"}; }));
    chargeShownCartInCash();
    ASSERT_TRUE(waitUntil([this] { return rowsShown() == QStringList{"Pan amasado x1"}; }, 20000));
    releaseTheFile();

    expectChargeStoppedOnPanAlone(QStringLiteral("No se pudo cambiar la cantidad") + kCartWriteBusy);
    // The snack says the cause, or, when the line went back after the charge had stopped, the notice
    // that the payments were taken off; the panel above keeps the cause either way.
    EXPECT_THAT(snack()->message().toStdString(),
                ::testing::AnyOf((QStringLiteral("No se pudo cambiar la cantidad") + kCartWriteBusy).toStdString(),
                                 "El total bajó a $1.500: los pagos tomados lo superan en $1.500. Se mantienen hasta "
                                 "que los quites."));
}

TEST_F(PosCartWriteFailureTest, ASecondRemovalTakesTheLineItNamedAfterTheFirstFailed) {
    run(db().dao<ProductsDao>().upsertAll({chargingProductRow(kDteOrgId, "p-vino", "Vino tinto", 690000)}));
    for (const char* code : {"P-PAN", "P-QUESO", "P-VINO"}) scanAndWait(code);
    ASSERT_EQ(rowsShown(), (QStringList{"Pan amasado x1", "Queso mantecoso x1", "Vino tinto x1"}));
    holdTheFile();
    // The first line (the cursor rests on the last one), then the line shown second after it: the wine.
    input()->setFocus();
    pressKey(Qt::Key_Up);
    pressKey(Qt::Key_Up);
    pressKey(Qt::Key_Delete);
    ASSERT_TRUE(waitUntil([this] { return rowsShown() == QStringList{"Queso mantecoso x1", "Vino tinto x1"}; }));
    input()->setFocus();
    pressKey(Qt::Key_Down);
    pressKey(Qt::Key_Delete);

    // The first removal gives up and says so; the second goes on once the other program lets go.
    ASSERT_TRUE(waitUntil([this] { return rowsShown() != QStringList{"Queso mantecoso x1", "Vino tinto x1"}; }, 20000));
    const QString refused = QStringLiteral("No se pudo quitar el producto") + kCartWriteBusy;
    EXPECT_TRUE(waitUntil([&] { return snack()->message() == refused; }, 2000)) << snack()->message().toStdString();
    releaseTheFile();
    ASSERT_TRUE(waitUntil([this] { return page->cart()->isIdle(); }, 20000));
    EXPECT_EQ(rowsShown(), (QStringList{"Pan amasado x1", "Queso mantecoso x1"}));
    EXPECT_EQ(linesStored(), (QStringList{"Pan amasado x1", "Queso mantecoso x1"}));
    EXPECT_EQ(storedOpenTotal(), 150000 + 459000);
    EXPECT_EQ(page->cart()->state().totalCents(), 150000 + 459000);
    // The panel says so once its removal resumes, which is a turn of the loop after the cart's queue
    // has emptied; the refusal's message stands until then.
    const QString removed = QStringLiteral("Vino tinto quitado (Ctrl+Z deshace)");
    EXPECT_TRUE(waitUntil([&] { return snack()->message() == removed; }, 5000)) << snack()->message().toStdString();
}

// The cashier takes a scanned line out again while its own write is still waiting for the file;
// that write then fails and the line leaves with it. The removal has nothing left to do: the
// message of the failed scan stays, and no undo brings back a line that was never stored.
TEST_F(PosCartWriteFailureTest, ALineRemovedWhileItsOwnWriteFailsLeavesThatFailureSaidAndNothingToUndo) {
    scanAndWait("P-PAN");
    holdTheFile();
    scan("P-QUESO");
    ASSERT_TRUE(waitUntil([this] { return rowsShown().size() == 2; }));
    input()->setFocus();
    pressKey(Qt::Key_Delete);
    ASSERT_TRUE(waitUntil([this] { return page->cart()->isIdle() && !page->isBusy(); }, 20000));
    releaseTheFile();
    QCoreApplication::processEvents();

    const QString refused = QStringLiteral("No se pudo agregar el producto") + kCartWriteBusy;
    EXPECT_EQ(snack()->message(), refused);
    EXPECT_TRUE(snack()->isError());
    EXPECT_FALSE(page->findChild<PosCartPanel*>()->hasRemovedLine());
    input()->setFocus();
    sendKey(input(), Qt::Key_Z, Qt::ControlModifier, QStringLiteral("\x1a"));
    ASSERT_TRUE(waitUntil([this] { return page->cart()->isIdle() && !page->isBusy(); }));
    EXPECT_EQ(rowsShown(), QStringList{"Pan amasado x1"});
    EXPECT_EQ(linesStored(), QStringList{"Pan amasado x1"});
}

// A charge refused for any reason keeps every payment line taken, with its kind, amount and
// reference: the total that changed while paying (a promotion's window ended), a rule of the
// document (the issuer's name went missing), a write that failed (another program held the file).
// Nothing of the refused attempt is stored; charged again once the cause is gone, the sale stores
// exactly those lines, and for a higher total the cash taken for the rest.
class PosChargeRefusalTest : public PosCartWriteFailureTest {
protected:
    PosChargeRefusalTest() {
        c.overrideWithValue(posClockProvider, std::make_shared<PosClock>([this] { return *clock; }));
        useHappyHour(c);
    }
    QDateTime inWindow() const { return QDate(2026, 3, 13).startOfDay().addSecs(17 * 3600 + 30 * 60); }
    std::shared_ptr<QDateTime> clock = std::make_shared<QDateTime>(inWindow());
};

TEST_F(PosChargeRefusalTest, EveryPaymentTakenStaysThroughARefusedChargeAndIsStoredOnceCharged) {
    useEightKinds();
    folios->answers.clear();
    ASSERT_TRUE(run(c.read(folioOrchestratorProvider).ensureFoliosFor(39)).ok);
    const SiiEmisorConfigData issuer = *run(db().dao<SiiEmisorConfigDao>().get(kDteOrgId));
    CheckoutDialog* panel = page->embeddedCheckout();
    ASSERT_TRUE(panel);

    enum class Cause { changedTotal, documentRule, failedWrite };
    struct Line {
        const char* kind;
        qint64 amountCents;  // typed: cash above what remains gives change
        const char* reference;
    };
    // Against the promotion's total of $5.481.
    const QList<QPair<const char*, QList<Line>>> taken = {
        {"none", {}},
        {"cash", {{"cash", 1'000'000, nullptr}}},
        {"card with reference", {{"card_debit", 548'100, "4411"}}},
        {"card and cash", {{"card_debit", 300'000, "4411"}, {"cash", 300'000, nullptr}}},
    };
    struct Stored {
        QString method;
        qint64 amount;
        qint64 change;
        std::optional<QString> reference;
        bool operator==(const Stored&) const = default;
    };
    const auto storedOf = [&](const QString& saleId) {
        QList<Stored> out;
        for (const LocalPayment& p : run(db().dao<LocalPaymentsDao>().getBySale(saleId))) {
            out << Stored{p.method, p.amountCents, p.changeCents, p.reference};
        }
        std::sort(out.begin(), out.end(), [](const Stored& a, const Stored& b) {
            return std::tie(a.method, a.amount) < std::tie(b.method, b.amount);
        });
        return out;
    };

    for (Cause cause : {Cause::changedTotal, Cause::documentRule, Cause::failedWrite}) {
        for (const auto& [what, lines] : taken) {
            SCOPED_TRACE(QStringLiteral("cause %1, %2").arg(int(cause)).arg(QString::fromLatin1(what)).toStdString());
            *clock = inWindow();
            for (const char* code : {"P-PAN", "P-QUESO"}) scanAndWait(code);
            ASSERT_EQ(page->cart()->state().totalCents(), 548100);
            CheckoutNotifier& checkout = c.read(checkoutProvider);
            for (const Line& line : lines) {
                std::optional<PaymentKindEntity> kind;
                for (const PaymentKindEntity& k : c.read(paymentKindsProvider).kinds()) {
                    if (k.code == QLatin1String(line.kind)) kind = k;
                }
                ASSERT_TRUE(kind);
                checkout.selectKind(*kind);
                ASSERT_EQ(checkout.addLineWithReference(line.amountCents, QString::fromLatin1(line.reference ? line.reference : ""),
                                                        548100),
                          std::nullopt);
            }
            const int salesBefore = int(completedSales().size());
            QStringList soldBefore;
            for (const LocalSale& sale : completedSales()) soldBefore << sale.id;
            const int paymentsBefore = paymentRows();

            switch (cause) {
            case Cause::changedTotal:
                *clock = clock->addSecs(30 * 60 + 30);
                break;
            case Cause::documentRule: {
                run(db().dao<SiiEmisorConfigDao>().upsert(
                    {.orgId = kDteOrgId, .razonSocial = QString(), .updatedAt = QDateTime::currentDateTime()}));
                break;
            }
            case Cause::failedWrite:
                holdTheFile();
                break;
            }
            folios->answers.push_back(FolioLeaseOutcome::success());
            chargeShownCartInCash();
            ASSERT_TRUE(waitUntil([&] { return panel->errorText().has_value() && !panel->isBusy(); }, 30000));
            const QList<CommittedPayment> kept = checkout.state().committed;

            // Every line is still there as it was taken (with no line, Cobrar took the total in cash).
            QList<Stored> expected;
            if (lines.isEmpty()) {
                ASSERT_EQ(kept.size(), 1);
                EXPECT_EQ(kept[0].kindCode, "cash");
                EXPECT_EQ(kept[0].amountCents, 548100);
                expected << Stored{QStringLiteral("cash"), 548100, 0, std::nullopt};
            } else {
                ASSERT_EQ(kept.size(), lines.size());
                qint64 paid = 0;
                for (int i = 0; i < lines.size(); ++i) {
                    EXPECT_EQ(kept[i].kindCode, QLatin1String(lines[i].kind));
                    EXPECT_EQ(kept[i].reference, lines[i].reference ? std::optional<QString>(QString::fromLatin1(lines[i].reference))
                                                                    : std::nullopt);
                    const qint64 amount = std::min(lines[i].amountCents, 548100 - paid);
                    EXPECT_EQ(kept[i].amountCents, amount);
                    expected << Stored{kept[i].kindCode, amount, lines[i].amountCents - amount, kept[i].reference};
                    paid += amount;
                }
            }
            EXPECT_EQ(panel->committedTiles().size(), kept.size());
            // Nothing of the refused attempt is stored.
            EXPECT_EQ(completedSales().size(), salesBefore);
            EXPECT_EQ(paymentRows(), paymentsBefore);

            switch (cause) {
            case Cause::changedTotal:
                EXPECT_TRUE(panel->errorText()->endsWith(QStringLiteral("Los pagos tomados se mantienen; falta cobrar $609.")))
                    << panel->errorText()->toStdString();
                EXPECT_EQ(panel->totalPlate()->remainingCaption(), QStringLiteral("Restante"));
                EXPECT_EQ(panel->totalPlate()->remainingText(), QStringLiteral("$609"));
                // Cobrar takes the rest in cash.
                expected << Stored{QStringLiteral("cash"), 60900, 0, std::nullopt};
                break;
            case Cause::documentRule:
                EXPECT_EQ(*panel->errorText(), QStringLiteral("Falta la razón social del emisor: el campo \"rzn_soc\" está "
                                                              "vacío o no tiene caracteres imprimibles."));
                run(db().dao<SiiEmisorConfigDao>().upsert(
                    {.orgId = kDteOrgId, .razonSocial = issuer.razonSocial, .updatedAt = QDateTime::currentDateTime()}));
                break;
            case Cause::failedWrite:
                EXPECT_EQ(*panel->errorText(), QStringLiteral("Error al registrar la venta") + kCartWriteBusy);
                releaseTheFile();
                break;
            }
            EXPECT_FALSE(panel->totalPlate()->remainingCaption() == QStringLiteral("A devolver"));

            folios->answers.push_back(FolioLeaseOutcome::success());
            chargeShownCartInCash();
            ASSERT_TRUE(waitUntil([&] { return int(completedSales().size()) == salesBefore + 1; }, 30000));
            if (auto* sheet = findVisible<SaleCompletedSheet>(nullptr, 3000)) sheet->doneButton()->click();
            ASSERT_TRUE(waitUntil([&] { return page->cart()->state().isEmpty() && !panel->isBusy(); }, 20000));
            LocalSale sold;
            for (const LocalSale& sale : completedSales()) {
                if (!soldBefore.contains(sale.id)) sold = sale;
            }
            std::sort(expected.begin(), expected.end(), [](const Stored& a, const Stored& b) {
                return std::tie(a.method, a.amount) < std::tie(b.method, b.amount);
            });
            EXPECT_EQ(storedOf(sold.id), expected);
            EXPECT_EQ(sold.totalCents, cause == Cause::changedTotal ? 609000 : 548100);
            EXPECT_TRUE(checkout.state().committed.isEmpty());
        }
    }
}

}  // namespace pos_page_charging_test
}  // namespace palvenor::test

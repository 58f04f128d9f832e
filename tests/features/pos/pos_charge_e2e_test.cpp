// A charge from the cart to the server against the development server in-process over loopback
// TLS: the sale recorded completed in one piece, its boleta signed with a leased folio and saved,
// the sale uploaded once with the server's id, the document reported and the status row; offline
// everything waits and is sent exactly once when the connection returns; a missing signer leaves
// the sale recorded and its document pending with the reason.

#include "../sii/dte_fixture.h"

#include "database/daos/local_payments_dao.h"
#include "database/daos/manual_invoices_dao.h"
#include "database/daos/sii_dte_local_dao.h"
#include "database/tables/app_status_table.h"
#include "features/pos/data/services/sale_sync_service.h"
#include "features/pos/presentation/providers/checkout_notifier.h"
#include "features/pos/presentation/providers/pos_notifier.h"
#include "features/pos/presentation/providers/sale_sync_notifier.h"
#include "features/sii/data/services/boleta_emission_service.h"
#include "features/sii/data/services/dte_outbox_service.h"
#include "features/sii/data/services/factura_emission_service.h"
#include "features/sii/presentation/credit_note_dialog.h"
#include "hardware/printer/services/sale_print_services.h"
#include "pos_scripted_promotions.h"
#include "support/document_amounts.h"
#include "features/sii/data/services/folio_orchestrator.h"
#include "features/sync/sync_services.h"

#include <QDir>
#include <QLineEdit>

#include <atomic>

namespace palvenor::test {
namespace pos_charge_e2e_test {

// Runs the till's charge path whole: a cart is filled and submitted, the sale and its document
// land in the local database, and the sync notifier carries them to the in-process server. Tests
// steer it through the shared online flag and judge it from both ends, by the local rows and by
// what the server stored. Each test calls registerTerminal() before openTill(). Since uploads run
// after submit() has returned, server checks wait for the row first and then for settleUploads().
class PosChargeE2eTest : public DteFixture {
protected:
    PosChargeE2eTest() {
        // The flag can be captured here although it is declared last, because default member
        // initialisers run before the constructor body. The lambda holds its own shared_ptr copy,
        // so the flag stays valid even once this fixture's member is destroyed.
        c.overrideWithValue(isOnlineProvider, std::make_shared<IsOnline>([flag = online] { return flag->load(); }));
        c.overrideWith(saleSyncNotifierProvider, [](Container& k) {
            return std::make_shared<SaleSyncNotifier>(k, std::chrono::milliseconds(100));
        });
        registerPosFeature(c);
    }
    // The wait belongs in this destructor because its body runs before the DteFixture part is torn
    // down, so an upload still under way does not outlive what it uses.
    ~PosChargeE2eTest() override { settleUploads(); }

    // Settled means no notifier exists yet, or it is neither busy nor holding a retry. has() is
    // asked first, so a test that never touched the notifier does not read it here. The result of
    // the wait is dropped: a caller that needs proof must assert on the rows or the server
    // afterwards.
    void settleUploads() {
        waitUntil([this] {
            return !c.has(saleSyncNotifierProvider) ||
                   (!c.read(saleSyncNotifierProvider).isBusy() && !c.read(saleSyncNotifierProvider).retryPending());
        });
    }

    // Anything a test wants the cart to meet from the start, such as leased folios, a scripted
    // promotion or the offline flag, is set before this call.
    std::shared_ptr<PosNotifier> openTill() {
        auto cart = readPosNotifier(c);
        run(cart->init(deviceId, kDteStoreId));
        return cart;
    }

    // Prices are in hundredths of a peso, so 150000 is $1.500. They include the 19 % tax: the
    // factura test expects net plus IVA to equal the sum of these prices.
    static ProductEntity chargeProduct(const QString& id, const QString& name, qint64 cents) {
        ProductEntity p;
        p.id = id;
        p.orgId = kDteOrgId;
        p.sku = id.toUpper();
        p.name = name;
        p.unitPriceCents = cents;
        p.taxRatePct = 19.0;
        return p;
    }

    // Two scans and a payment in cash with change plus one by card, through the checkout rules.
    SubmitResult chargeTwoKinds(PosNotifier& cart) {
        run(cart.addProduct(chargeProduct(QStringLiteral("p-pan"), QStringLiteral("Pan amasado"), 150000)));
        run(cart.addProduct(chargeProduct(QStringLiteral("p-queso"), QStringLiteral("Queso mantecoso"), 459000)));
        // 150000 + 459000 = 609000. The figure holds only if the cart was empty on entry, so a
        // second call in the same test also shows that the charge before it cleared the cart.
        const qint64 total = cart.state().totalCents();
        EXPECT_EQ(total, 609000);
        CheckoutNotifier checkout;
        PaymentKindEntity card{.code = QStringLiteral("card_debit"), .label = QStringLiteral("Débito"), .allowsPartial = true};
        PaymentKindEntity cash{.code = QStringLiteral("cash"), .label = QStringLiteral("Efectivo"),
                               .requiresChange = true, .allowsPartial = true, .isCashEquivalent = true};
        // The card goes first for an exact part and leaves 609000 - 409000 = 200000 due. Cash is
        // the kind that gives change, so it closes the sale with 300000 and 100000 goes back. Each
        // add returns nullopt when the line is accepted.
        checkout.selectKind(card);
        EXPECT_EQ(checkout.addLineWithReference(409000, QStringLiteral("VCH-77"), total), std::nullopt);
        checkout.selectKind(cash);
        EXPECT_EQ(checkout.addLine(300000, total), std::nullopt);
        EXPECT_TRUE(checkout.state().isComplete(total));
        return run(cart.submit(std::nullopt, SaleDocType::boletaAfecta, checkout.state().payments()));
    }

    // Reads the database anew on each call, which is what lets the waitUntil conditions see the
    // row change while an upload runs.
    std::optional<LocalSale> saleRow(const QString& id) { return run(db().dao<LocalSalesDao>().getById(id)); }
    // Without a SALE_SYNC_STATUS row the result is an empty string, which equals neither OK nor
    // ERROR, so a wait on either simply goes on.
    QString statusRow() {
        const auto rows = run(db().select(appStatusTable(), {}));
        for (const AppStatusData& r : rows) {
            if (r.code == QLatin1String("SALE_SYNC_STATUS")) return r.status;
        }
        return {};
    }

    std::shared_ptr<std::atomic<bool>> online = std::make_shared<std::atomic<bool>>(true);
};

TEST_F(PosChargeE2eTest, ChargeSignsUploadsAndReportsOnline) {
    registerTerminal();
    // The folios must be on the terminal before the charge, because signing draws from the leased
    // range and does not ask the server for a number.
    ASSERT_TRUE(run(c.read(folioOrchestratorProvider).ensureFoliosFor(39)).ok);
    auto cart = openTill();

    const SubmitResult result = chargeTwoKinds(*cart);
    ASSERT_TRUE(result.ok);
    ASSERT_TRUE(result.saleId);
    EXPECT_TRUE(result.dteExpected);
    EXPECT_TRUE(result.dteIssued);
    // 409000 by card plus 300000 in cash is 709000, less the 609000 due.
    EXPECT_EQ(result.changeCents, 100000);
    // Having no printer is an outcome of its own and not a failed charge: ok stays true and the
    // document is still issued.
    EXPECT_EQ(result.printOutcome, PrintOutcome::noPrinter);
    EXPECT_TRUE(cart->state().isEmpty());
    EXPECT_FALSE(cart->state().isSubmitting);
    EXPECT_FALSE(cart->state().activeSaleId);

    const QString saleId = *result.saleId;
    const auto sold = saleRow(saleId);
    ASSERT_TRUE(sold);
    EXPECT_EQ(sold->status, "completed");
    EXPECT_EQ(sold->docType, "boleta_afecta");
    EXPECT_EQ(sold->totalCents, 609000);
    EXPECT_TRUE(sold->soldAt);
    EXPECT_EQ(run(db().dao<LocalPaymentsDao>().getBySale(saleId)).size(), 2);

    const SiiDteLocalData dte = *run(db().dao<SiiDteLocalDao>().get(saleId));
    EXPECT_EQ(dte.status, "issued") << dte.lastError.value_or(QString()).toStdString();
    ASSERT_TRUE(dte.folio);
    EXPECT_EQ(*dte.folio, 1);
    // The file name starts with the document type leased above and the folio asserted just before,
    // so the pattern finds the file of this one document.
    const QStringList xml = QDir(BoletaEmissionService::xmlFolder()).entryList({QStringLiteral("39_1_*.xml")}, QDir::Files);
    EXPECT_EQ(xml.size(), 1);

    // The upload runs after the charge, without holding it.
    ASSERT_TRUE(waitUntil([&] { return saleRow(saleId)->syncStatus == QLatin1String("synced"); }));
    // A synced row does not yet mean the notifier has finished. The reported flag and the status
    // row checked below need it idle.
    settleUploads();
    const auto stored = server->storedSales();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].localId, saleId);
    EXPECT_EQ(stored[0].items, 2);
    EXPECT_EQ(stored[0].payments, 2);
    EXPECT_EQ(saleRow(saleId)->serverId, stored[0].id);
    // Counts requests, not stored sales. A sale sent twice would still be stored once, so only
    // this figure shows a needless second upload.
    EXPECT_EQ(server->saleCalls(), 1);
    EXPECT_TRUE(run(db().dao<SiiDteLocalDao>().get(saleId))->reported);
    EXPECT_EQ(statusRow(), "OK");
}

// A factura asked for at the till keeps the amount charged in its signed document, its seal, its
// ticket and on the server; a return credits what was paid for the units, and the same units
// cannot be credited a second time from this terminal.
TEST_F(PosChargeE2eTest, TillFacturaAndItsCreditNotesCarryTheChargedAmounts) {
    registerTerminal();
    ASSERT_TRUE(run(c.read(folioOrchestratorProvider).ensureFoliosFor(33)).ok);
    auto cart = openTill();
    run(cart->addProduct(chargeProduct(QStringLiteral("p-vino"), QStringLiteral("Vino reserva"), 569000)));
    ProductEntity queso = chargeProduct(QStringLiteral("p-queso"), QStringLiteral("Queso de campo"), 299000);
    queso.priceUnit = QStringLiteral("kg");
    queso.saleUnit = QStringLiteral("g");
    // The quantity is in the sale unit and the price is per price unit: 2300 g is 2,3 kg, and 2,3
    // × 299000 = 687700. The credit note dialog further down takes the same quantity in kilos.
    run(cart->addWeighableProduct(queso, 2300));
    const qint64 total = cart->state().totalCents();
    ASSERT_EQ(total, 1256700);  // 5.690 + 2,3 kg × 2.990 = 6.877

    CustomerEntity customer;
    customer.id = QStringLiteral("cust-1");
    customer.orgId = kDteOrgId;
    customer.rut = QStringLiteral("11111111-1");
    customer.name = QStringLiteral("Ferretería El Roble");
    customer.giro = QStringLiteral("Ferretería");
    customer.streetAddress = QStringLiteral("Camino Real 1200");
    customer.commune = QStringLiteral("Maipú");
    const SubmitResult result = run(cart->submit(customer, SaleDocType::factura,
                                                 {PaymentEntity{QStringLiteral("cash"), total, 0, std::nullopt}},
                                                 FacturaTipo::afecta));
    ASSERT_TRUE(result.ok && result.saleId);
    EXPECT_TRUE(result.dteIssued);
    const QString saleId = *result.saleId;

    // A factura from the till is kept among the manual invoices and found by the sale's local id,
    // while a boleta's row is read through SiiDteLocalDao.
    ManualInvoicesDao& invoices = db().dao<ManualInvoicesDao>();
    const auto row = run(invoices.getBySaleLocalId(saleId));
    ASSERT_TRUE(row && row->dteXml && row->internalCode);
    EXPECT_EQ(row->status, "issued") << row->lastError.value_or(QString()).toStdString();
    // Document amounts are whole pesos, so 1256700 becomes 12567. MntTotal is the total in the
    // document's header, MNT the one inside its seal, and MntBruto 1 declares that the line
    // amounts already include the tax.
    EXPECT_EQ(documentAmount(*row->dteXml, QStringLiteral("MntTotal")), 12567);
    EXPECT_EQ(documentAmount(*row->dteXml, QStringLiteral("MNT")), 12567);
    EXPECT_EQ(documentAmount(*row->dteXml, QStringLiteral("MntBruto")), 1);
    // The sum is checked because rounding can lose or gain a peso. 12567 / 1,19 rounds to 10561,
    // and 19 % of that rounds to 2007, which together make 12568. One part has to be taken as the
    // remainder of the total.
    EXPECT_EQ(documentAmount(*row->dteXml, QStringLiteral("MntNeto")) + documentAmount(*row->dteXml, QStringLiteral("IVA")),
              12567);
    EXPECT_TRUE(run(invoices.montoBruto(row->id))) << "a retry signs the same gross document";

    const auto ticket = run(c.read(facturaThermalPrintServiceProvider).buildTicket(saleId));
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticketAmount(*ticket, QStringLiteral("TOTAL")), 12567);
    // A label missing from the ticket counts as 0, so the sum fails instead of reading an absent
    // value.
    EXPECT_EQ(ticketAmount(*ticket, QStringLiteral("TOTAL NETO")).value_or(0) +
                  ticketAmount(*ticket, QStringLiteral("IVA (19%)")).value_or(0),
              12567);

    // The sale and its factura reach the server with the same amount.
    ASSERT_TRUE(waitUntil([&] { return saleRow(saleId)->syncStatus == QLatin1String("synced"); }));
    settleUploads();
    ASSERT_EQ(server->storedSales().size(), 1u);
    EXPECT_EQ(server->storedSales()[0].totalCents, total);
    // Reporting is run directly here, once the sale is on the server, so the next line can read
    // the flag without waiting.
    run(c.read(dteOutboxServiceProvider).reportPending());
    ASSERT_TRUE(run(invoices.getBySaleLocalId(saleId))->reported);

    // Declared before the dialogs that take it as parent. They live on the stack and are destroyed
    // first, so the window has no child left to delete.
    QWidget window;
    window.resize(1280, 768);
    window.show();
    const QString code = QString::number(*row->internalCode);
    // Finds the factura by its internal code in a fresh dialog, as the cashier would.
    const auto openFound = [&](CreditNoteDialog& dialog) {
        // The dialog must be shown before searching: isVisible() on the error label is false while
        // its window is hidden, and a failed search would then go unnoticed until the wait ran
        // out.
        dialog.show();
        dialog.codeField()->setText(code);
        dialog.search();
        // Waits for either ending, a factura or an error, and only the first returns true.
        EXPECT_TRUE(waitUntil([&] { return dialog.found().has_value() || dialog.searchError()->isVisible(); }));
        return dialog.found().has_value();
    };
    const auto issue = [&](const FacturaDraft& draft) {
        const FacturaEmissionResult issued = run(c.read(facturaEmissionServiceProvider).emit(draft));
        EXPECT_TRUE(issued.ok) << issued.error.value_or(QString()).toStdString();
        return issued.dteXml.value_or(QString());
    };

    CreditNoteDialog first(c, kDteOrgId, &window);
    ASSERT_TRUE(openFound(first));
    EXPECT_EQ(first.found()->totalCents, total);
    EXPECT_TRUE(first.history().montoBruto);
    first.selectOperation(NcOperation::devolucion);
    // One row per line of the factura in the order sold: row 0 is the wine, row 1 the cheese.
    ASSERT_EQ(first.returnRowCount(), 2);
    first.rutField()->edit()->setText(customer.rut);
    first.razonSocialField()->edit()->setText(customer.name);
    first.returnField(0)->edit()->setText(QStringLiteral("1"));
    first.confirmDetail();
    ASSERT_TRUE(first.draft());
    EXPECT_TRUE(first.draft()->montoBruto);
    // The note has to be issued, not just drafted, before the second dialog searches, because that
    // search is where the earlier return comes to light.
    const QString wineBack = issue(*first.draft());
    EXPECT_EQ(documentAmount(wineBack, QStringLiteral("MntTotal")), 5690) << "what was paid for the bottle";
    EXPECT_EQ(documentAmount(wineBack, QStringLiteral("MNT")), 5690);

    // A fresh dialog is needed: the first one loaded its history before the wine was credited.
    CreditNoteDialog second(c, kDteOrgId, &window);
    ASSERT_TRUE(openFound(second));
    second.selectOperation(NcOperation::anulacion);
    second.rutField()->edit()->setText(customer.rut);
    second.razonSocialField()->edit()->setText(customer.name);
    second.confirmDetail();
    EXPECT_FALSE(second.draft()) << "cancelling the whole factura would credit the bottle twice";
    EXPECT_FALSE(second.anulacionError()->isHidden());
    EXPECT_TRUE(second.anulacionError()->text().startsWith(QStringLiteral("Este documento ya tiene devoluciones")));

    second.selectOperation(NcOperation::devolucion);
    ASSERT_NE(second.returnedNote(0), nullptr);
    EXPECT_EQ(second.returnedNote(0)->text(), QStringLiteral("Devuelto por completo"));
    EXPECT_FALSE(second.returnField(0)->edit()->isEnabled());
    // setText() works on a disabled field, so this gets past the lock in the window and shows that
    // confirmDetail() checks the quantity itself. One bottle sold less one returned leaves 0,
    // hence the maximum in the message.
    second.returnField(0)->edit()->setText(QStringLiteral("1"));
    second.confirmDetail();
    EXPECT_FALSE(second.draft());
    EXPECT_EQ(second.returnField(0)->error(), QStringLiteral("Máx. 0"));
    // The refused quantity has to go, or row 0 would stop the cheese from being confirmed as well.
    second.returnField(0)->edit()->clear();
    // Typed in kilos with a decimal comma: 2,3 × 2.990 = 6.877. With the wine's 5.690 the two
    // notes add up to the factura's 12.567, no peso over or short.
    second.returnField(1)->edit()->setText(QStringLiteral("2,3"));
    second.confirmDetail();
    ASSERT_TRUE(second.draft());
    const QString cheeseBack = issue(*second.draft());
    EXPECT_EQ(documentAmount(cheeseBack, QStringLiteral("MntTotal")), 6877) << "what was paid for the cheese";
    second.reject();
    first.reject();
}

TEST_F(PosChargeE2eTest, OfflineSalesWaitAndAreSentExactlyOnceWhenTheConnectionReturns) {
    registerTerminal();
    ASSERT_TRUE(run(c.read(folioOrchestratorProvider).ensureFoliosFor(39)).ok);
    // Switched off only after the folios are leased, which is why both charges can still be
    // signed.
    online->store(false);
    auto cart = openTill();
    const SubmitResult first = chargeTwoKinds(*cart);
    const SubmitResult second = chargeTwoKinds(*cart);
    ASSERT_TRUE(first.ok && second.ok);
    EXPECT_TRUE(first.dteIssued && second.dteIssued);  // signed on the terminal, no server needed

    // ERROR shows that the notifier has tried and given up for now. Checking the call count before
    // that could pass merely because nothing had run yet.
    ASSERT_TRUE(waitUntil([&] { return statusRow() == QLatin1String("ERROR"); }));
    EXPECT_EQ(server->saleCalls(), 0);
    EXPECT_EQ(saleRow(*first.saleId)->syncStatus, "pending");
    ASSERT_TRUE(waitUntil([&] { return c.read(pendingSyncCountProvider).state() == 2; }));

    // Back online: the retry and an outbox run race; each sale still reaches the server once.
    online->store(true);
    auto outbox = c.read(outboxRunnerProvider).run();
    run(std::move(outbox));
    ASSERT_TRUE(waitUntil([&] {
        return saleRow(*first.saleId)->syncStatus == QLatin1String("synced") &&
               saleRow(*second.saleId)->syncStatus == QLatin1String("synced");
    }));
    settleUploads();
    // Two sales and two requests: whichever of the retry and the outbox run comes second finds
    // nothing left to send.
    EXPECT_EQ(server->saleCalls(), 2);
    EXPECT_EQ(server->storedSales().size(), 2u);
    EXPECT_EQ(statusRow(), "OK");
    ASSERT_TRUE(waitUntil([&] { return c.read(pendingSyncCountProvider).state() == 0; }));
}

TEST_F(PosChargeE2eTest, AMissingSignerRecordsTheSaleAndLeavesTheDocumentPending) {
    registerTerminal();
    ASSERT_TRUE(run(c.read(folioOrchestratorProvider).ensureFoliosFor(39)).ok);
    // Replaced before the till opens, so the charge meets the throwing factory. The exception must
    // end inside the emission step, because submit() is expected to return ok.
    c.overrideWith(siiDteSignerProvider, [](Container&) -> std::shared_ptr<SiiDteSigner> {
        throw SiiSignerUnavailable(QStringLiteral("no se encontró libsiidte.so"));
    });
    auto cart = openTill();
    const SubmitResult result = chargeTwoKinds(*cart);
    ASSERT_TRUE(result.ok);
    // Expected but not issued is how a caller tells a document still waiting from a sale that has
    // none, as with boletaManual, where dteExpected is false.
    EXPECT_TRUE(result.dteExpected);
    EXPECT_FALSE(result.dteIssued);
    EXPECT_EQ(saleRow(*result.saleId)->status, "completed");
    const SiiDteLocalData dte = *run(db().dao<SiiDteLocalDao>().get(*result.saleId));
    EXPECT_EQ(dte.status, "pending");
    EXPECT_FALSE(dte.lastError.value_or(QString()).isEmpty());
    // The sale itself still goes up.
    ASSERT_TRUE(waitUntil([&] { return saleRow(*result.saleId)->syncStatus == QLatin1String("synced"); }));
}

TEST_F(PosChargeE2eTest, ASaleAlreadyOnTheServerCountsAsSynced) {
    registerTerminal();
    online->store(false);
    auto cart = openTill();
    run(cart->addProduct(chargeProduct(QStringLiteral("p-pan"), QStringLiteral("Pan"), 100000)));
    const SubmitResult result = run(cart->submit(std::nullopt, SaleDocType::boletaManual,
                                                 {PaymentEntity{QStringLiteral("cash"), 100000, 0, std::nullopt}}));
    ASSERT_TRUE(result.ok);
    EXPECT_FALSE(result.dteExpected);
    // A first upload whose answer was lost: the server has the sale, the row still waits.
    run(c.read(saleSyncServiceProvider).syncPending());
    // Makes the row due for upload again while the server keeps its copy, so the next attempt is
    // answered as a duplicate.
    run(db().dao<LocalSalesDao>().markFailed(*result.saleId));
    online->store(true);
    // Waits for the prefix and not just for a synced status, since only the second, conflicting
    // upload leaves it.
    ASSERT_TRUE(waitUntil([&] { return saleRow(*result.saleId)->serverId.value_or(QString()).startsWith("conflict-"); }));
    settleUploads();
    EXPECT_EQ(saleRow(*result.saleId)->serverId, QStringLiteral("conflict-") + *result.saleId);
    EXPECT_EQ(saleRow(*result.saleId)->syncStatus, "synced");
    EXPECT_EQ(server->storedSales().size(), 1u);
}

// The checkout's customer is not the cart's (the cart's write of it failed): charged for that
// customer, the sale comes to another total. Nothing is completed; the cart takes that customer and
// its prices at once, and the refusal says what changed and what the payments taken pay beyond the
// new total; paid for the new total, it is charged.
TEST_F(PosChargeE2eTest, AChargeForAnotherCustomerThanTheCartsTakesItsPricesAndStoresNothing) {
    // The promotion takes 50 % off for the tag vip, which only the customer passed to submit()
    // carries. The cart itself has no customer, so it starts at the full 100000.
    auto promotions = std::make_shared<PosScriptedPromotions>(c);
    pricing::PromotionEntity vip = posPercentOff(QStringLiteral("vip"), 50, QStringLiteral("vip"));
    vip.name = QStringLiteral("Clientes VIP");
    promotions->promotions = {vip};
    c.overrideWithValue(promotionRepositoryProvider, std::static_pointer_cast<PromotionRepository>(promotions));
    registerTerminal();
    auto cart = openTill();
    run(cart->addProduct(chargeProduct(QStringLiteral("p-pan"), QStringLiteral("Pan"), 100000)));
    // Taken once and used to the end: the refusal keeps the same sale, which is repriced and later
    // completed under this id.
    const QString saleId = *cart->state().activeSaleId;
    CustomerEntity ana;
    ana.id = QStringLiteral("c-ana");
    ana.name = QStringLiteral("Ana Pérez");
    ana.tags = {QStringLiteral("vip")};

    // The payment matches the old total. Pricing for Ana gives 50000, so the 100000 taken exceeds
    // it by 50000, the $500 named at the end of the message.
    const SubmitResult refused =
        run(cart->submit(ana, SaleDocType::boletaManual, {PaymentEntity{QStringLiteral("cash"), 100000, 0, std::nullopt}}));
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.repriced);
    EXPECT_EQ(refused.error, QStringLiteral("El total cambió de $1.000 a $500: ahora aplica la promoción «Clientes VIP»; "
                                            "cambió el cliente. La venta no se registró. Los pagos tomados se mantienen y "
                                            "superan el total en $500."));
    // The stored row and the cart must agree after the refusal: still active, the new total
    // written, and no payment kept.
    EXPECT_EQ(saleRow(saleId)->status, "active");
    EXPECT_EQ(saleRow(saleId)->totalCents, 50000);
    EXPECT_TRUE(run(db().dao<LocalPaymentsDao>().getBySale(saleId)).isEmpty());
    EXPECT_EQ(cart->state().customer, ana);
    EXPECT_EQ(cart->state().totalCents(), 50000);
    EXPECT_FALSE(cart->state().isSubmitting);

    // The cart now holds this customer and her prices, so the same call with 50000 finds nothing
    // changed and completes.
    const SubmitResult sold =
        run(cart->submit(ana, SaleDocType::boletaManual, {PaymentEntity{QStringLiteral("cash"), 50000, 0, std::nullopt}}));
    ASSERT_TRUE(sold.ok) << sold.error.value_or(QString()).toStdString();
    EXPECT_EQ(saleRow(saleId)->status, "completed");
    EXPECT_EQ(saleRow(saleId)->totalCents, 50000);
}

TEST_F(PosChargeE2eTest, ChargeRefusalsAndFailuresLeaveTheCartUsable) {
    // The steps below share one cart and build on each other, so their order matters: each relies
    // on the sale the previous one left active, or on the cart it emptied.
    registerTerminal();
    auto cart = openTill();
    // Nothing to charge.
    const SubmitResult empty = run(cart->submit(std::nullopt, SaleDocType::boletaManual, {}));
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.error, QStringLiteral("No hay una venta activa que cobrar."));

    run(cart->addProduct(chargeProduct(QStringLiteral("p-pan"), QStringLiteral("Pan"), 100000)));
    const QString saleId = *cart->state().activeSaleId;
    const QList<PaymentEntity> paid{PaymentEntity{QStringLiteral("cash"), 100000, 0, std::nullopt}};

    // Payments that do not pay the cart as written (taken against a cart shown before a write
    // that failed): refused before anything is written.
    for (const QList<PaymentEntity>& wrong : {QList<PaymentEntity>{},
                                              QList<PaymentEntity>{{QStringLiteral("cash"), 600000, 0, std::nullopt}}}) {
        // Paying nothing and paying 600000 for 100000 are both refused. isSubmitting must drop
        // back each time, or the cart would still count as being charged.
        const SubmitResult refused = run(cart->submit(std::nullopt, SaleDocType::boletaManual, wrong));
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.error,
                  QStringLiteral("Los pagos no coinciden con el total de la venta. Revisa los pagos antes de cobrar."));
        EXPECT_EQ(saleRow(saleId)->status, "active");
        EXPECT_FALSE(cart->state().isSubmitting);
    }

    // A write that fails inside the completing transaction: nothing of the charge is stored, the
    // cart is kept and can be charged again.
    run(db().run([](db::Db& d) {
        d.execute(QStringLiteral("ALTER TABLE local_payments RENAME TO local_payments_away"), {},
                  {QStringLiteral("local_payments")});
    }));
    // Refusals come back as a result with ok false, while a storage failure is thrown, so a caller
    // has to handle both.
    EXPECT_ANY_THROW(run(cart->submit(std::nullopt, SaleDocType::boletaManual, paid)));
    EXPECT_FALSE(cart->state().isSubmitting);
    EXPECT_EQ(cart->state().activeSaleId, saleId);
    EXPECT_EQ(saleRow(saleId)->status, "active");
    // No sale time means the completion was undone together with the payments and not left half
    // written.
    EXPECT_FALSE(saleRow(saleId)->soldAt);
    // Restored so that the next charge fails for its own reason and not for the missing table.
    run(db().run([](db::Db& d) {
        d.execute(QStringLiteral("ALTER TABLE local_payments_away RENAME TO local_payments"), {},
                  {QStringLiteral("local_payments")});
    }));

    // The sale completed elsewhere meanwhile (a second window, a crash after the commit): the
    // charge is refused, the cart empties instead of offering the same sale again.
    run(db().dao<LocalSalesDao>().completeSale(saleId, QDateTime::currentDateTime()));
    EXPECT_ANY_THROW(run(cart->submit(std::nullopt, SaleDocType::boletaManual, paid)));
    EXPECT_FALSE(cart->state().isSubmitting);
    // The earlier failure kept the cart because its sale was still active. Here the row is already
    // completed, so keeping it would offer a paid sale for charging.
    EXPECT_TRUE(cart->state().isEmpty());

    // No organisation in the session: refused before anything is written.
    run(cart->addProduct(chargeProduct(QStringLiteral("p-pan"), QStringLiteral("Pan"), 100000)));
    const QString next = *cart->state().activeSaleId;
    // Saved after the product was added, so there is an active sale to charge and the session is
    // what changed.
    run(c.read(sessionProvider)
            .save(std::make_shared<const AuthSession>(QString(), QStringLiteral("tok"), QStringLiteral("u1"),
                                                      QStringLiteral("Admin"), QStringLiteral("a@b.cl"),
                                                      QStringLiteral("admin"), QStringList{}, QStringList{})));
    const SubmitResult refused = run(cart->submit(std::nullopt, SaleDocType::boletaManual, {}));
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.error.has_value());
    EXPECT_EQ(saleRow(next)->status, "active");
    EXPECT_FALSE(cart->state().isSubmitting);
}

}  // namespace
}  // namespace palvenor::test

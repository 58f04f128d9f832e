// A charge from the cart to the server against the development server in-process over loopback
// TLS: the sale recorded completed in one piece, its boleta signed with a leased folio and saved,
// the sale uploaded once with the server's id, the document reported and the status row; offline
// everything waits and is sent exactly once when the connection returns; a missing signer leaves
// the sale recorded and its document pending with the reason.

#include "../sii/dte_fixture.h"

#include "database/daos/local_payments_dao.h"
#include "database/daos/sii_dte_local_dao.h"
#include "database/tables/app_status_table.h"
#include "features/pos/data/services/sale_sync_service.h"
#include "features/pos/presentation/providers/checkout_notifier.h"
#include "features/pos/presentation/providers/pos_notifier.h"
#include "features/pos/presentation/providers/sale_sync_notifier.h"
#include "features/sii/data/services/boleta_emission_service.h"
#include "features/sii/data/services/folio_orchestrator.h"
#include "features/sync/sync_services.h"

#include <QDir>

#include <atomic>

namespace palvenor::test {
namespace pos_charge_e2e_test {

class PosChargeE2eTest : public DteFixture {
protected:
    PosChargeE2eTest() {
        c.overrideWithValue(isOnlineProvider, std::make_shared<IsOnline>([flag = online] { return flag->load(); }));
        c.overrideWith(saleSyncNotifierProvider, [](Container& k) {
            return std::make_shared<SaleSyncNotifier>(k, std::chrono::milliseconds(100));
        });
        registerPosFeature(c);
    }
    ~PosChargeE2eTest() override { settleUploads(); }

    void settleUploads() {
        waitUntil([this] {
            return !c.has(saleSyncNotifierProvider) ||
                   (!c.read(saleSyncNotifierProvider).isBusy() && !c.read(saleSyncNotifierProvider).retryPending());
        });
    }

    std::shared_ptr<PosNotifier> openTill() {
        auto cart = readPosNotifier(c);
        run(cart->init(deviceId, kDteStoreId));
        return cart;
    }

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
        const qint64 total = cart.state().totalCents();
        EXPECT_EQ(total, 609000);
        CheckoutNotifier checkout;
        PaymentKindEntity card{.code = QStringLiteral("card_debit"), .label = QStringLiteral("Débito"), .allowsPartial = true};
        PaymentKindEntity cash{.code = QStringLiteral("cash"), .label = QStringLiteral("Efectivo"),
                               .requiresChange = true, .allowsPartial = true, .isCashEquivalent = true};
        checkout.selectKind(card);
        EXPECT_EQ(checkout.addLineWithReference(409000, QStringLiteral("VCH-77"), total), std::nullopt);
        checkout.selectKind(cash);
        EXPECT_EQ(checkout.addLine(300000, total), std::nullopt);
        EXPECT_TRUE(checkout.state().isComplete(total));
        return run(cart.submit(std::nullopt, SaleDocType::boletaAfecta, checkout.state().payments()));
    }

    std::optional<LocalSale> saleRow(const QString& id) { return run(db().dao<LocalSalesDao>().getById(id)); }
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
    ASSERT_TRUE(run(c.read(folioOrchestratorProvider).ensureFoliosFor(39)).ok);
    auto cart = openTill();

    const SubmitResult result = chargeTwoKinds(*cart);
    ASSERT_TRUE(result.ok);
    ASSERT_TRUE(result.saleId);
    EXPECT_TRUE(result.dteExpected);
    EXPECT_TRUE(result.dteIssued);
    EXPECT_EQ(result.changeCents, 100000);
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
    const QStringList xml = QDir(BoletaEmissionService::xmlFolder()).entryList({QStringLiteral("39_1_*.xml")}, QDir::Files);
    EXPECT_EQ(xml.size(), 1);

    // The upload runs after the charge, without holding it.
    ASSERT_TRUE(waitUntil([&] { return saleRow(saleId)->syncStatus == QLatin1String("synced"); }));
    settleUploads();
    const auto stored = server->storedSales();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].localId, saleId);
    EXPECT_EQ(stored[0].items, 2);
    EXPECT_EQ(stored[0].payments, 2);
    EXPECT_EQ(saleRow(saleId)->serverId, stored[0].id);
    EXPECT_EQ(server->saleCalls(), 1);
    EXPECT_TRUE(run(db().dao<SiiDteLocalDao>().get(saleId))->reported);
    EXPECT_EQ(statusRow(), "OK");
}

TEST_F(PosChargeE2eTest, OfflineSalesWaitAndAreSentExactlyOnceWhenTheConnectionReturns) {
    registerTerminal();
    ASSERT_TRUE(run(c.read(folioOrchestratorProvider).ensureFoliosFor(39)).ok);
    online->store(false);
    auto cart = openTill();
    const SubmitResult first = chargeTwoKinds(*cart);
    const SubmitResult second = chargeTwoKinds(*cart);
    ASSERT_TRUE(first.ok && second.ok);
    EXPECT_TRUE(first.dteIssued && second.dteIssued);  // signed on the terminal, no server needed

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
    EXPECT_EQ(server->saleCalls(), 2);
    EXPECT_EQ(server->storedSales().size(), 2u);
    EXPECT_EQ(statusRow(), "OK");
    ASSERT_TRUE(waitUntil([&] { return c.read(pendingSyncCountProvider).state() == 0; }));
}

TEST_F(PosChargeE2eTest, AMissingSignerRecordsTheSaleAndLeavesTheDocumentPending) {
    registerTerminal();
    ASSERT_TRUE(run(c.read(folioOrchestratorProvider).ensureFoliosFor(39)).ok);
    c.overrideWith(siiDteSignerProvider, [](Container&) -> std::shared_ptr<SiiDteSigner> {
        throw SiiSignerUnavailable(QStringLiteral("no se encontró libsiidte.so"));
    });
    auto cart = openTill();
    const SubmitResult result = chargeTwoKinds(*cart);
    ASSERT_TRUE(result.ok);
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
    run(db().dao<LocalSalesDao>().markFailed(*result.saleId));
    online->store(true);
    ASSERT_TRUE(waitUntil([&] { return saleRow(*result.saleId)->serverId.value_or(QString()).startsWith("conflict-"); }));
    settleUploads();
    EXPECT_EQ(saleRow(*result.saleId)->serverId, QStringLiteral("conflict-") + *result.saleId);
    EXPECT_EQ(saleRow(*result.saleId)->syncStatus, "synced");
    EXPECT_EQ(server->storedSales().size(), 1u);
}

TEST_F(PosChargeE2eTest, ChargeRefusalsAndFailuresLeaveTheCartUsable) {
    registerTerminal();
    auto cart = openTill();
    // Nothing to charge.
    const SubmitResult empty = run(cart->submit(std::nullopt, SaleDocType::boletaManual, {}));
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.error, QStringLiteral("No hay una venta activa que cobrar."));

    run(cart->addProduct(chargeProduct(QStringLiteral("p-pan"), QStringLiteral("Pan"), 100000)));
    const QString saleId = *cart->state().activeSaleId;

    // A write that fails inside the completing transaction: nothing of the charge is stored, the
    // cart is kept and can be charged again.
    run(db().run([](db::Db& d) {
        d.execute(QStringLiteral("ALTER TABLE local_payments RENAME TO local_payments_away"), {},
                  {QStringLiteral("local_payments")});
    }));
    EXPECT_ANY_THROW(run(cart->submit(std::nullopt, SaleDocType::boletaManual,
                                      {PaymentEntity{QStringLiteral("cash"), 100000, 0, std::nullopt}})));
    EXPECT_FALSE(cart->state().isSubmitting);
    EXPECT_EQ(cart->state().activeSaleId, saleId);
    EXPECT_EQ(saleRow(saleId)->status, "active");
    EXPECT_FALSE(saleRow(saleId)->soldAt);
    run(db().run([](db::Db& d) {
        d.execute(QStringLiteral("ALTER TABLE local_payments_away RENAME TO local_payments"), {},
                  {QStringLiteral("local_payments")});
    }));

    // The sale completed elsewhere meanwhile (a second window, a crash after the commit): the
    // charge is refused, the cart empties instead of offering the same sale again.
    run(db().dao<LocalSalesDao>().completeSale(saleId, QDateTime::currentDateTime()));
    EXPECT_ANY_THROW(run(cart->submit(std::nullopt, SaleDocType::boletaManual, {})));
    EXPECT_FALSE(cart->state().isSubmitting);
    EXPECT_TRUE(cart->state().isEmpty());

    // No organisation in the session: refused before anything is written.
    run(cart->addProduct(chargeProduct(QStringLiteral("p-pan"), QStringLiteral("Pan"), 100000)));
    const QString next = *cart->state().activeSaleId;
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

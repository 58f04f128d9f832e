// The till of the crash tests, run only in the child process (disabled otherwise): it opens the
// selling page's cart on the database the parent prepared, checks the cart it restores, charges
// sales until the database holds the asked number of completed ones, then drains the outboxes and
// exits. The parent kills it at chosen or random moments and starts it again on the same files.

#include "charge_crash_harness.h"

#include "core/grpc/app_config.h"
#include "core/grpc/grpc_providers.h"
#include "core/providers/container.h"
#include "core/services/app_paths.h"
#include "core/services/preferences.h"
#include "database/app_database.h"
#include "database/daos/local_sales_dao.h"
#include "database/database_provider.h"
#include "features/auth/data/stored_session_token_store.h"
#include "features/device/domain/device_info_provider.h"
#include "features/pos/presentation/providers/pos_notifier.h"
#include "features/pos/presentation/providers/sale_sync_notifier.h"
#include "features/sii/data/ffi/sii_dte_signer.h"
#include "features/sii/data/services/dte_terminal.h"
#include "features/sii/data/services/folio_orchestrator.h"
#include "features/sii/sii_feature.h"
#include "features/sync/sync_services.h"
#include "platform/data_protection.h"
#include "support/test_env.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace palvenor::test {
namespace {

using namespace crash;

ProductEntity tillProduct(const QString& id, const QString& name, qint64 cents) {
    ProductEntity p;
    p.id = id;
    p.orgId = QStringLiteral("1280f160-5797-43c2-8e00-e572178f3196");
    p.sku = id.toUpper();
    p.name = name;
    p.unitPriceCents = cents;
    p.taxRatePct = 19.0;
    return p;
}

qint64 tillTicketOf(const PosState& s) {
    if (s.items.isEmpty() || !s.items.first().product) return 0;
    const QString id = s.items.first().product->id;
    if (!id.startsWith(QLatin1String(kTicketPrefix))) return 0;
    return id.mid(int(qstrlen(kTicketPrefix))).toLongLong();
}

qint64 tillScalar(AppDatabase& db, const QString& sql) {
    // MAX over no rows is NULL: read as none, counted as 0.
    return run(db.read([sql](db::Db& d) { return d.scalar<std::optional<qint64>>(sql).value_or(std::nullopt).value_or(0); }));
}

// Sales, boletas and facturas that still wait for the server or the signer.
qint64 tillOutstanding(AppDatabase& db) {
    return tillScalar(db, QStringLiteral("SELECT COUNT(*) FROM local_sales WHERE status = 'completed' "
                                         "AND sync_status <> 'synced'")) +
           tillScalar(db, QStringLiteral("SELECT COUNT(*) FROM sii_dte_local WHERE status <> 'issued' OR reported = 0")) +
           tillScalar(db, QStringLiteral("SELECT COUNT(*) FROM manual_invoices_local WHERE status <> 'issued' "
                                         "OR reported = 0"));
}

SaleDocType tillDocTypeOf(qint64 ticket) {
    if (ticket % 7 == 0) return SaleDocType::factura;
    if (ticket % 5 == 4) return SaleDocType::boletaManual;
    return SaleDocType::boletaAfecta;
}

CustomerEntity tillCustomer() {
    CustomerEntity c;
    c.id = QStringLiteral("crash-customer");
    c.clientType = QStringLiteral("company");
    c.rut = QStringLiteral("76086428-5");
    c.name = QStringLiteral("Distribuidora Andina Ltda.");
    c.giro = QStringLiteral("Comercio al por mayor");
    c.streetAddress = QStringLiteral("Av. Matta 455");
    c.commune = QStringLiteral("Santiago");
    return c;
}

void tillExit(int code, const char* why) {
    std::fprintf(stderr, "crash till: %s\n", why);
    std::fflush(stderr);
    std::_Exit(code);
}

TEST(ChargeCrashTill, DISABLED_ChargesAndDrains) {
    const QString rootDir = qEnvironmentVariable(kChildRootVar);
    ASSERT_FALSE(rootDir.isEmpty()) << "only the crash tests start the till";
    AppPaths::overrideRoot(rootDir);

    Container c;
    auto config = std::make_shared<api::AppConfig>();
    config->coreHost = QStringLiteral("127.0.0.1");
    config->port = qEnvironmentVariableIntValue(kChildPortVar);
    config->apiKey = qEnvironmentVariable(kChildApiKeyVar);
    config->caFile = qEnvironmentVariable(kChildCaVar);
    config->callTimeout = std::chrono::milliseconds(10000);
    c.overrideWithValue(api::appConfigProvider, config);
    const QString keyFile = rootDir + QStringLiteral("/protection.key");
    c.overrideWith(dataProtectionProvider, [keyFile](Container&) {
        return std::make_shared<DataProtection>(std::make_shared<FileProtectionKeyStore>(keyFile));
    });
    c.overrideWithValue(preferencesProvider, std::make_shared<Preferences>(rootDir + QStringLiteral("/preferences.ini")));
    c.overrideWith(siiDteSignerProvider,
                   [](Container&) { return SiiDteSigner::open(QStringLiteral(PALVENOR_SIIDTE_LIBRARY)); });
    useStoredSessionToken(c);
    c.overrideWithValue(isOnlineProvider, std::make_shared<IsOnline>([] { return true; }));
    c.overrideWith(saleSyncNotifierProvider, [](Container& k) {
        return std::make_shared<SaleSyncNotifier>(k, std::chrono::milliseconds(100));
    });
    registerSiiFeature(c);
    registerPosFeature(c);

    const DteTerminal terminal = run(loadedDteTerminal(c));
    ASSERT_FALSE(terminal.deviceId.isEmpty());
    const auto device = run(c.read(deviceInfoProvider).loaded());
    ASSERT_TRUE(device);
    AppDatabase& db = c.read(appDatabaseProvider);
    FolioOrchestrator& folios = c.read(folioOrchestratorProvider);

    auto cart = readPosNotifier(c);
    run(cart->init(terminal.deviceId, device->storeId));

    // The cart restored after a death is the open sale as stored: never a completed one, never
    // without its lines, its totals those of its lines.
    if (const auto open = cart->state().activeSaleId) {
        const PosState& s = cart->state();
        const auto row = run(db.dao<LocalSalesDao>().getById(*open));
        if (s.items.isEmpty() || s.items.size() != s.itemRowIds.size() || tillTicketOf(s) == 0 || !row ||
            row->status != QLatin1String(LocalSalesDao::kActive) || row->totalCents != s.totalCents()) {
            tillExit(kInsaneCartExit, "restored cart does not match its stored sale");
        }
    }
    if (tillScalar(db, QStringLiteral("SELECT COUNT(*) FROM local_sales WHERE status = 'active'")) > 1) {
        tillExit(kInsaneCartExit, "more than one open sale");
    }

    QFile journal(rootDir + QLatin1Char('/') + QLatin1String(kJournalFile));
    ASSERT_TRUE(journal.open(QIODevice::WriteOnly | QIODevice::Append));
    const qint64 target = qEnvironmentVariableIntValue(kChildSalesVar);
    const auto completed = [&db] {
        return tillScalar(db, QStringLiteral("SELECT COUNT(*) FROM local_sales WHERE status = 'completed'"));
    };

    while (completed() < target) {
        if (cart->state().items.isEmpty()) {
            const qint64 ticket =
                tillScalar(db, QStringLiteral("SELECT MAX(CAST(substr(product_id, %1) AS INTEGER)) FROM local_sale_items "
                                              "WHERE product_id LIKE '%2%'")
                                   .arg(qstrlen(kTicketPrefix) + 1)
                                   .arg(QLatin1String(kTicketPrefix))) +
                1;
            run(cart->addProduct(tillProduct(QLatin1String(kTicketPrefix) + QString::number(ticket),
                                             QStringLiteral("Ticket %1").arg(ticket), 100000 + ticket * 100)));
            for (qint64 i = 0; i < ticket % 3; ++i) {
                run(cart->addProduct(tillProduct(QStringLiteral("p-pan"), QStringLiteral("Pan amasado"), 150000)));
            }
        }
        const qint64 ticket = tillTicketOf(cart->state());
        const SaleDocType type = tillDocTypeOf(ticket);
        // The selling page's guard: a block with folios before an electronic document. Refused or
        // offline, the charge goes on and the document waits for the outbox.
        if (type == SaleDocType::boletaAfecta) run(folios.ensureFoliosFor(39));
        if (type == SaleDocType::factura) run(folios.ensureFoliosFor(33));
        const qint64 total = cart->state().totalCents();
        const QList<PaymentEntity> payments{
            PaymentEntity{QStringLiteral("card_debit"), total / 2, 0, QStringLiteral("VCH-%1").arg(ticket)},
            PaymentEntity{QStringLiteral("cash"), total - total / 2, 50000, std::nullopt}};
        const std::optional<CustomerEntity> customer =
            type == SaleDocType::factura ? std::optional<CustomerEntity>(tillCustomer()) : std::nullopt;
        const SubmitResult result = run(cart->submit(customer, type, payments));
        ASSERT_TRUE(result.ok && result.saleId);
        journal.write(QStringLiteral("%1 %2\n").arg(*result.saleId).arg(ticket).toUtf8());
        journal.flush();
    }

    // Drain: what earlier lives left waits in the outboxes; the outbox run signs, uploads and
    // reports it, with a folio block leased first as the next charge would.
    auto& uploads = c.read(saleSyncNotifierProvider);
    bool drained = false;
    for (int round = 0; round < 200 && !drained; ++round) {
        run(folios.ensureFoliosFor(39));
        if (tillScalar(db, QStringLiteral("SELECT COUNT(*) FROM manual_invoices_local WHERE status <> 'issued'")) > 0) {
            run(folios.ensureFoliosFor(33));
        }
        run(c.read(outboxRunnerProvider).run());
        waitUntil([&uploads] { return !uploads.isBusy(); });
        drained = tillOutstanding(db) == 0;
        if (!drained) waitUntil([] { return false; }, 50);
    }
    waitUntil([&uploads] { return !uploads.isBusy() && !uploads.retryPending(); });
    if (!drained) tillExit(kNotDrainedExit, "outboxes did not drain");
}

}  // namespace
}  // namespace palvenor::test

/*
 * Builds the container that the cash tests run on and gives them short ways to set up a terminal.
 * The constructor puts the test's key store, preferences, server address and clock in place, so a
 * test can go straight on with signIn() and registerDevice(), open a shift through actions() and
 * add money to it with addSale(). Clock and sale rows share one time, which advance() moves.
 * Commands may start an upload in the background; settle() waits for it, and the destructor does
 * so too.
 */
#pragma once

#include "core/grpc/app_config.h"
#include "core/providers/container.h"
#include "core/services/preferences.h"
#include "database/app_database.h"
#include "database/daos/cash_sessions_dao.h"
#include "database/database_provider.h"
#include "database/tables/local_payments_table.h"
#include "database/tables/local_sales_table.h"
#include "features/auth/domain/session_notifier.h"
#include "features/cash/data/cash_session_sync_service.h"
#include "features/cash/domain/cash_clock.h"
#include "features/cash/presentation/providers/cash_session_actions.h"
#include "features/device/domain/device_info_provider.h"
#include "platform/data_protection.h"
#include "support/loopback_grpc_server.h"
#include "support/test_env.h"

#include <QDate>
#include <QTime>

#include <memory>
#include <utility>

namespace palvenor::test {

// A root container over a temporary folder and a loopback TLS server: the real database and
// preferences, a clock the test moves, and helpers for the terminal, the user and sales.
class CashFixture {
public:
    static constexpr const char* kDevice = "dev-1";
    static constexpr const char* kStore = "store-1";

    CashFixture() {
        const QString keyFile = root.file(QStringLiteral("protection.key"));
        c.overrideWith(dataProtectionProvider, [keyFile](Container&) {
            return std::make_shared<DataProtection>(std::make_shared<FileProtectionKeyStore>(keyFile));
        });
        c.overrideWithValue(preferencesProvider, prefs);
        c.overrideWithValue(api::appConfigProvider, server.appConfig(root.path()));
        // The clock reads the member at each call, so advance() takes effect at once. It also ties
        // the container to this object's address, so a fixture must stay where it was built.
        c.overrideWithValue(cashClockProvider, std::make_shared<CashClock>([this] { return now; }));
    }

    // Lets an upload run started by a command end before the container goes.
    ~CashFixture() { settle(); }

    void settle() {
        // Asks has() first, because reading the provider would create the service only to learn
        // that it is idle.
        waitUntil([this] { return !c.has(cashSessionSyncServiceProvider) || !upload().isRunning(); });
    }

    AppDatabase& db() { return c.read(appDatabaseProvider); }
    CashSessionsDao& dao() { return db().dao<CashSessionsDao>(); }
    CashSessionActions& actions() { return c.read(cashSessionActionsProvider); }
    CashSessionSyncService& upload() { return c.read(cashSessionSyncServiceProvider); }

    // Saves a session directly, without a call to the server.
    void signIn() {
        run(c.read(sessionProvider)
                .save(std::make_shared<const AuthSession>(
                    QStringLiteral("org-1"), QStringLiteral("tok-1"), QStringLiteral("u1"), QStringLiteral("Ana"),
                    QStringLiteral("ana@example.cl"), QStringLiteral("admin"), QStringList{}, QStringList{})));
    }

    void registerDevice(const QString& id = QString::fromLatin1(kDevice)) {
        DeviceInfoEntity record;
        record.id = id;
        record.storeId = QString::fromLatin1(kStore);
        record.name = QStringLiteral("Caja 1");
        record.certFingerprint = QStringLiteral("fp");
        record.createdAt = QStringLiteral("2026-01-01T00:00:00Z");
        run(c.read(deviceInfoProvider).save(record));
    }

    // A sale of the shift with its payments (method code, amount in cents).
    void addSale(const QString& saleId, const QString& shiftId, const QString& status, qint64 totalCents,
                 const QList<std::pair<QString, qint64>>& payments) {
        // The times come from the fixture's clock, so the sale falls into the shift and not at the
        // real date. The total is not checked against the payments; the caller keeps them equal.
        run(db().insert(localSalesTable(), LocalSalesCompanion{.id = saleId,
                                                               .storeId = QString::fromLatin1(kStore),
                                                               .deviceId = QString::fromLatin1(kDevice),
                                                               .shiftLocalId = shiftId,
                                                               .status = status,
                                                               .totalCents = totalCents,
                                                               .createdAt = now,
                                                               .updatedAt = now}));
        int n = 0;
        for (const auto& [method, amount] : payments) {
            // Payments are numbered from 1 within the sale, as in "sale-1-p1" and "sale-1-p2", so
            // two payments by the same method do not collide.
            run(db().insert(localPaymentsTable(), LocalPaymentsCompanion{.id = saleId + QStringLiteral("-p%1").arg(++n),
                                                                         .saleId = saleId,
                                                                         .method = method,
                                                                         .amountCents = amount,
                                                                         .createdAt = now}));
        }
    }

    // Changes only the time and tells nobody: a widget shows the new time once it is drawn or
    // built again.
    void advance(int seconds) { now = now.addSecs(seconds); }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // container goes while the clock's time, the preferences, the server and the folder it uses
    // still exist; the folder comes first because the preferences file lies in it.
    TempRoot root;
    LoopbackGrpcServer server;
    std::shared_ptr<Preferences> prefs = std::make_shared<Preferences>(root.file(QStringLiteral("preferences.ini")));
    QDateTime now{QDate(2026, 3, 5), QTime(10, 7, 0)};
    Container c;
};

}  // namespace palvenor::test

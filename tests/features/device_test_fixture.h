#pragma once

#include "core/grpc/app_config.h"
#include "core/providers/container.h"
#include "core/services/preferences.h"
#include "core/services/sync_runner.h"
#include "database/app_database.h"
#include "database/database_provider.h"
#include "features/auth/domain/session_notifier.h"
#include "features/device/data/device_repository_impl.h"
#include "platform/data_protection.h"
#include "platform/machine_fingerprint.h"
#include "support/loopback_grpc_server.h"
#include "support/test_env.h"

#include <QFile>
#include <QStringList>

#include <functional>
#include <memory>

namespace palvenor::test {

// A sync runner that notes each pull as "<entity>:<org>" and runs an optional hook first.
class RecordingSyncRunner : public SyncRunner {
public:
    QCoro::Task<void> pullEntity(QString entity, QString orgId) override {
        if (beforePull) beforePull(entity, orgId);
        pulls.append(entity + QLatin1Char(':') + orgId);
        co_return;
    }
    QStringList pulls;
    std::function<void(const QString&, const QString&)> beforePull;
};

// A root container over a temporary folder and a loopback server: the real database, the real
// preferences (in the folder), a machine id read from a file of the folder, and a recording
// sync runner.
class DeviceFixture {
public:
    static constexpr const char* kInstallationId = "5b0f7c2e-8d1a-4c39-9e57-2f64a1d3c8b0";

    DeviceFixture() {
        const QString keyFile = root.file(QStringLiteral("protection.key"));
        c.overrideWith(dataProtectionProvider, [keyFile](Container&) {
            return std::make_shared<DataProtection>(std::make_shared<FileProtectionKeyStore>(keyFile));
        });
        c.overrideWithValue(preferencesProvider, prefs);
        c.overrideWithValue(api::appConfigProvider, server.appConfig(root.path()));
        c.overrideWithValue(syncRunnerProvider, std::shared_ptr<SyncRunner>(sync));
        // This installation's identity, made by an earlier registration.
        prefs->setString(QLatin1String(DeviceFingerprintService::kFallbackKey), QLatin1String(kInstallationId));
    }

    AppDatabase& db() { return c.read(appDatabaseProvider); }

    void signIn(const QString& orgId, QStringList storeIds = {}) {
        run(c.read(sessionProvider)
                .save(std::make_shared<const AuthSession>(orgId, QStringLiteral("tok-1"), QStringLiteral("u1"),
                                                          QStringLiteral("Ana"), QStringLiteral("ana@example.cl"),
                                                          QStringLiteral("admin"), std::move(storeIds), QStringList{})));
    }

    TempRoot root;
    LoopbackGrpcServer server;
    std::shared_ptr<Preferences> prefs = std::make_shared<Preferences>(root.file(QStringLiteral("preferences.ini")));
    std::shared_ptr<RecordingSyncRunner> sync = std::make_shared<RecordingSyncRunner>();
    Container c;
};

}  // namespace palvenor::test

#pragma once

#include "core/grpc/app_config.h"
#include "core/providers/container.h"
#include "core/services/preferences.h"
#include "database/app_database.h"
#include "database/database_provider.h"
#include "features/auth/domain/session_notifier.h"
#include "features/catalog/domain/catalog_errors.h"
#include "platform/data_protection.h"
#include "support/loopback_grpc_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <memory>

namespace palvenor::test {

// A container of the program's own entries aimed at a loopback server, with the real database
// and preferences in a temporary folder. signIn() stores a session of the given organisation.
class CatalogTest : public ::testing::Test {
protected:
    static constexpr const char* kOrg = "org-1";

    CatalogTest() {
        const QString keyFile = root.file(QStringLiteral("protection.key"));
        c.overrideWith(dataProtectionProvider, [keyFile](Container&) {
            return std::make_shared<DataProtection>(std::make_shared<FileProtectionKeyStore>(keyFile));
        });
        c.overrideWithValue(preferencesProvider,
                            std::make_shared<Preferences>(root.file(QStringLiteral("preferences.ini"))));
        c.overrideWithValue(api::appConfigProvider, server.appConfig(root.path()));
    }

    AppDatabase& db() { return c.read(appDatabaseProvider); }

    void signIn(const QString& orgId = QString::fromLatin1(kOrg)) {
        run(c.read(sessionProvider)
                .save(std::make_shared<const AuthSession>(orgId, QStringLiteral("tok-1"), QStringLiteral("u1"),
                                                          QStringLiteral("Ana"), QStringLiteral("ana@example.cl"),
                                                          QStringLiteral("admin"), QStringList{}, QStringList{})));
    }

    TempRoot root;
    LoopbackGrpcServer server;
    Container c;
};

// The feature text of a failing task, prefixed with the exception's kind; "<no failure>" when
// it succeeds and "<other>" for anything that is not a catalogue exception.
template <class Family, class T>
QString failureOf(QCoro::Task<T>&& task, const std::function<QString(const Family&)>& kind) {
    try {
        run(std::move(task));
    } catch (const Family& e) {
        return kind(e) + QLatin1Char(':') + e.message();
    } catch (...) {
        return QStringLiteral("<other>");
    }
    return QStringLiteral("<no failure>");
}

}  // namespace palvenor::test

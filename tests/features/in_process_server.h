#pragma once

// The development server's services in-process over loopback TLS, and a program container pointed
// at it as the program would be: its address, key and CA, a key file and preferences of the test's
// own folder, and the session token kept where the program keeps it.

#include "core/grpc/app_config.h"
#include "core/grpc/grpc_providers.h"
#include "core/providers/container.h"
#include "core/services/preferences.h"
#include "dev_server.h"
#include "features/auth/data/stored_session_token_store.h"
#include "platform/data_protection.h"
#include "support/test_env.h"

#include <chrono>
#include <memory>

namespace palvenor::test {

inline std::unique_ptr<devserver::DevServer> startInProcessServer(Container& c, const TempRoot& root,
                                                                  const char* apiKey) {
    devserver::DevServerOptions options;
    options.folder = root.file(QStringLiteral("devserver"));
    options.apiKey = QString::fromLatin1(apiKey);
    options.console = [](const QString&) {};
    options.deliverResetCode = [](const QString&, const QString&) {};
    auto server = std::make_unique<devserver::DevServer>(std::move(options));
    server->start();

    auto config = std::make_shared<api::AppConfig>();
    config->coreHost = QStringLiteral("127.0.0.1");
    config->port = server->port();
    config->apiKey = QString::fromLatin1(apiKey);
    config->caFile = server->caFile();
    config->callTimeout = std::chrono::milliseconds(10000);
    c.overrideWithValue(api::appConfigProvider, config);
    const QString keyFile = root.file(QStringLiteral("protection.key"));
    c.overrideWith(dataProtectionProvider, [keyFile](Container&) {
        return std::make_shared<DataProtection>(std::make_shared<FileProtectionKeyStore>(keyFile));
    });
    c.overrideWithValue(preferencesProvider, std::make_shared<Preferences>(root.file(QStringLiteral("preferences.ini"))));
    useStoredSessionToken(c);
    return server;
}

}  // namespace palvenor::test

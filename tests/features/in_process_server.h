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

#include <QDir>

#include <chrono>
#include <memory>

namespace palvenor::test {

inline void pointAtServer(Container& c, const QString& folder, devserver::DevServer& server, const char* apiKey);

inline std::unique_ptr<devserver::DevServer> startInProcessServer(Container& c, const TempRoot& root,
                                                                  const char* apiKey) {
    devserver::DevServerOptions options;
    options.folder = root.file(QStringLiteral("devserver"));
    options.apiKey = QString::fromLatin1(apiKey);
    options.console = [](const QString&) {};
    options.deliverResetCode = [](const QString&, const QString&) {};
    auto server = std::make_unique<devserver::DevServer>(std::move(options));
    server->start();
    pointAtServer(c, root.path(), *server, apiKey);
    return server;
}

// Points the container at a running development server as a terminal whose key file and
// preferences are in `folder` (a second terminal passes a folder of its own).
inline void pointAtServer(Container& c, const QString& folder, devserver::DevServer& server, const char* apiKey) {
    const QDir dir(folder);
    auto config = std::make_shared<api::AppConfig>();
    config->coreHost = QStringLiteral("127.0.0.1");
    config->port = server.port();
    config->apiKey = QString::fromLatin1(apiKey);
    config->caFile = server.caFile();
    // A fixture's own calls (sign-in, registration, signing material) share two busy cores with
    // several sanitized test programs on a small CI machine, where 10 s ran out in a set-up.
    config->callTimeout = std::chrono::milliseconds(30000);
    c.overrideWithValue(api::appConfigProvider, config);
    const QString keyFile = dir.filePath(QStringLiteral("protection.key"));
    c.overrideWith(dataProtectionProvider, [keyFile](Container&) {
        return std::make_shared<DataProtection>(std::make_shared<FileProtectionKeyStore>(keyFile));
    });
    c.overrideWithValue(preferencesProvider, std::make_shared<Preferences>(dir.filePath(QStringLiteral("preferences.ini"))));
    useStoredSessionToken(c);
}

}  // namespace palvenor::test

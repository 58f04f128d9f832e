#pragma once

// The development server on 127.0.0.1 with a folder and API key of its own, a channel trusting the
// CA file it wrote, and the demo admin's session: what the tests of its services share.

#include "api_fixture.h"

#include "core/grpc/app_config.h"
#include "core/grpc/clients/all_clients.h"
#include "dev_server.h"

#include <QFile>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace palvenor::test {

// The status a call ended with and the server's message: 0 and nothing for success.
template <class T>
std::pair<int, QString> devServerFailureOf(QCoro::Task<T>&& task) {
    try {
        run(std::move(task));
        return {0, {}};
    } catch (const api::GrpcError& e) {
        return {e.code(), e.message()};
    }
}

// The status a call ended with: 0 for success, else the server's code.
template <class T>
int devServerStatusOf(QCoro::Task<T>&& task) {
    return devServerFailureOf(std::move(task)).first;
}

class DevServerFixture : public ::testing::Test {
protected:
    enum class Session { Admin, None };

    // Starts the server; with Session::Admin the demo admin's session is stored for the calls.
    explicit DevServerFixture(const char* apiKey, Session session = Session::Admin)
        : m_apiKey(QString::fromLatin1(apiKey)) {
        devserver::DevServerOptions options;
        options.folder = root.file(QStringLiteral("devserver"));
        options.apiKey = m_apiKey;
        options.console = [](const QString&) {};
        // Reset codes the server would e-mail, kept for the test (delivered on the server's threads).
        options.deliverResetCode = [codes = m_resetCodes](const QString& email, const QString& code) {
            std::lock_guard lock(codes->mutex);
            codes->byEmail[email] = code;
        };
        server = std::make_unique<devserver::DevServer>(std::move(options));
        server->start();
        QFile ca(server->caFile());
        EXPECT_TRUE(ca.open(QIODevice::ReadOnly));
        api::ChannelConfig config;
        config.host = "127.0.0.1";
        config.port = server->port();
        config.rootCertificates = ca.readAll().toStdString();
        channel = std::make_shared<api::ApiChannel>(config);

        if (session == Session::None) return;
        auth::SignInRequest request;
        request.set_username("admin");
        request.set_password("aromos-admin-2026");
        store->token = QString::fromStdString(
            run(api::AuthServiceClient(*channel, interceptor()).signIn(request)).sessiontoken());
    }

    // The last reset code sent to this address, empty when none was.
    QString resetCodeFor(const QString& email) const {
        std::lock_guard lock(m_resetCodes->mutex);
        const auto it = m_resetCodes->byEmail.find(email);
        return it == m_resetCodes->byEmail.end() ? QString() : it->second;
    }

    std::shared_ptr<api::ApiKeyInterceptor> interceptor() {
        return std::make_shared<api::ApiKeyInterceptor>(store, m_apiKey);
    }

    TempRoot root;
    std::unique_ptr<devserver::DevServer> server;
    std::shared_ptr<api::ApiChannel> channel;
    std::shared_ptr<FakeTokenStore> store = std::make_shared<FakeTokenStore>();

private:
    struct ResetCodes {
        std::mutex mutex;
        std::map<QString, QString> byEmail;
    };
    std::shared_ptr<ResetCodes> m_resetCodes = std::make_shared<ResetCodes>();
    QString m_apiKey;
};

}  // namespace palvenor::test

#pragma once

#include "core/grpc/call_options.h"
#include "core/grpc/grpc_error.h"
#include "core/grpc/session_token_store.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace palvenor {
class Container;
}

namespace palvenor::api {

// The process-wide broadcast of rejected session tokens. A listener receives a token after the
// code that announced it has returned (queued); an announcement nobody listens to is lost.
// The token is a secret: listeners compare it, never log it.
class SessionRejections : public QObject {
    Q_OBJECT
public:
    static SessionRejections* instance();
    void publish(const QString& token);

Q_SIGNALS:
    void rejected(const QString& token);

private:
    SessionRejections() = default;
};

// Starts the call proper once the interceptor has added its metadata step.
using UnaryContinuation =
    std::function<QCoro::Task<QByteArray>(std::string path, QByteArray request, CallOptions options)>;

// Puts "x-api-key" on every call and, when a session is stored, "x-session-token"; announces on
// SessionRejections a unary call to a non-public method that failed with 16 and a message
// containing "session", with the token that call sent (read anew for every call, so a later
// change of the stored session never changes what an earlier call announces).
//
// Pinning: a call whose options set keepSessionToken keeps the "x-session-token" its own metadata
// carries (or none), whatever is stored, and announces nothing. Sign-out uses it to end exactly the
// token it was handed:   CallOptions o; o.metadata["x-session-token"] = token.toStdString();
//                        o.keepSessionToken = true; o.timeout = 5s;
class ApiKeyInterceptor : public std::enable_shared_from_this<ApiKeyInterceptor> {
public:
    ApiKeyInterceptor(std::shared_ptr<SessionTokenStore> store, QString apiKey);

    // The interceptor every client of the program is built with: the container's session store
    // and the configured API key.
    static std::shared_ptr<ApiKeyInterceptor> create(Container& container);

    // Unary hook: adds the metadata step after the call's own providers, starts the call through
    // next, watches its failure, and hands back the very same outcome.
    QCoro::Task<QByteArray> interceptUnary(std::string path, QByteArray request, CallOptions options,
                                           UnaryContinuation next);

    // Stream hook: the call's options with the metadata step added (no failure watcher).
    CallOptions interceptStream(const CallOptions& options);

    // The metadata step: writes the entries into metadata and hands the session token it put there
    // (if any) to tokenStep. metadata must stay alive until the task completes.
    QCoro::Task<void> injectMetadata(Metadata& metadata, bool keepSessionToken,
                                     std::function<void(const QString&)> tokenStep);

    static bool isPublicMethod(std::string_view path);
    static bool isSessionRejection(const GrpcError& error);
    static bool isSessionRejection(std::exception_ptr error);

    static constexpr const char* kApiKeyHeader = "x-api-key";
    static constexpr const char* kSessionTokenHeader = "x-session-token";

private:
    MetadataProvider metadataStep(bool keepSessionToken, std::function<void(const QString&)> tokenStep);

    std::shared_ptr<SessionTokenStore> m_store;
    QString m_apiKey;
};

}  // namespace palvenor::api

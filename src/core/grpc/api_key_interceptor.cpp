/*
 * Adds the credentials to outgoing calls and reports when the server turns a session down. For a
 * unary call, interceptUnary creates a small shared record, the metadata step writes into it the
 * token it sends, and watchUnary reads it back if the call fails, so this state belongs to the
 * call and not to the interceptor. A stream gets only the metadata step. Rejected tokens leave
 * through the SessionRejections singleton, which emits from its own thread's event loop.
 */
#include "core/grpc/api_key_interceptor.h"

#include "core/grpc/app_config.h"
#include "core/providers/container.h"

#include <QCoreApplication>
#include <QThread>

#include <array>

namespace palvenor::api {

SessionRejections* SessionRejections::instance() {
    // Lives for the whole process, on the UI thread, and is never closed.
    static SessionRejections* const self = [] {
        auto* object = new SessionRejections();
        // The first caller may be on another thread than the application's, and moveToThread has
        // to be called from the thread the object lives on, so the move happens here, before the
        // pointer is handed out.
        if (auto* app = QCoreApplication::instance()) object->moveToThread(app->thread());
        return object;
    }();
    return self;
}

void SessionRejections::publish(const QString& token) {
    QMetaObject::invokeMethod(
        this, [this, token] { Q_EMIT rejected(token); }, Qt::QueuedConnection);
}

ApiKeyInterceptor::ApiKeyInterceptor(std::shared_ptr<SessionTokenStore> store, QString apiKey)
    : m_store(std::move(store)), m_apiKey(std::move(apiKey)) {}

std::shared_ptr<ApiKeyInterceptor> ApiKeyInterceptor::create(Container& container) {
    return std::make_shared<ApiKeyInterceptor>(container.readShared(sessionTokenStoreProvider),
                                               container.read(appConfigProvider).apiKey);
}

bool ApiKeyInterceptor::isPublicMethod(std::string_view path) {
    static constexpr std::array<std::string_view, 4> kPublic = {
        "/auth.AuthService/SignIn",
        "/auth.AuthService/RequestPasswordReset",
        "/auth.AuthService/ResetPassword",
        "/auth.AuthService/ChangeForcedPassword",
    };
    // Whole-string comparison, leading slash included: "auth.AuthService/SignIn" does not count as
    // public.
    for (auto p : kPublic) {
        if (p == path) return true;
    }
    return false;
}

bool ApiKeyInterceptor::isSessionRejection(const GrpcError& error) {
    // Both parts must hold: code 16 with "invalid session token" matches, code 16 with "Session
    // expired" does not because of the capital S, and code 14 fails whatever the text.
    return error.code() == 16 && error.message().contains(QStringLiteral("session"), Qt::CaseSensitive);
}

bool ApiKeyInterceptor::isSessionRejection(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const GrpcError& e) {
        return isSessionRejection(e);
    } catch (...) {
    }
    return false;
}

QCoro::Task<void> ApiKeyInterceptor::injectMetadata(Metadata& metadata, bool keepSessionToken,
                                                    std::function<void(const QString&)> tokenStep) {
    // Everything this frame needs after the await is held here, not reached through `this`.
    auto self = shared_from_this();
    Metadata* target = &metadata;
    (*target)[kApiKeyHeader] = self->m_apiKey.toStdString();
    // Comes after the API key, so a pinned call still carries it. Leaving tokenStep uncalled keeps
    // the call's record empty, which is what stops watchUnary from announcing.
    if (keepSessionToken) co_return;
    const std::optional<QString> token = co_await self->m_store->loadToken();
    // With nothing stored, an "x-session-token" the call brought along stays in place and is not
    // recorded.
    if (token && !token->isEmpty()) {
        (*target)[kSessionTokenHeader] = token->toStdString();
        if (tokenStep) tokenStep(*token);
    }
}

MetadataProvider ApiKeyInterceptor::metadataStep(bool keepSessionToken,
                                                 std::function<void(const QString&)> tokenStep) {
    auto self = shared_from_this();
    // A plain lambda handing out the member coroutine's task: the lambda may be gone when it resumes.
    return [self, keepSessionToken, tokenStep](Metadata& metadata, std::string) {
        return self->injectMetadata(metadata, keepSessionToken, tokenStep);
    };
}

namespace {
QCoro::Task<QByteArray> watchUnary(std::string path, QByteArray request, CallOptions options,
                                   UnaryContinuation next, std::shared_ptr<QString> sentToken) {
    // Worked out now because path is moved into next below.
    const bool watched = !ApiKeyInterceptor::isPublicMethod(path);
    try {
        co_return co_await next(std::move(path), std::move(request), std::move(options));
    } catch (const GrpcError& error) {
        if (watched && !sentToken->isEmpty() && ApiKeyInterceptor::isSessionRejection(error)) {
            SessionRejections::instance()->publish(*sentToken);
        }
        throw;
    }
}
}  // namespace

QCoro::Task<QByteArray> ApiKeyInterceptor::interceptUnary(std::string path, QByteArray request,
                                                          CallOptions options, UnaryContinuation next) {
    // The per-call record: the token the metadata step put on this call, empty until then.
    auto sentToken = std::make_shared<QString>();
    CallOptions mine;
    mine.providers.push_back(metadataStep(options.keepSessionToken,
                                          [sentToken](const QString& token) { *sentToken = token; }));
    // The step's lambda holds its own copy of the sentToken pointer, so moving this one into the
    // watcher leaves both looking at the same string.
    return watchUnary(std::move(path), std::move(request), CallOptions::merge(options, mine),
                      std::move(next), std::move(sentToken));
}

CallOptions ApiKeyInterceptor::interceptStream(const CallOptions& options) {
    CallOptions mine;
    mine.providers.push_back(metadataStep(options.keepSessionToken, {}));
    return CallOptions::merge(options, mine);
}

}  // namespace palvenor::api

/*
 * Turns sign-in, password and sign-out requests into gRPC calls and their replies into domain
 * objects. Each call fills a request, awaits it on a new client, and hands a gRPC failure to
 * throwAuthError with the kind of call; sign-out ignores such failures instead. Sign-in also
 * checks the reply before building a session from it. The repository at the end only forwards to
 * the datasource.
 */
#include "features/auth/data/auth_grpc_datasource.h"

#include "core/async/tasks.h"
#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/reply_checks.h"
#include "core/grpc/clients/auth_client.h"
#include "core/grpc/grpc_providers.h"
#include "core/providers/container.h"
#include "features/auth/data/session_local_datasource.h"
#include "features/auth/domain/auth_exceptions.h"
#include "core/grpc/wire_text.h"

namespace palvenor {

namespace {

using api::texts;

api::AuthServiceClient makeClient(Container& container) {
    return api::AuthServiceClient(container.read(api::grpcChannelProvider), api::ApiKeyInterceptor::create(container));
}

}  // namespace

// Ends in a session or an exception: an auth error for a failed call, a demand for a new password,
// or UnexpectedReply for an incomplete answer.
QCoro::Task<AuthSessionPtr> AuthGrpcDatasource::signIn(QString username, QString password) {
    ::auth::SignInRequest request;
    request.set_username(username.toStdString());
    request.set_password(password.toStdString());
    ::auth::SignInResponse reply;
    try {
        // Client and task are locals of the coroutine, so both stay alive while the call is
        // suspended.
        auto client = makeClient(m_container);
        auto task = client.signIn(std::move(request));
        reply = co_await task;
    } catch (const api::GrpcError& e) {
        throwAuthError(e, AuthCall::SignIn);
    }
    const QString token = QString::fromStdString(reply.sessiontoken());
    const bool usableToken = isUsableSessionToken(token);
    // Tested before the ids, so a reply that demands a new password gets through even without an
    // organisation or user. An unusable token is passed on as an empty string.
    if (reply.forcechangepassword()) throw PasswordChangeRequiredException(usableToken ? token : QString());
    // The session is everything later calls and the local data guard rest on: without an
    // organisation, a user or a token that can ride on a call, there is no session to keep.
    const QString orgId = QString::fromStdString(reply.orgid());
    const QString userId = QString::fromStdString(reply.userid());
    // Ids made only of spaces count as missing, but accepted ids go into the session untrimmed.
    if (!usableToken || orgId.trimmed().isEmpty() || userId.trimmed().isEmpty()) {
        // A session the server opened all the same is closed again (not awaited).
        if (usableToken) startDetached(signOut(token));
        // Names the first problem in the order token, organisation, user: a reply lacking all
        // three reports the token. Thrown outside the try block, so it is not turned into an auth
        // error.
        throw api::UnexpectedReply("SignIn", !usableToken ? "no usable session token"
                                             : orgId.trimmed().isEmpty() ? "no organisation id"
                                                                         : "no user id");
    }
    co_return std::make_shared<const AuthSession>(
        orgId, token, userId, QString::fromStdString(reply.name()),
        QString::fromStdString(reply.email()), QString::fromStdString(reply.role()), texts(reply.storeids()),
        texts(reply.modules()));
}

// Identifies the user by name and current password; no session token is passed in, because a
// forced change comes before there is a session.
QCoro::Task<void> AuthGrpcDatasource::changeForcedPassword(QString username, QString currentPassword,
                                                           QString newPassword) {
    ::auth::ChangeForcedPasswordRequest request;
    request.set_username(username.toStdString());
    request.set_currentpassword(currentPassword.toStdString());
    request.set_newpassword(newPassword.toStdString());
    try {
        auto client = makeClient(m_container);
        auto task = client.changeForcedPassword(std::move(request));
        co_await task;
    } catch (const api::GrpcError& e) {
        throwAuthError(e, AuthCall::ForcedChange);
    }
}

QCoro::Task<PasswordResetIssued> AuthGrpcDatasource::requestPasswordReset(QString email) {
    ::auth::RequestPasswordResetRequest request;
    request.set_email(email.toStdString());
    ::auth::RequestPasswordResetResponse reply;
    try {
        auto client = makeClient(m_container);
        auto task = client.requestPasswordReset(std::move(request));
        reply = co_await task;
    } catch (const api::GrpcError& e) {
        throwAuthError(e, AuthCall::PasswordReset);
    }
    // The server's two counts are taken as whole seconds, unchanged: 600 becomes a ten-minute
    // expiry.
    co_return PasswordResetIssued{std::chrono::seconds(reply.expiresinseconds()),
                                  std::chrono::seconds(reply.resendinseconds())};
}

QCoro::Task<void> AuthGrpcDatasource::resetPassword(QString email, QString otpCode, QString newPassword) {
    ::auth::ResetPasswordRequest request;
    request.set_email(email.toStdString());
    request.set_otpcode(otpCode.toStdString());
    request.set_newpassword(newPassword.toStdString());
    try {
        auto client = makeClient(m_container);
        auto task = client.resetPassword(std::move(request));
        co_await task;
    } catch (const api::GrpcError& e) {
        // Uses the same call kind as requestPasswordReset, so failures in both steps of a reset
        // are translated alike.
        throwAuthError(e, AuthCall::PasswordReset);
    }
}

QCoro::Task<void> AuthGrpcDatasource::signOut(QString token) {
    api::CallOptions options;
    options.metadata[api::ApiKeyInterceptor::kSessionTokenHeader] = token.toStdString();
    // Keeps the token set above on the call. Without it, a sign-out for a session that was never
    // stored, as signIn starts for an incomplete reply, could not be sure to end the right one.
    options.keepSessionToken = true;
    // The option is in milliseconds, so the 5-second deadline becomes 5000.
    options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kSignOutDeadline);
    try {
        auto client = makeClient(m_container);
        auto task = client.signOut(::auth::SignOutRequest(), std::move(options));
        co_await task;
    } catch (const api::GrpcError&) {
        // The session ends locally whatever the server says.
    }
}

// Hands back the datasource's own task without awaiting it, so its exceptions reach whoever awaits
// the result. The datasource must stay alive until that task ends; this also holds for the three
// methods below.
QCoro::Task<AuthSessionPtr> AuthRepositoryImpl::signIn(QString username, QString password) {
    return m_datasource->signIn(std::move(username), std::move(password));
}

QCoro::Task<void> AuthRepositoryImpl::changeForcedPassword(QString username, QString currentPassword,
                                                          QString newPassword) {
    return m_datasource->changeForcedPassword(std::move(username), std::move(currentPassword), std::move(newPassword));
}

QCoro::Task<PasswordResetIssued> AuthRepositoryImpl::requestPasswordReset(QString email) {
    return m_datasource->requestPasswordReset(std::move(email));
}

QCoro::Task<void> AuthRepositoryImpl::resetPassword(QString email, QString otpCode, QString newPassword) {
    return m_datasource->resetPassword(std::move(email), std::move(otpCode), std::move(newPassword));
}

}  // namespace palvenor

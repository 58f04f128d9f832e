/*
 * Turns typed account requests into unary calls: the request is moved into unary along with the
 * literal method path and the reply type, and the task that comes back is returned without being
 * awaited here.
 */
#include "core/grpc/clients/auth_client.h"

#include <utility>

namespace palvenor::api {

QCoro::Task<::auth::SignInResponse> AuthServiceClient::signIn(::auth::SignInRequest request) {
    return unary<::auth::SignInResponse>("/auth.AuthService/SignIn", std::move(request));
}

// The options go through untouched, so a caller can set keepSessionToken and have the call carry
// the token of the session being ended rather than the stored one.
QCoro::Task<::auth::SignOutResponse> AuthServiceClient::signOut(::auth::SignOutRequest request, CallOptions options) {
    return unary<::auth::SignOutResponse>("/auth.AuthService/SignOut", std::move(request), std::move(options));
}

QCoro::Task<::auth::RequestPasswordResetResponse> AuthServiceClient::requestPasswordReset(::auth::RequestPasswordResetRequest request) {
    return unary<::auth::RequestPasswordResetResponse>("/auth.AuthService/RequestPasswordReset", std::move(request));
}

QCoro::Task<::auth::ResetPasswordResponse> AuthServiceClient::resetPassword(::auth::ResetPasswordRequest request) {
    return unary<::auth::ResetPasswordResponse>("/auth.AuthService/ResetPassword", std::move(request));
}

QCoro::Task<::auth::ChangeForcedPasswordResponse> AuthServiceClient::changeForcedPassword(::auth::ChangeForcedPasswordRequest request) {
    return unary<::auth::ChangeForcedPasswordResponse>("/auth.AuthService/ChangeForcedPassword", std::move(request));
}

}  // namespace palvenor::api

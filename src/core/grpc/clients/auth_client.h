/*
 * Declares the typed calls for signing in and out and for the password flows. Requests are taken
 * by value, so a caller can move them in, and the reply comes from awaiting the returned task.
 */
#pragma once

#include "core/grpc/service_client.h"

#include "auth.pb.h"

#include <qcoro/qcorotask.h>

namespace palvenor::api {

// Typed client of "auth.AuthService": sign-in, sign-out and password changes.
class AuthServiceClient : public ServiceClient {
public:
    using ServiceClient::ServiceClient;

    QCoro::Task<::auth::SignInResponse> signIn(::auth::SignInRequest request);
    // Left out, options is an empty CallOptions: no extra metadata, no time-out and no pinned
    // token from this call.
    QCoro::Task<::auth::SignOutResponse> signOut(::auth::SignOutRequest request, CallOptions options = {});
    QCoro::Task<::auth::RequestPasswordResetResponse> requestPasswordReset(::auth::RequestPasswordResetRequest request);
    QCoro::Task<::auth::ResetPasswordResponse> resetPassword(::auth::ResetPasswordRequest request);
    QCoro::Task<::auth::ChangeForcedPasswordResponse> changeForcedPassword(::auth::ChangeForcedPasswordRequest request);
};

}  // namespace palvenor::api

/*
 * Turns a failed gRPC call into the exception whose text the user reads. throwAuthError chooses by
 * status code first and by call second; a code the given call has no entry for leaves the switch
 * and becomes UnknownAuthException with the shared gRPC text. Timeouts and an unreachable server
 * are the same for all three calls.
 */
#include "features/auth/domain/auth_exceptions.h"

#include "core/grpc/grpc_error_messages.h"

namespace palvenor {

AuthTimeoutException::AuthTimeoutException() : AuthException(QString::fromUtf8(api::messages::kTimeout)) {}
OrganizationSuspendedException::OrganizationSuspendedException()
    : AuthException(QString::fromUtf8(auth_messages::kSuspended)) {}
ServerUnavailableException::ServerUnavailableException()
    : AuthException(QString::fromUtf8(api::messages::kUnavailable)) {}
InvalidCredentialsException::InvalidCredentialsException()
    : AuthException(QString::fromUtf8(auth_messages::kInvalidCredentials)) {}
PasswordChangeRequiredException::PasswordChangeRequiredException(QString sessionToken)
    : AuthException(QString::fromUtf8(auth_messages::kPasswordChangeRequired)),
      m_sessionToken(std::move(sessionToken)) {}

LocalDataPendingException::LocalDataPendingException(qint64 pending)
    : AuthException(QStringLiteral("Este equipo tiene %1 registros (ventas, turnos o documentos) de otra organización "
                                   "sin enviar al servidor. Ingresa con la cuenta anterior y espera a que se "
                                   "sincronicen antes de cambiar de organización.")
                        .arg(pending)),
      m_pending(pending) {}

namespace {
// The server's text, or the fallback when it gave none (blanks count as none, as everywhere).
QString serverOr(const api::GrpcError& error, const char* fallback) {
    // Trimming serves the test only: a message of two blanks gives the fallback, while " x " is
    // returned with its blanks.
    return error.message().trimmed().isEmpty() ? QString::fromUtf8(fallback) : error.message();
}
}  // namespace

void throwAuthError(const api::GrpcError& error, AuthCall call) {
    switch (error.code()) {
    case 4:
        throw AuthTimeoutException();
    case 14:
        throw ServerUnavailableException();
    // INVALID_ARGUMENT keeps the server's own words for the two password calls; for SignIn it ends
    // as unknown.
    case 3:
        if (call == AuthCall::ForcedChange) throw PasswordResetException(serverOr(error, auth_messages::kForcedChangeFailed));
        if (call == AuthCall::PasswordReset) throw PasswordResetException(serverOr(error, auth_messages::kResetFailed));
        break;
    // PERMISSION_DENIED means a suspended organisation only at sign-in; for ForcedChange it ends
    // as unknown.
    case 7:
        if (call == AuthCall::SignIn) throw OrganizationSuspendedException();
        if (call == AuthCall::PasswordReset) throw PasswordResetException(serverOr(error, auth_messages::kResetFailed));
        break;
    // UNAUTHENTICATED blames the credentials, except in a reset, where no current password was
    // given.
    case 16:
        if (call != AuthCall::PasswordReset) throw InvalidCredentialsException();
        break;
    default:
        break;
    }
    throw UnknownAuthException(api::commonErrorMessage(error));
}

}  // namespace palvenor

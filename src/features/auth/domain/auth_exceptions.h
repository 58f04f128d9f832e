#pragma once

#include "core/grpc/grpc_error.h"

#include <QString>

#include <stdexcept>

namespace palvenor {

// The failures of signing in, the forced password change and the password reset. Each carries
// the Spanish text the user sees; what() holds the same text (never a credential).
class AuthException : public std::runtime_error {
public:
    explicit AuthException(QString message)
        : std::runtime_error(message.toStdString()), m_message(std::move(message)) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

class AuthTimeoutException : public AuthException {
public:
    AuthTimeoutException();
};

class OrganizationSuspendedException : public AuthException {
public:
    OrganizationSuspendedException();
};

class ServerUnavailableException : public AuthException {
public:
    ServerUnavailableException();
};

class InvalidCredentialsException : public AuthException {
public:
    InvalidCredentialsException();
};

// The server accepted a provisional password and wants a new one; no session exists.
class PasswordChangeRequiredException : public AuthException {
public:
    // sessionToken: a session the server opened all the same (to be closed again); never shown.
    explicit PasswordChangeRequiredException(QString sessionToken = {});
    const QString& sessionToken() const { return m_sessionToken; }

private:
    QString m_sessionToken;
};

class PasswordResetException : public AuthException {
public:
    using AuthException::AuthException;
};

class UnknownAuthException : public AuthException {
public:
    using AuthException::AuthException;
};

// The terminal still holds unsent records of another organisation.
class LocalDataPendingException : public AuthException {
public:
    explicit LocalDataPendingException(qint64 pending);
    qint64 pending() const { return m_pending; }

private:
    qint64 m_pending;
};

// The call whose failure is mapped: each maps the codes of its own table.
enum class AuthCall { SignIn, ForcedChange, PasswordReset };

// Throws the feature's exception for a failed call.
[[noreturn]] void throwAuthError(const api::GrpcError& error, AuthCall call);

namespace auth_messages {
inline const char* const kSuspended =
    "La cuenta de tu organización está suspendida. Contacta a soporte para reactivarla.";
inline const char* const kInvalidCredentials = "Usuario o contraseña incorrectos.";
inline const char* const kPasswordChangeRequired = "Debes crear una contraseña nueva para continuar.";
inline const char* const kForcedChangeFailed = "No se pudo cambiar la contraseña.";
inline const char* const kResetFailed = "No se pudo completar la operación.";
}  // namespace auth_messages

}  // namespace palvenor

#pragma once

#include <QString>

#include <stdexcept>

namespace palvenor {

namespace api {
class GrpcError;
}

// Failures of the user service, each carrying the Spanish text a page shows.
class UserException : public std::runtime_error {
public:
    explicit UserException(QString message) : std::runtime_error(message.toStdString()), m_message(std::move(message)) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

class UserNotFoundException : public UserException {
    using UserException::UserException;
};
class UserConflictException : public UserException {
    using UserException::UserException;
};
class UserUnavailableException : public UserException {
    using UserException::UserException;
};
class UserOtpException : public UserException {
    using UserException::UserException;
};
class UnknownUserException : public UserException {
    using UserException::UserException;
};

// Throws the member of the family that the status code selects:
// 5 not found, 6 conflict, 14 unavailable, 3/7/8/9 refused (codes, passwords), any other unknown.
[[noreturn]] void throwUserError(const api::GrpcError& error);
// The same for a password reset, except status 14 with a message mentioning "correo": the mail
// could not be sent, reported with the server's message as a refusal.
[[noreturn]] void throwResetUserPasswordError(const api::GrpcError& error);

}  // namespace palvenor

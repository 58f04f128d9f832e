#pragma once

#include <QString>

#include <stdexcept>

namespace palvenor {

namespace api {
class GrpcError;
}

// A failed call of the commitment service, carrying the text the screens show.
class CommitmentException : public std::runtime_error {
public:
    explicit CommitmentException(QString message)
        : std::runtime_error(message.toStdString()), m_message(std::move(message)) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};
class CommitmentNotFoundException : public CommitmentException {
public:
    CommitmentNotFoundException() : CommitmentException(QStringLiteral("Compromiso no encontrado.")) {}
};
class CommitmentOfflineException : public CommitmentException {
public:
    CommitmentOfflineException()
        : CommitmentException(QStringLiteral("Sin conexión: los compromisos se consultan en el servidor.")) {}
};
class CommitmentTimeoutException : public CommitmentException {
public:
    CommitmentTimeoutException() : CommitmentException(QStringLiteral("La solicitud tardó demasiado. Intenta de nuevo.")) {}
};
class UnknownCommitmentException : public CommitmentException {
public:
    using CommitmentException::CommitmentException;
};

// The server answered a delete with ok = false: nothing was deleted. Not a commitment error, so the
// screens show their generic failure text.
class CommitmentNotDeletedError : public std::runtime_error {
public:
    CommitmentNotDeletedError() : std::runtime_error("the server did not delete the commitment") {}
};

// 5 not found, 14 offline, 4 time-out, anything else (6 included) the server's text or
// "Error desconocido (<code>)".
[[noreturn]] void throwCommitmentError(const api::GrpcError& error);

inline const char* const kCommitmentNoOrgMessage = "Sin organización activa.";

}  // namespace palvenor

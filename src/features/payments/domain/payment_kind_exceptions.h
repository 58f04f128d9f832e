#pragma once

#include <QString>

#include <stdexcept>

namespace palvenor {

namespace api {
class GrpcError;
}

// A failed payment-kind call, with the text the user sees (message()).
class PaymentKindException : public std::runtime_error {
public:
    explicit PaymentKindException(QString message)
        : std::runtime_error(message.toStdString()), m_message(std::move(message)) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

class PaymentKindUnavailableException : public PaymentKindException {
public:
    PaymentKindUnavailableException() : PaymentKindException(QStringLiteral("No se pudo conectar con el servidor.")) {}
};
class UnknownPaymentKindException : public PaymentKindException {
public:
    using PaymentKindException::PaymentKindException;
};

// 14 unavailable; any other code (time-out and conflict included) unknown with the server's
// message, or "Error desconocido (<code>)" when it gave none.
[[noreturn]] void throwPaymentKindError(const api::GrpcError& error);

}  // namespace palvenor

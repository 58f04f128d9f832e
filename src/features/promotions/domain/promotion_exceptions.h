#pragma once

#include <QString>

#include <stdexcept>

namespace palvenor {

namespace api {
class GrpcError;
}

// A failed promotion call, with the text the user sees (message()).
class PromotionException : public std::runtime_error {
public:
    explicit PromotionException(QString message)
        : std::runtime_error(message.toStdString()), m_message(std::move(message)) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

class PromotionUnavailableException : public PromotionException {
public:
    PromotionUnavailableException() : PromotionException(QStringLiteral("No se pudo conectar con el servidor.")) {}
};
class PromotionTimeoutException : public PromotionException {
public:
    PromotionTimeoutException()
        : PromotionException(QStringLiteral("La solicitud tardó demasiado. Intenta de nuevo.")) {}
};
class PromotionInvalidException : public PromotionException {
public:
    using PromotionException::PromotionException;
};
class UnknownPromotionException : public PromotionException {
public:
    using PromotionException::PromotionException;
};

// 14 unavailable, 4 time-out, 3 invalid (the server's text or "Promoción inválida."), anything
// else unknown (the server's text or "Error desconocido.").
[[noreturn]] void throwPromotionError(const api::GrpcError& error);
// The text of that exception.
QString promotionErrorText(const api::GrpcError& error);

}  // namespace palvenor

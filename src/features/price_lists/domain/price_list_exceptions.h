#pragma once

#include <QString>

#include <stdexcept>

namespace palvenor {

namespace api {
class GrpcError;
}

// A failed price list call, with the text the user sees (message()).
class PriceListException : public std::runtime_error {
public:
    explicit PriceListException(QString message)
        : std::runtime_error(message.toStdString()), m_message(std::move(message)) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

class PriceListInvalidException : public PriceListException {
public:
    using PriceListException::PriceListException;
};
class PriceListTimeoutException : public PriceListException {
public:
    PriceListTimeoutException()
        : PriceListException(QStringLiteral("La solicitud tardó demasiado. Intenta de nuevo.")) {}
};
class PriceListUnavailableException : public PriceListException {
public:
    PriceListUnavailableException() : PriceListException(QStringLiteral("No se pudo conectar con el servidor.")) {}
};
class UnknownPriceListException : public PriceListException {
public:
    using PriceListException::PriceListException;
};

// 3 invalid (the server's text or "Lista de precios inválida."), 4 time-out, 5 "La lista de
// precios ya no existe.", 14 unavailable, anything else the server's text or "Error desconocido.".
[[noreturn]] void throwPriceListError(const api::GrpcError& error);

}  // namespace palvenor

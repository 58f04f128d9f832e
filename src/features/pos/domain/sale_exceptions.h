#pragma once

#include <QString>

#include <stdexcept>

namespace palvenor {

// A failed sale upload, with its Spanish message and the call's status code.
class SaleException : public std::runtime_error {
public:
    SaleException(int status, const QString& message)
        : std::runtime_error(message.toStdString()), m_status(status), m_message(message) {}
    int status() const { return m_status; }
    const QString& message() const { return m_message; }

private:
    int m_status;
    QString m_message;
};

// 4, 14, 16: the server could not be reached (or took too long, or refused the session).
class SaleUnavailableException : public SaleException {
public:
    explicit SaleUnavailableException(int status)
        : SaleException(status, QStringLiteral("No se pudo conectar con el servidor.")) {}
};

// 6: the server already has this sale.
class SaleConflictException : public SaleException {
public:
    SaleConflictException() : SaleException(6, QStringLiteral("Esta venta ya fue registrada.")) {}
};

// Anything else: the server's text, or "Error desconocido (<code>)".
class UnknownSaleException : public SaleException {
public:
    UnknownSaleException(int status, const QString& serverText)
        : SaleException(status, serverText.isEmpty() ? QStringLiteral("Error desconocido (%1)").arg(status)
                                                     : serverText) {}
};

}  // namespace palvenor

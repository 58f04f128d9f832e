#pragma once

#include <QString>

#include <stdexcept>

namespace palvenor {

namespace api {
class GrpcError;
}

// A failed organisation or shop call, with the text the user sees (message()).
class SettingsException : public std::runtime_error {
public:
    explicit SettingsException(QString message)
        : std::runtime_error(message.toStdString()), m_message(std::move(message)) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

class SettingsNotFoundException : public SettingsException {
public:
    SettingsNotFoundException() : SettingsException(QStringLiteral("Configuración no encontrada.")) {}
};
class SettingsUnavailableException : public SettingsException {
public:
    SettingsUnavailableException() : SettingsException(QStringLiteral("No se pudo conectar con el servidor.")) {}
};
class SettingsTimeoutException : public SettingsException {
public:
    SettingsTimeoutException()
        : SettingsException(QStringLiteral("La solicitud tardó demasiado. Intenta de nuevo.")) {}
};
class UnknownSettingsException : public SettingsException {
public:
    using SettingsException::SettingsException;
};

// 5 not found, 14 unavailable, 4 time-out; any other code (a conflict included) unknown with the
// server's message, or "Error desconocido (<code>)" when it gave none.
[[noreturn]] void throwSettingsError(const api::GrpcError& error);

}  // namespace palvenor

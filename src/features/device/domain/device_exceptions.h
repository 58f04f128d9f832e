#pragma once

#include <QString>

#include <stdexcept>

namespace palvenor {

// A failure of the device feature with the text the user sees (message()).
class DeviceFeatureException : public std::runtime_error {
public:
    explicit DeviceFeatureException(QString message)
        : std::runtime_error(message.toStdString()), m_message(std::move(message)) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// Failures of the device calls (registration, moving the terminal to another shop).
class DeviceException : public DeviceFeatureException {
public:
    using DeviceFeatureException::DeviceFeatureException;
};
class DeviceAlreadyRegisteredException : public DeviceException {
public:
    DeviceAlreadyRegisteredException() : DeviceException(QStringLiteral("Este dispositivo ya está registrado.")) {}
};
class DeviceUnavailableException : public DeviceException {
public:
    DeviceUnavailableException() : DeviceException(QStringLiteral("No se pudo conectar con el servidor.")) {}
};
class DeviceTimeoutException : public DeviceException {
public:
    DeviceTimeoutException() : DeviceException(QStringLiteral("La solicitud tardó demasiado. Intenta de nuevo.")) {}
};
class UnknownDeviceException : public DeviceException {
public:
    using DeviceException::DeviceException;
};
class DeviceStoreChangeBlockedException : public DeviceException {
public:
    using DeviceException::DeviceException;
};

// Failures of the shop list.
class StoreException : public DeviceFeatureException {
public:
    using DeviceFeatureException::DeviceFeatureException;
};
class StoreUnavailableException : public StoreException {
public:
    StoreUnavailableException() : StoreException(QStringLiteral("No se pudo conectar con el servidor.")) {}
};
class StoreTimeoutException : public StoreException {
public:
    StoreTimeoutException() : StoreException(QStringLiteral("La solicitud tardó demasiado. Intenta de nuevo.")) {}
};
class UnknownStoreException : public StoreException {
public:
    using StoreException::StoreException;
};

// Why the terminal cannot move to another shop now.
class StoreSwitchBlockedException : public DeviceFeatureException {
public:
    using DeviceFeatureException::DeviceFeatureException;
};

}  // namespace palvenor

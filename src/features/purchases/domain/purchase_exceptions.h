#pragma once

#include "core/grpc/grpc_error.h"

#include <QString>

#include <stdexcept>

namespace palvenor {

// The purchase service's error family: one Spanish text the pages show unchanged.
class PurchaseException : public std::runtime_error {
public:
    explicit PurchaseException(QString message)
        : std::runtime_error(message.toStdString()), m_message(std::move(message)) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};
class PurchaseTimeoutException : public PurchaseException {
public:
    using PurchaseException::PurchaseException;
};
class PurchaseNotFoundException : public PurchaseException {
public:
    using PurchaseException::PurchaseException;
};
class PurchaseConflictException : public PurchaseException {
public:
    using PurchaseException::PurchaseException;
};
class PurchaseUnavailableException : public PurchaseException {
public:
    using PurchaseException::PurchaseException;
};
class UnknownPurchaseException : public PurchaseException {
public:
    using PurchaseException::PurchaseException;
};

// 4 time-out, 5 "Orden de compra no encontrada.", 6 the server's text or "Conflicto al guardar.",
// 14 unreachable, anything else the server's text or "Error desconocido (<code>)". A status has
// no absent message on the wire, so an empty one takes the default text.
[[noreturn]] void throwPurchaseError(const api::GrpcError& error);

}  // namespace palvenor

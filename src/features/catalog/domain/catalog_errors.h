#pragma once

#include "core/grpc/grpc_error.h"
#include "core/grpc/grpc_error_messages.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <stdexcept>
#include <string>

namespace palvenor {

// Base of the error families of the catalogue and customer data sources (ProductException,
// ServiceException, ...): one Spanish text the pages show unchanged. what() holds the same text.
class CatalogFeatureException : public std::runtime_error {
public:
    explicit CatalogFeatureException(QString message)
        : std::runtime_error(message.toStdString()), m_message(std::move(message)) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// The shared map of a failed call of these data sources: 4 time-out, 5 the feature's own
// not-found text, 6 the server's text or "Conflicto al guardar.", 14 unreachable, anything else
// the server's text or "Error desconocido (<code>)". Only the code and the message are read.
template <class Timeout, class NotFound, class Conflict, class Unavailable, class Unknown>
[[noreturn]] void throwCatalogError(const api::GrpcError& error, const char* notFoundText) {
    switch (error.code()) {
    case 4:
        throw Timeout(api::commonErrorMessage(error));
    case 5:
        throw NotFound(QString::fromUtf8(notFoundText));
    case 6:
        throw Conflict(api::commonErrorMessage(error));
    case 14:
        throw Unavailable(api::commonErrorMessage(error));
    default:
        throw Unknown(api::commonErrorMessage(error));
    }
}

// A server time: none for an empty or unreadable text (ISO-8601, with or without fractions).
std::optional<QDateTime> parseWireTime(const std::string& text);

// The optional text of a wire field: none when empty.
inline std::optional<QString> optionalText(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return QString::fromStdString(text);
}

// The wire form of an optional text: the empty text for none.
inline std::string wireText(const std::optional<QString>& text) {
    return text ? text->toStdString() : std::string();
}


}  // namespace palvenor

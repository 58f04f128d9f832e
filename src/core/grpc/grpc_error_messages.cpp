/*
 * Turns a failed call into user-facing text; the GrpcError and exception_ptr overloads both end in
 * the code-based one.
 */
#include "core/grpc/grpc_error_messages.h"

namespace palvenor::api {

QString commonErrorMessage(int code, const QString& serverMessage) {
    // A message of blanks says nothing to the user: treat it as none.
    const bool hasMessage = !serverMessage.trimmed().isEmpty();
    // Codes 4 and 14 ignore the server's text. Code 13 with a blank message gives "Error
    // desconocido (13)".
    switch (code) {
    case 4:
        return QString::fromUtf8(messages::kTimeout);
    case 14:
        return QString::fromUtf8(messages::kUnavailable);
    case 6:
        return hasMessage ? serverMessage : QString::fromUtf8(messages::kConflict);
    default:
        return hasMessage ? serverMessage : QStringLiteral("Error desconocido (%1)").arg(code);
    }
}

QString commonErrorMessage(const GrpcError& error) {
    return commonErrorMessage(error.code(), error.message());
}

QString commonErrorMessage(std::exception_ptr error) {
    try {
        // Rethrowing a null pointer is undefined, so null skips to the unexpected-error text.
        if (error) std::rethrow_exception(error);
    } catch (const GrpcError& e) {
        return commonErrorMessage(e);
    } catch (...) {
    }
    return QString::fromUtf8(messages::kUnexpected);
}

}  // namespace palvenor::api

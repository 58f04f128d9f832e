#pragma once

#include "core/grpc/grpc_error.h"

#include <QString>

#include <exception>

namespace palvenor::api {

// The user-facing text shared by every server data source for a failed call:
// 4 and 14 have fixed texts, 6 the server's message or "Conflicto al guardar.", any other code the
// server's message or "Error desconocido (<code>)". Features check their own codes first and fall
// back to this.
QString commonErrorMessage(const GrpcError& error);
QString commonErrorMessage(int code, const QString& serverMessage);

// The same for any exception: a GrpcError as above, anything else the fixed unexpected-error text.
QString commonErrorMessage(std::exception_ptr error);

namespace messages {
inline const char* const kTimeout = "La solicitud tardó demasiado. Intenta de nuevo.";
inline const char* const kUnavailable = "No se pudo conectar con el servidor.";
inline const char* const kConflict = "Conflicto al guardar.";
inline const char* const kUnexpected = "Error inesperado. Intenta de nuevo.";
}  // namespace messages

}  // namespace palvenor::api

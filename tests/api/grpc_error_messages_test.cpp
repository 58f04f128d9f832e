/*
 * Pins the text commonErrorMessage returns for a failure. A table feeds it GrpcError values made
 * of a status code and a server text, and a second test passes exceptions inside a
 * std::exception_ptr.
 */
#include "core/grpc/grpc_error_messages.h"

#include <gtest/gtest.h>

namespace palvenor::test {
namespace {

using api::commonErrorMessage;
using api::GrpcError;

TEST(CommonErrorMessage, MapsTheSharedCodesToTheirTexts) {
    struct Case {
        int code;
        const char* server;
        const char* expected;
    };
    // Codes 4 and 14 replace the server's text with a fixed one, while 5 and 6 pass it through. A
    // text of spaces counts as empty, so 6 with "   " gives the same fallback as 6 with "".
    const Case cases[] = {
        {4, "deadline exceeded", "La solicitud tardó demasiado. Intenta de nuevo."},
        {14, "failed to connect to all addresses", "No se pudo conectar con el servidor."},
        {6, "El RUT ya existe", "El RUT ya existe"},
        {6, "", "Conflicto al guardar."},
        {6, "   ", "Conflicto al guardar."},
        {5, "No encontrado", "No encontrado"},
        {13, "", "Error desconocido (13)"},
        {2, "", "Error desconocido (2)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(commonErrorMessage(GrpcError(c.code, QString::fromUtf8(c.server))).toStdString(), c.expected)
            << c.code << " " << c.server;
    }
}

TEST(CommonErrorMessage, AnythingButAGrpcErrorIsUnexpected) {
    EXPECT_EQ(commonErrorMessage(std::make_exception_ptr(GrpcError(14, {}))).toStdString(),
              "No se pudo conectar con el servidor.");
    EXPECT_EQ(commonErrorMessage(std::make_exception_ptr(std::runtime_error("x"))).toStdString(),
              "Error inesperado. Intenta de nuevo.");
}

}  // namespace
}  // namespace palvenor::test

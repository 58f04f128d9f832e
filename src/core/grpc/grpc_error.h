#pragma once

#include <QString>

#include <stdexcept>

namespace palvenor::api {

// The one failure of a call: a gRPC status code and the server's (or our) message.
class GrpcError : public std::runtime_error {
public:
    GrpcError(int code, QString message)
        : std::runtime_error(QStringLiteral("gRPC %1: %2").arg(code).arg(message).toStdString()),
          m_code(code),
          m_message(std::move(message)) {}

    int code() const { return m_code; }
    const QString& message() const { return m_message; }

private:
    int m_code;
    QString m_message;
};

}  // namespace palvenor::api

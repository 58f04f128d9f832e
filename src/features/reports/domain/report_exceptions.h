#pragma once

#include <QString>

#include <stdexcept>

namespace palvenor {

namespace api {
class GrpcError;
}

// A failed report call, carrying the text the views show.
class ReportException : public std::runtime_error {
public:
    explicit ReportException(QString message) : std::runtime_error(message.toStdString()), m_message(std::move(message)) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};
class ReportTimeoutException : public ReportException {
public:
    using ReportException::ReportException;
};
class ReportNotFoundException : public ReportException {
public:
    using ReportException::ReportException;
};
class ReportOfflineException : public ReportException {
public:
    using ReportException::ReportException;
};
class UnknownReportException : public ReportException {
public:
    using ReportException::ReportException;
};

// A time on the wire that does not read as ISO-8601. Not a report error: views show their own text.
class ReportFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline const char* const kReportNoOrgMessage = "Sesión sin organización.";
inline const char* const kReportGenericMessage = "Error al cargar el reporte.";

// 4 time-out, 5 not found, 14 offline, anything else unknown with the server's message.
[[noreturn]] void throwReportError(const api::GrpcError& error);

// The text a report view shows for a failure caught as `std::exception_ptr`: the report
// error's message, or `fallback` for anything else (never a raw parse message).
QString reportErrorText(const std::exception_ptr& error, const QString& fallback = QString::fromUtf8(kReportGenericMessage));

}  // namespace palvenor

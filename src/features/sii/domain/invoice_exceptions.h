#pragma once

#include <QString>

#include <stdexcept>

namespace palvenor {

// A failed upload of a signed factura or credit note, with the Spanish message to show.
class InvoiceException : public std::runtime_error {
public:
    explicit InvoiceException(const QString& message, int code = 0)
        : std::runtime_error(message.toStdString()), m_message(message), m_code(code) {}
    const QString& message() const { return m_message; }
    // The gRPC status behind it (14 unreachable, 4 too slow, others refused).
    int code() const { return m_code; }
    // The server was not reached or did not answer in time: worth trying again at once.
    bool transient() const { return m_code == 14 || m_code == 4; }
    // The server already has another document on this folio.
    bool conflict() const { return m_code == 6; }

private:
    QString m_message;
    int m_code;
};

class InvoiceUnavailableException : public InvoiceException {
public:
    using InvoiceException::InvoiceException;
};
class InvoiceTimeoutException : public InvoiceException {
public:
    using InvoiceException::InvoiceException;
};
class UnknownInvoiceException : public InvoiceException {
public:
    using InvoiceException::InvoiceException;
};

}  // namespace palvenor

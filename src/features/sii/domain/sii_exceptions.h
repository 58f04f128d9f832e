#pragma once

#include <QString>

#include <stdexcept>

namespace palvenor {

// A failure of the tax-document service, with the Spanish message to show.
class SiiException : public std::runtime_error {
public:
    explicit SiiException(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

#define PALVENOR_SII_EXCEPTION(Name)                                    \
    class Name : public SiiException {                                  \
    public:                                                             \
        explicit Name(const QString& message) : SiiException(message) {} \
    };

PALVENOR_SII_EXCEPTION(SiiUnavailableException)        // the server was not reachable
PALVENOR_SII_EXCEPTION(SiiTimeoutException)            // the call ran out of time
PALVENOR_SII_EXCEPTION(SiiDocumentNotFoundException)   // the sale has no issued boleta on the server yet
PALVENOR_SII_EXCEPTION(SiiDeviceNotAllowedException)   // the terminal may not sign documents
PALVENOR_SII_EXCEPTION(SiiFoliosExhaustedException)    // no folios are left to lease
PALVENOR_SII_EXCEPTION(SiiRejectedException)           // the server refused the boleta
PALVENOR_SII_EXCEPTION(UnknownSiiException)            // any other failure

#undef PALVENOR_SII_EXCEPTION

}  // namespace palvenor

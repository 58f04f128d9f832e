#pragma once

#include <QString>

#include <stdexcept>

namespace palvenor {

// A failure of the certificate-processing service, with the Spanish message to show unchanged.
class CertProcessException : public std::runtime_error {
public:
    explicit CertProcessException(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

#define PALVENOR_CERT_PROCESS_EXCEPTION(Name)                                   \
    class Name : public CertProcessException {                                  \
    public:                                                                     \
        explicit Name(const QString& message) : CertProcessException(message) {} \
    };

PALVENOR_CERT_PROCESS_EXCEPTION(InvalidCertPasswordException)     // the certificate or its password was refused
PALVENOR_CERT_PROCESS_EXCEPTION(InvalidCafException)              // the CAF file was refused
PALVENOR_CERT_PROCESS_EXCEPTION(CertProcessUnavailableException)  // the service was not reachable
PALVENOR_CERT_PROCESS_EXCEPTION(UnknownCertProcessException)      // anything else

#undef PALVENOR_CERT_PROCESS_EXCEPTION

}  // namespace palvenor

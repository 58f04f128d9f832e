#pragma once

// The demo organisation's tax-signing certificate: an RSA key and a self-signed certificate in a
// PKCS#12 file under a random password, made once per server run (development material only; it
// is never written to disk and never printed).

#include <QString>

#include <mutex>

namespace palvenor::devserver {

struct DemoSigningCertificate {
    QString id;
    QString holderName;
    QString holderRut;   // "12.345.678-5" form
    QString validFrom;   // ISO-8601 UTC
    QString validUntil;
    QString updatedAt;
    QString pfxB64;      // secret
    QString password;    // secret
};

// Made on first use (an RSA key takes a moment), then the same for the life of the process.
const DemoSigningCertificate& demoSigningCertificate(const QString& holderName);

}  // namespace palvenor::devserver

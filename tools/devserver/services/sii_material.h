#pragma once

// Tax-document material of the development server: the demo organisation's signing certificate
// (PKCS#12) and a development authority that grants CAF files for any folio range. Made in
// memory at start; nothing here is valid outside development.

#include <QByteArray>
#include <QDate>
#include <QString>

#include <memory>

namespace palvenor::devserver {

struct DevSigningCertificate {
    QByteArray pfx;     // PKCS#12, DER (secret)
    QString password;   // secret: never printed
    QString holderName;
    QString holderRut;
    QDate validFrom;
    QDate validUntil;

    // A 2048-bit RSA key and a self-signed certificate for the holder, valid for a year.
    static DevSigningCertificate generate(const QString& holderName, const QString& holderRut);
};

// Grants CAF files sealed with its own key (SHA1withRSA over the DA), each with a new folio key.
class DevCafAuthority {
public:
    DevCafAuthority();
    ~DevCafAuthority();
    DevCafAuthority(const DevCafAuthority&) = delete;
    DevCafAuthority& operator=(const DevCafAuthority&) = delete;

    // The CAF XML (ISO-8859-1 bytes) for folios [from, to] of a document type.
    QByteArray grant(const QString& rut, const QString& razonSocial, int dteCode, qint64 from, qint64 to,
                     const QDate& authorised = QDate::currentDate()) const;

private:
    struct Key;
    std::unique_ptr<Key> m_key;
};

// "76.543.210-3" -> "76543210-3" (the form tax documents carry).
QString devCompactRut(const QString& rut);

}  // namespace palvenor::devserver

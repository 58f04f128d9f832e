#pragma once

// Signing material made here for the signer's tests and its fuzz target: signing certificates
// (PKCS#12) and CAFs sealed with a test authority key. Only OpenSSL and Qt Core, no test framework.

#include <QByteArray>
#include <QDate>
#include <QString>

namespace palvenor::test {

struct SigningCertificate {
    QByteArray pfx;       // PKCS#12, DER
    QString password;
    QByteArray certPem;   // the certificate alone, to verify signatures
};

struct CafFile {
    QByteArray xml;           // ISO-8859-1, as the authority hands it out
    QByteArray publicKeyPem;  // the key the stamps verify with
};

// A certificate of its own, valid from and until these offsets from now (seconds).
SigningCertificate makeCertificate(long fromOffsetSeconds = -3600, long untilOffsetSeconds = 86400);
// A PKCS#12 whose key comes with another key's certificate; one with a key and no certificate.
QByteArray mismatchedPkcs12(const QString& password);
QByteArray keyOnlyPkcs12(const QString& password);
CafFile makeCaf(const QString& rut, int tipo, qint64 desde, qint64 hasta,
                const QDate& autorizado = QDate::currentDate());

// Verifies the stamp's SHA1withRSA seal over its DD with the CAF's public key.
bool tedSignatureVerifies(const QByteArray& savedDocument, const QByteArray& cafPublicKeyPem);

}  // namespace palvenor::test

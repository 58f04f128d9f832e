#pragma once

// Material for the signer's tests: a signing certificate (PKCS#12) and a CAF made here,
// with a test authority key, and direct calls into the built signer library.

#include "support/xmlsec1_verify.h"

#include <QByteArray>
#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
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

const SigningCertificate& sharedCertificate();
// A certificate of its own, valid from and until these offsets from now (seconds).
SigningCertificate makeCertificate(long fromOffsetSeconds, long untilOffsetSeconds);
// A PKCS#12 whose key comes with another key's certificate; one with a key and no certificate.
QByteArray mismatchedPkcs12(const QString& password);
QByteArray keyOnlyPkcs12(const QString& password);
QJsonObject withCertificate(QJsonObject request, const QByteArray& pfx, const QString& password);
CafFile makeCaf(const QString& rut, int tipo, qint64 desde, qint64 hasta,
                const QDate& autorizado = QDate::currentDate());

// An issuer and requests the way the program builds them.
inline const QString kRutEmisor = QStringLiteral("76123456-0");
QJsonObject boletaRequest(const QJsonArray& detalle, qint64 folio = 5, const CafFile* caf = nullptr);
QJsonObject facturaRequest(int tipo, const QJsonArray& detalle, const QJsonArray& referencias = {},
                           qint64 folio = 7, const CafFile* caf = nullptr);

// Calls one export of the signer library (loaded once by absolute path) and frees its answer.
// A signed document in the answer must pass `xmlsec1 --verify` with the request's certificate,
// or the running test fails.
QJsonObject callSigner(const char* exportName, const QJsonObject& request);
QByteArray callSignerRaw(const char* exportName, const QByteArray& request);

// The document as it is saved: its text in the encoding its declaration names.
QByteArray latin1File(const QString& dteXml);

// The certificate of the request's PKCS#12, as PEM (empty when it does not open).
QByteArray certificatePemOf(const QJsonObject& request);

// Verifies the enveloped signature of a saved document with the certificate's public key.
bool xmlSignatureVerifies(const QByteArray& savedDocument, const QByteArray& certPem);
// Verifies the stamp's SHA1withRSA seal over its DD with the CAF's public key.
bool tedSignatureVerifies(const QByteArray& savedDocument, const QByteArray& cafPublicKeyPem);

// The text of the first element with that name, or an empty text.
QString tagText(const QString& xml, const QString& tag);
bool hasTag(const QString& xml, const QString& tag);

}  // namespace palvenor::test

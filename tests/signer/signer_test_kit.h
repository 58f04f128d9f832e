#pragma once

// The signer's tests: requests the way the program builds them, signed with material made here
// (signing_material.h), and direct calls into the built signer library.

#include "signing_material.h"
#include "support/xmlsec1_verify.h"

#include <QByteArray>
#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace palvenor::test {

const SigningCertificate& sharedCertificate();
QJsonObject withCertificate(QJsonObject request, const QByteArray& pfx, const QString& password);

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

// The text of the first element with that name, or an empty text.
QString tagText(const QString& xml, const QString& tag);
bool hasTag(const QString& xml, const QString& tag);

}  // namespace palvenor::test

#pragma once

// Checks of the signing certificate and of a CAF file that both the program (before an upload)
// and the signer library (before signing) run, so a file that cannot sign is refused with the
// same words in both places. Only Qt Core and OpenSSL: the signer library compiles this file too.

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace palvenor {

struct SigningCertificateCheck {
    QString problem;       // empty when the file holds a key and the certificate that belongs to it
    QDateTime validFrom;   // UTC
    QDateTime validUntil;  // UTC
    bool ok() const { return problem.isEmpty(); }
};

// Opens the PKCS#12 with OpenSSL: it must open with the password and hold a private key and the
// certificate of that key. Never hands the material to anything else.
SigningCertificateCheck checkSigningCertificate(const QByteArray& pfx, const QByteArray& password);

// Empty while `now` lies within the validity; otherwise the refusal, saying until when it is valid.
QString certificateValidityProblem(const QDateTime& validFrom, const QDateTime& validUntil, const QDateTime& now);

// The file refused by OpenSSL's opening, or by its dates at `now`; empty when it can sign.
QString signingCertificateProblem(const QByteArray& pfx, const QByteArray& password, const QDateTime& now);

// What a CAF file must have to authorise folios: its DA with a document code above 0 and a range
// whose start (at least 1) is not above its end, and the authority's seal (FRMA). Empty when fine.
QString cafShapeProblem(const QByteArray& cafXml);

// The same rules over what the certificate processor read from a CAF.
QString cafRangeProblem(int dteCode, qint64 start, qint64 end);

}  // namespace palvenor

#pragma once

// Signed tax documents checked by a program that is not ours: the xmlsec1 command-line verifier.

#include <QByteArray>
#include <QString>

namespace palvenor::test {

// The certificate of a PKCS#12 as PEM; empty when it does not open with the password.
QByteArray pkcs12CertificatePem(const QByteArray& der, const QByteArray& password);

// Why `xmlsec1 --verify` refuses the saved document with that certificate; empty when it verifies.
QString xmlsec1Refusal(const QByteArray& savedDocument, const QByteArray& certPem);

}  // namespace palvenor::test

#pragma once

#include "signer_internal.h"

namespace siidte {

// True when the PEM private key is the one whose public modulus and exponent are given.
bool rsaPublicKeyMatches(const QByteArray& privateKeyPem, const QByteArray& modulus,
                         const QByteArray& exponent);

// Adds the enveloped RSA-SHA1 signature (inclusive canonical XML) over the element
// Documento with the given ID, using the PKCS#12's key and certificate. Returns the
// signed document serialised as ISO-8859-1.
QByteArray signEnvelopedLatin1(const QByteArray& utf8Document, const QString& documentId,
                               const QByteArray& pfx, const QByteArray& password);

}  // namespace siidte

#pragma once

// What the signer refuses of its signing material. The document's own rules are the program's
// core/tax/dte_rules, compiled in here too. Nothing here is exported.

#include <QByteArray>
#include <QString>

namespace siidte {

// Refuses a PKCS#12 that does not hold a key with its own certificate, or whose certificate is
// not valid now. The outcome of the opening is kept for the last file (keyed by a digest).
void checkSigningCertificate(const QByteArray& pfx, const QByteArray& password);

// Refuses a CAF without the authority's seal, an authorisation or a sound range.
void checkCafShape(const QByteArray& cafXml);

}  // namespace siidte

#pragma once

// What the signer refuses before it writes a document the tax authority would reject, and the
// format's text lengths. Nothing here is exported.

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>

namespace siidte {

// The format's maximum length of a text element (ISO-8859-1 characters), 0 when it has none here.
int dteFieldLength(QLatin1StringView tag);

// An ISO-8859-1 text cut to at most `length` characters: at the last blank that keeps it within
// the length (a single word longer than that is cut at the length), with no trailing blank.
QString cutAtWord(const QString& latin1Text, int length);

// The RUT in its document form, refused with the reason when it is not a RUT or its check digit
// is wrong. `whose` names it in the refusal ("del emisor", "del receptor").
QString checkedRut(const QString& rut, const QString& whose);

// Refuses a PKCS#12 that does not hold a key with its own certificate, or whose certificate is
// not valid now. The outcome of the opening is kept for the last file (keyed by a digest).
void checkSigningCertificate(const QByteArray& pfx, const QByteArray& password);

// Refuses a CAF without the authority's seal, an authorisation or a sound range.
void checkCafShape(const QByteArray& cafXml);

}  // namespace siidte

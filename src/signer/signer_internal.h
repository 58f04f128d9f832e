#pragma once

// Shared pieces of the tax-document signer library. Nothing here is exported.

#include "core/tax/dte_rules.h"
#include "core/utils/rut.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace siidte {

// A refusal with a readable Spanish text; it becomes {"ok":false,"error":...}. The document rules
// the program also applies refuse with the same type.
using SignerError = palvenor::dte::Refusal;
using palvenor::dte::RequestNumbers;

// Parses, validates and signs one request; returns the signed document as text
// (its declaration says ISO-8859-1; saved files must be written in that encoding).
// Amounts are read from `numbers`, the request's own number texts.
QString signDocument(const QJsonObject& request, const RequestNumbers& numbers, bool boleta);

// The timbre of a signed document as a PDF417 PNG: {"png", width, height}.
struct TimbreImage {
    QByteArray png;
    int width = 0;
    int height = 0;
};
TimbreImage drawTimbre(const QString& dteXml, int columns, int modulePxX, int modulePxY);

// The flattened TED element of a signed document, as the ISO-8859-1 bytes the barcode holds.
QByteArray tedBytes(const QString& dteXml);

// The printable factura: the tributary copy and, when asked, the cedible copy.
QByteArray renderFacturaPdf(const QString& dteXml, const QString& sucursal, bool tributario,
                            bool cedible);

// Text helpers (ISO-8859-1 documents).
using palvenor::dte::toLatin1Safe;  // out-of-range characters -> '?', controls -> ' '
QString xmlEscape(const QString& text, bool attribute = false);
using palvenor::normalizeRut;  // the program's own, compiled into this library too

// Crypto pieces.
void ensureCryptoReady();
void clearCryptoErrors();  // leaves no OpenSSL error behind for the host program
QByteArray signSha1WithRsaPem(const QByteArray& privateKeyPem, const QByteArray& data);

}  // namespace siidte

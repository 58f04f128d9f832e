// The timbre: the document's TED drawn as a PDF417 symbol (error correction level 5,
// binary data) so that a reader gets back exactly the stamped ISO-8859-1 bytes.

#include "signer_internal.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zint.h>

#include <QBuffer>
#include <QImage>
#include <QRegularExpression>

#include <memory>

namespace siidte {

namespace {

// Depth-first search by local name, ignoring the namespace; it also visits the later siblings of
// the node it is given.
xmlNodePtr findElement(xmlNodePtr node, const char* name) {
    for (xmlNodePtr n = node; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (xmlStrcmp(n->name, BAD_CAST name) == 0) return n;
        if (xmlNodePtr found = findElement(n->children, name)) return found;
    }
    return nullptr;
}

}  // namespace

// Cuts the TED out of the parsed document, serialises it, flattens it and converts it to
// single-byte text. Unreadable XML or a missing TED is refused with SignerError.
QByteArray tedBytes(const QString& dteXml) {
    const QByteArray utf8 = dteXml.toUtf8();
    // The text came through JSON, so it is Unicode whatever its declaration says.
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
        xmlReadMemory(utf8.constData(), int(utf8.size()), nullptr, "UTF-8",
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    if (!doc) throw SignerError(QStringLiteral("el XML del documento no es válido"));
    xmlNodePtr ted = findElement(xmlDocGetRootElement(doc.get()), "TED");
    if (!ted) throw SignerError(QStringLiteral("el documento no tiene timbre (TED)"));
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlNodeDump(buffer, doc.get(), ted, 0, 0);
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(xmlBufferContent(buffer)));
    xmlBufferFree(buffer);
    // The TED inherits the document's namespace; the symbol carries it bare.
    text.replace(QStringLiteral(" xmlns=\"http://www.sii.cl/SiiDte\""), QString());
    static const QRegularExpression blanksBetweenTags(QStringLiteral(">\\s+<"));
    // Only blanks that fill the whole gap between two tags go, so "<DD>\n  <RE>" becomes
    // "<DD><RE>" while spaces within a value stay.
    text.replace(blanksBetweenTags, QStringLiteral("><"));
    // The replacement of characters outside the encoding must come first. After it each character
    // is one byte: "Ñ", two bytes in UTF-8, becomes the single byte D1.
    return toLatin1Safe(text).toLatin1();
}

// Encodes the TED bytes with Zint, then paints the modules itself so that their width and height
// in pixels can be chosen separately.
TimbreImage drawTimbre(const QString& dteXml, int columns, int modulePxX, int modulePxY) {
    if (columns < 1 || columns > 30) throw SignerError(QStringLiteral("\"columns\" debe estar entre 1 y 30"));
    if (modulePxX < 1 || modulePxX > 20 || modulePxY < 1 || modulePxY > 60) {
        throw SignerError(QStringLiteral("el tamaño de módulo del timbre no es válido"));
    }
    const QByteArray data = tedBytes(dteXml);
    std::unique_ptr<zint_symbol, void (*)(zint_symbol*)> symbol(ZBarcode_Create(), ZBarcode_Delete);
    if (!symbol) throw SignerError(QStringLiteral("no se pudo crear el código PDF417"));
    symbol->symbology = BARCODE_PDF417;
    // Data mode makes Zint take the bytes as they are instead of reading them as UTF-8 text.
    symbol->input_mode = DATA_MODE;
    symbol->option_1 = 5;        // error correction level
    symbol->option_2 = columns;  // data columns
    const int rc = ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(data.constData()),
                                   int(data.size()));
    // Codes below ZINT_ERROR are warnings and still leave a usable symbol.
    if (rc >= ZINT_ERROR) {
        throw SignerError(QStringLiteral("no se pudo dibujar el timbre PDF417: %1")
                              .arg(QString::fromLatin1(symbol->errtxt)));
    }
    constexpr int kQuietModules = 2;
    // The blank border is two module widths on all four sides, which is why the height also uses
    // modulePxX for it. A symbol of 273 modules at 2 pixels is (273 + 4) × 2 = 554 wide; 30 rows
    // of 6 pixels are 180 + 8 = 188 high.
    const int width = (symbol->width + 2 * kQuietModules) * modulePxX;
    const int height = symbol->rows * modulePxY + 2 * kQuietModules * modulePxX;
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(255);
    for (int row = 0; row < symbol->rows; ++row) {
        for (int col = 0; col < symbol->width; ++col) {
            // Zint packs eight modules to a byte, lowest bit first: column 10 is bit 2 of byte 1.
            // Unset modules keep the white background.
            if (!((symbol->encoded_data[row][col >> 3] >> (col & 7)) & 1)) continue;
            const int x0 = (col + kQuietModules) * modulePxX;
            const int y0 = kQuietModules * modulePxX + row * modulePxY;
            for (int y = y0; y < y0 + modulePxY; ++y) {
                // In this format a pixel is one byte, but lines may be padded, so each line's
                // start is taken from scanLine.
                uchar* line = image.scanLine(y);
                for (int x = x0; x < x0 + modulePxX; ++x) line[x] = 0;
            }
        }
    }
    TimbreImage out;
    QBuffer buffer(&out.png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) throw SignerError(QStringLiteral("no se pudo escribir la imagen del timbre"));
    out.width = width;
    out.height = height;
    return out;
}

}  // namespace siidte

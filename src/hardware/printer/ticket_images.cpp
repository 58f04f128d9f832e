/*
 * Produces the greyscale images a ticket is built from: the seal read from a PNG, PDF417 and Code
 * 128 barcodes, and a black rule. Both barcodes go through encode, which has zint build a matrix
 * of modules, and are then painted dot by dot from moduleSet. The seal is validated from its
 * header, decoded and copied onto a canvas of full paper width. Bad input and a zint library that
 * can't be loaded are reported as TicketImageFormatError.
 */
#include "hardware/printer/ticket_images.h"

#include "hardware/printer/printer_exception.h"
#include "platform/lazy_library.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QImageReader>
#include <QPainter>

#include <zint.h>

#include <cmath>
#include <memory>

namespace palvenor {

namespace {

constexpr int kPaperDots = 576;
constexpr int kSealMargin = 51;

// zint is opened the first time a barcode is drawn, not at every start.
namespace libzint {
// The code reads and writes zint_symbol's fields directly, so the library loaded here must have
// the same struct layout as the zint.h it is compiled with.
constinit LazyLibrary library("libzint.so.2.11");
PALVENOR_LAZY_FUNCTION(library, ZBarcode_Create)
PALVENOR_LAZY_FUNCTION(library, ZBarcode_Delete)
PALVENOR_LAZY_FUNCTION(library, ZBarcode_Encode)
}  // namespace libzint

// Lets unique_ptr free the symbol on the error paths of encode too. It is not called for a null
// pointer.
struct SymbolDeleter {
    void operator()(zint_symbol* s) const { libzint::ZBarcode_Delete(s); }
};
using Symbol = std::unique_ptr<zint_symbol, SymbolDeleter>;

// zint keeps each row's modules as bits, least significant first.
bool moduleSet(const zint_symbol* symbol, int row, int column) {
    // Column 10, for example, is bit 2 of byte 1.
    return (symbol->encoded_data[row][column / 8] >> (column % 8)) & 1;
}

// Encodes into zint's module matrix; the caller draws the modules itself at the scale it needs.
Symbol encode(int kind, const QByteArray& data, int option2) {
    Symbol symbol;
    try {
        // The first call into zint, so this is where a library that can't be loaded shows up.
        symbol.reset(libzint::ZBarcode_Create());
    } catch (const LazyLibraryError& e) {
        throw TicketImageFormatError(QStringLiteral("no se pueden dibujar códigos de barras: ") + e.message());
    }
    if (!symbol) throw TicketImageFormatError(QStringLiteral("sin memoria para el código de barras"));
    symbol->symbology = kind;
    // The bytes are encoded as they are, with no conversion from UTF-8.
    symbol->input_mode = DATA_MODE;
    // For PDF417 this is the number of data columns; 0 leaves zint's own choice, as renderCode128
    // does.
    if (option2 > 0) symbol->option_2 = option2;
    const int rc = libzint::ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(data.constData()),
                                            static_cast<int>(data.size()));
    // Codes below ZINT_ERROR are warnings and still leave a usable symbol. The error text is
    // copied into the exception before the symbol that holds it is freed.
    if (rc >= ZINT_ERROR) {
        throw TicketImageFormatError(QStringLiteral("no se pudo codificar el código de barras: ") +
                                     QString::fromLatin1(symbol->errtxt));
    }
    return symbol;
}

}  // namespace

QImage timbreImageFromPng(const QByteArray& png) {
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAutoTransform(false);
    const QSize size = reader.size();  // header only
    if (!reader.canRead() || !size.isValid() || size.isEmpty()) {
        throw TicketImageFormatError(QStringLiteral("el timbre no es un PNG válido"));
    }
    // Keeps at least 4 dots free on either side: 568 + 8 = 576 still fits, 569 does not.
    if (size.width() + 8 > kPaperDots) {
        throw TicketImageFormatError(QStringLiteral("el timbre (%1 px) no cabe en el ancho de impresión (576 px)")
                                         .arg(size.width()));
    }
    if (size.height() > kMaxTimbreHeight) {
        throw TicketImageFormatError(QStringLiteral("el timbre (%1 px de alto) supera el alto máximo (%2 px)")
                                         .arg(size.height())
                                         .arg(kMaxTimbreHeight));
    }
    QImage source;
    // The decoded size must equal the one in the header, because the limits were checked against
    // that one and the loops below rely on it.
    if (!reader.read(&source) || source.isNull() || source.size() != size) {
        throw TicketImageFormatError(QStringLiteral("el timbre no es un PNG válido"));
    }
    // Grey and two-colour PNGs keep their first channel; colour ones become their luminance.
    const QImage::Format f = source.format();
    // An indexed image with fewer than three colours counts as two-colour.
    const bool colour = !(f == QImage::Format_Grayscale8 || f == QImage::Format_Grayscale16 ||
                          f == QImage::Format_Mono || f == QImage::Format_MonoLSB ||
                          (f == QImage::Format_Indexed8 && source.colorCount() < 3));
    // One common pixel layout lets the loop read QRgb values whatever the PNG's format was.
    const QImage rgb = source.convertToFormat(QImage::Format_RGB32);

    QImage canvas(kPaperDots, size.height() + 2 * kSealMargin, QImage::Format_Grayscale8);
    canvas.fill(255);
    // A seal 500 dots wide starts at (576 - 500) / 2 = 38.
    const int left = (kPaperDots - size.width()) / 2;
    for (int y = 0; y < size.height(); ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        uchar* dst = canvas.scanLine(kSealMargin + y) + left;
        for (int x = 0; x < size.width(); ++x) {
            const QRgb p = src[x];
            // Luminance is truncated to a whole number: pure red gives 0.299 * 255 = 76.245,
            // stored as 76.
            dst[x] = colour ? static_cast<uchar>(0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p))
                            : static_cast<uchar>(qRed(p));
        }
    }
    return canvas;
}

// Each module becomes a block of 2 x 3 dots, so a symbol of 100 modules by 20 rows gives an image
// of 200 x 60. No quiet zone is added around it.
QImage renderPdf417(const QByteArray& data, int columns) {
    const Symbol symbol = encode(BARCODE_PDF417, data, columns);
    constexpr int kModuleWidth = 2;
    constexpr int kRowHeight = 3;
    const int width = symbol->width * kModuleWidth;
    const int height = symbol->rows * kRowHeight;
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(255);
    for (int r = 0; r < symbol->rows; ++r) {
        for (int c = 0; c < symbol->width; ++c) {
            if (!moduleSet(symbol.get(), r, c)) continue;
            for (int dy = 0; dy < kRowHeight; ++dy) {
                uchar* line = image.scanLine(r * kRowHeight + dy);
                for (int dx = 0; dx < kModuleWidth; ++dx) line[c * kModuleWidth + dx] = 0;
            }
        }
    }
    return image;
}

QImage renderCode128(const QString& text) {
    constexpr int kWidth = 384;
    constexpr int kBarHeight = 70;
    constexpr int kLabelTop = 82;
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(24);
    // Without antialiasing the glyphs get no grey edges.
    font.setStyleStrategy(QFont::NoAntialias);
    const QFontMetrics metrics(font);

    // The label starts at row 82 and the bars end at row 70, which leaves 12 white rows between
    // them.
    QImage image(kWidth, metrics.height() + kLabelTop, QImage::Format_Grayscale8);
    image.fill(255);
    const Symbol symbol = encode(BARCODE_CODE128, text.toLatin1(), 0);
    // Modules stretched to the full width; each dot takes the module under its centre.
    for (int x = 0; x < kWidth; ++x) {
        // With 123 modules, dot 0 takes module 0 and dot 383 takes 383.5 * 123 / 384 = 122.8, so
        // module 122, the last. The min guards that upper end.
        const int module = std::min(symbol->width - 1, static_cast<int>((x + 0.5) * symbol->width / kWidth));
        if (!moduleSet(symbol.get(), 0, module)) continue;
        for (int y = 0; y < kBarHeight; ++y) image.scanLine(y)[x] = 0;
    }
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // A label wider than the image gets a negative start and is clipped equally on both sides.
    const int textX = static_cast<int>(std::lround((kWidth - metrics.horizontalAdvance(text)) / 2.0));
    painter.drawText(textX, kLabelTop + metrics.ascent(), text);
    painter.end();
    return image;
}

QImage renderRule() {
    QImage image(kPaperDots, 6, QImage::Format_Grayscale8);
    image.fill(0);
    return image;
}

}  // namespace palvenor

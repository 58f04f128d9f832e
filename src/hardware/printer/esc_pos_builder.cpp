/*
 * Turns ticket text, columns and images into one growing ESC/POS byte stream, which the caller
 * reads or takes when the ticket is composed. Text passes through ticketLatin1, is placed with an
 * absolute position command and is preceded by the style attributes that differ from those last
 * sent. The remembered style mirrors the printer's state, so a style change slipped in through
 * raw() is unknown to it. The test ticket stands apart: it is a fixed sequence that begins with a
 * printer reset.
 */
#include "hardware/printer/esc_pos_builder.h"

#include "core/diagnostics/app_logger.h"

#include <QStringView>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace palvenor {

namespace {

constexpr char kEsc = 0x1B;
constexpr char kGs = 0x1D;
constexpr char kFs = 0x1C;
constexpr char kLf = 0x0A;

// FS . : leaves double-byte character mode, so the Latin-1 bytes print as single characters.
const QByteArray kSingleByteMode = QByteArray("\x1C\x2E", 2);

}  // namespace

// Works on whole code points, not UTF-16 units, so an emoji stored as two units yields one '?'
// instead of two.
QByteArray ticketLatin1(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    QStringList replaced;  // the code points the printer lacks, for the log
    const QList<uint> codes = text.toUcs4();
    for (uint code : codes) {
        switch (code) {
        // U+00B4, U+00BB and U+00A0 lie inside Latin-1 and would pass the range test below
        // unchanged, so the substitutions have to come first.
        case 0x2019:
        case 0x00B4:
            out.append('\'');
            continue;
        case 0x00BB:
            out.append('"');
            continue;
        case 0x00A0:
            out.append(' ');
            continue;
        case 0x2022:
            out.append('.');
            continue;
        default:
            break;
        }
        // Up to 0xFF the code point and the Latin-1 byte are the same number: ñ is U+00F1 and goes
        // out as 0xF1.
        if (code <= 0xFF) {
            out.append(static_cast<char>(code));
        } else {
            out.append('?');
            const QString name =
                QStringLiteral("U+") + QString::number(code, 16).toUpper().rightJustified(4, QLatin1Char('0'));
            // A character is named once however often it occurs; the euro sign appears in the log
            // as U+20AC.
            if (!replaced.contains(name)) replaced.append(name);
        }
    }
    if (!replaced.isEmpty()) {
        AppLogger::warn(QStringLiteral("printer"), QStringLiteral("texto de ticket con caracteres no imprimibles (") +
                                                       replaced.join(QStringLiteral(", ")) +
                                                       QStringLiteral("), impresos como '?': ") +
                                                       QString::fromLatin1(out));
    }
    return out;
}

EscPosBuilder::EscPosBuilder(PaperWidth paper) : m_paper(paper) {
    m_bytes.reserve(4096);
}

// Dots one character takes: 12 in font A, 9 in font B, times the width factor, so double width in
// font A gives 24. A style without a font is measured as font A, while sendStyle leaves the
// printer's font alone; after small print, a style naming font A has to be sent first for the two
// to agree.
int EscPosBuilder::charWidth(const TicketStyle& style) const {
    const int base = style.font == TicketFont::b ? 9 : 12;
    return base * std::clamp(style.width, 1, 8);
}

// ESC $ takes the distance from the left edge in dots, low byte first: 300 goes out as 0x2C 0x01
// (44 + 1 * 256). The clamp keeps the value within those two bytes.
void EscPosBuilder::position(int x) {
    x = std::clamp(x, 0, 0xFFFF);
    m_bytes.append(kEsc).append('$').append(static_cast<char>(x & 0xFF)).append(static_cast<char>(x >> 8));
}

void EscPosBuilder::sendStyle(const TicketStyle& style) {
    if (style.align != m_sent.align) {
        // The command takes the digits '0' to '2', so the numeric values of TicketAlign are part
        // of the protocol.
        m_bytes.append(kEsc).append('a').append(static_cast<char>('0' + static_cast<int>(style.align)));
        m_sent.align = style.align;
    }
    if (style.bold != m_sent.bold) {
        m_bytes.append(kEsc).append('E').append(style.bold ? '\x01' : '\x00');
        m_sent.bold = style.bold;
    }
    // A style that names no font keeps the one in force. The remembered font starts unset, so the
    // first style to name one sends the command even for font A.
    if (style.font && style.font != m_sent.font) {
        m_bytes.append(kEsc).append('M').append(*style.font == TicketFont::b ? '\x01' : '\x00');
        m_sent.font = style.font;
    }
    // The clamped sizes are both sent and remembered; remembering a raw 9 would make the next
    // comparison differ and repeat the command.
    const int w = std::clamp(style.width, 1, 8);
    const int h = std::clamp(style.height, 1, 8);
    if (w != m_sent.width || h != m_sent.height) {
        // Width minus one goes in the high four bits and height minus one in the low four: the 2 x
        // 2 title gives 16 + 1 = 0x11.
        m_bytes.append(kGs).append('!').append(static_cast<char>((w - 1) * 16 + (h - 1)));
        m_sent.width = w;
        m_sent.height = h;
    }
}

// The text is neither cut nor wrapped here; row() is the method that splits long text.
EscPosBuilder& EscPosBuilder::textLine(const QString& text, const TicketStyle& style) {
    position(0);
    sendStyle(style);
    m_bytes.append(kSingleByteMode).append(ticketLatin1(text)).append(kLf);
    return *this;
}

// Uses the same dot geometry as row(), so callers can fit a text beforehand. On 80 mm paper a unit
// is 576 / 12 = 48 dots; for start 6 and width 6, x0 is 287 and x1 is 570, which holds 283 / 12 =
// 23 characters of font A. A column too narrow for one character gives 0 here, whereas row() still
// prints one per line.
int EscPosBuilder::columnCapacity(int startUnit, int units, const TicketStyle& style) const {
    const int unit = m_paper.dots / 12;
    const int x0 = startUnit == 0 ? 0 : startUnit * unit - 1;
    const int x1 = (startUnit + units) * unit - 1 - 5;
    return std::max(0, (x1 - x0) / charWidth(style));
}

EscPosBuilder& EscPosBuilder::row(const std::vector<TicketColumn>& columns) {
    const int unit = m_paper.dots / 12;
    // What is left to print of each column; a pass of the loop below takes one line's worth from
    // the front of each text.
    std::vector<QString> pending;
    pending.reserve(columns.size());
    for (const TicketColumn& column : columns) pending.push_back(column.text);

    bool first = true;
    // The first row is always sent, even with empty texts; overflow rows only while text remains.
    while (first || std::any_of(pending.begin(), pending.end(), [](const QString& t) { return !t.isEmpty(); })) {
        int start = 0;
        for (size_t i = 0; i < columns.size(); ++i) {
            const TicketColumn& column = columns[i];
            const int units = std::max(1, column.units);
            // Columns after the first begin one dot early, and five further dots stay free at the
            // right end as a gap to the next column.
            const int x0 = start == 0 ? 0 : start * unit - 1;
            const int x1 = (start + units) * unit - 1 - 5;
            const int c = charWidth(column.style);
            // At least one character is taken per pass; with a capacity of 0 the text would never
            // run out and the loop would not end.
            const int capacity = std::max(1, (x1 - x0) / c);
            const QString text = pending[i].left(capacity);
            pending[i] = pending[i].mid(text.size());
            start += units;
            // Skipped only after start has moved on, so the columns to the right keep their place
            // when this one is empty or used up.
            if (text.isEmpty()) continue;
            const int length = static_cast<int>(text.size()) * c;
            // Alignment inside a column is worked out in dots. With x1 at 570, a right-aligned
            // "12.50" in font A is 5 * 12 = 60 dots long and starts at 510.
            double x = x0;
            if (column.style.align == TicketAlign::right) {
                x = x1 - length;
            } else if (column.style.align == TicketAlign::center) {
                x = x0 + (x1 - x0 - length) / 2.0;
            }
            // The start can fall below zero when the one forced character is wider than its
            // column, hence the floor.
            position(std::max(0, static_cast<int>(std::lround(x))));
            sendStyle(column.style);
            m_bytes.append(kSingleByteMode).append(ticketLatin1(text));
        }
        m_bytes.append(kLf);
        first = false;
    }
    return *this;
}

EscPosBuilder& EscPosBuilder::dashedRule() {
    // One dash per font A column fills the line: 48 * 12 = 576 dots, or 32 * 12 = 384 on the
    // narrow paper.
    return textLine(QString(m_paper.columns, QLatin1Char('-')), TicketStyle::normal());
}

EscPosBuilder& EscPosBuilder::feed(int lines) {
    m_bytes.append(kEsc).append('d').append(static_cast<char>(std::clamp(lines, 0, 255)));
    return *this;
}

EscPosBuilder& EscPosBuilder::emptyLines(int lines) {
    for (int i = 0; i < lines; ++i) m_bytes.append(kLf);
    return *this;
}

QByteArray EscPosBuilder::rasterRows(const QImage& image, int* bytesPerRow, int* rows) {
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    const int width = grey.width();
    const int height = grey.height();
    // Rounds up to whole bytes: a width of 10 needs (10 + 7) / 8 = 2 bytes. The buffer starts as
    // zeros, so the padding bits print white.
    const int stride = (width + 7) / 8;
    QByteArray data(static_cast<qsizetype>(stride) * height, '\0');
    auto* out = reinterpret_cast<uchar*>(data.data());
    for (int y = 0; y < height; ++y) {
        const uchar* line = grey.constScanLine(y);
        uchar* dst = out + static_cast<qsizetype>(y) * stride;
        for (int x = 0; x < width; ++x) {
            // Pixel 10 goes to byte 10 >> 3 = 1 with mask 0x80 >> 2 = 0x20.
            if (line[x] < 128) dst[x >> 3] |= static_cast<uchar>(0x80 >> (x & 7));
        }
    }
    if (bytesPerRow) *bytesPerRow = stride;
    if (rows) *rows = height;
    return data;
}

// A null or empty image adds nothing. The size checks throw before a byte is appended, so a
// refused image leaves the stream and the remembered style as they were.
EscPosBuilder& EscPosBuilder::rasterImage(const QImage& image) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return *this;
    if (image.width() > m_paper.dots) {
        throw std::invalid_argument("image wider than the paper");
    }
    if (image.height() > 0xFFFF) {
        throw std::invalid_argument("image higher than a raster command holds");
    }
    int stride = 0;
    int rows = 0;
    const QByteArray data = rasterRows(image, &stride, &rows);
    sendStyle(TicketStyle::centred());
    m_bytes.append(kSingleByteMode);
    // GS v 0 in normal size, followed by the row width in bytes and the number of rows, both low
    // byte first. The printer counts the image data by these two numbers, so they must match what
    // rasterRows returned.
    m_bytes.append(kGs).append('v').append('0').append('\x00');
    m_bytes.append(static_cast<char>(stride & 0xFF)).append(static_cast<char>(stride >> 8));
    m_bytes.append(static_cast<char>(rows & 0xFF)).append(static_cast<char>(rows >> 8));
    m_bytes.append(data);
    return *this;
}

EscPosBuilder& EscPosBuilder::cut() {
    // The blade sits past the print head, so the paper has to move on before the cut or the last
    // lines would stay behind it.
    emptyLines(5);
    m_bytes.append(kGs).append('V').append('0');
    return *this;
}

EscPosBuilder& EscPosBuilder::setStyle(const TicketStyle& style) {
    sendStyle(style);
    m_bytes.append(kSingleByteMode);
    return *this;
}

EscPosBuilder& EscPosBuilder::raw(const QByteArray& bytes) {
    m_bytes.append(bytes);
    return *this;
}

// The lengths are given explicitly because some sequences contain a zero byte, which would end a C
// string early.
QByteArray EscPos::testTicket() {
    QByteArray out;
    out.append("\x1B\x40", 2);
    out.append("\x1B\x61\x01", 3);
    // 0x30 combines the double-height and double-width bits for the heading; the same command with
    // zero returns to normal size below.
    out.append("\x1B\x21\x30", 3);
    out.append(ticketLatin1(QStringLiteral("MORVANE"))).append(kLf);
    out.append("\x1B\x21\x00", 3);
    out.append(ticketLatin1(QStringLiteral("Impresion de prueba"))).append(kLf);
    out.append(ticketLatin1(QStringLiteral("Impresora configurada OK"))).append(kLf);
    out.append("\n\n\n\n", 4);
    out.append("\x1D\x56\x42\x00", 4);
    return out;
}

}  // namespace palvenor

#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace palvenor {

// Geometry of the thermal paper: 80 mm (576 dots, 48 columns of font A) or 58 mm (384, 32).
struct PaperWidth {
    int dots = 576;
    int columns = 48;

    static PaperWidth mm80() { return {576, 48}; }
    static PaperWidth mm58() { return {384, 32}; }
    friend bool operator==(const PaperWidth&, const PaperWidth&) = default;
};

enum class TicketAlign { left = 0, center = 1, right = 2 };
enum class TicketFont { a = 0, b = 1 };

// A text style: alignment, bold, character size (width x height) and, when named, the font.
struct TicketStyle {
    TicketAlign align = TicketAlign::left;
    bool bold = false;
    int width = 1;
    int height = 1;
    std::optional<TicketFont> font;

    static TicketStyle normal() { return {}; }
    static TicketStyle centred() { return {TicketAlign::center, false, 1, 1, {}}; }
    static TicketStyle centredBold() { return {TicketAlign::center, true, 1, 1, {}}; }
    static TicketStyle title() { return {TicketAlign::center, true, 2, 2, {}}; }
    static TicketStyle normalRight() { return {TicketAlign::right, false, 1, 1, {}}; }
    static TicketStyle leftBold() { return {TicketAlign::left, true, 1, 1, {}}; }
    static TicketStyle largeLeft() { return {TicketAlign::left, true, 1, 2, {}}; }
    static TicketStyle largeRight() { return {TicketAlign::right, true, 1, 2, {}}; }
    static TicketStyle small(TicketAlign align) { return {align, false, 1, 1, TicketFont::b}; }
    static TicketStyle normalFontA() { return {TicketAlign::left, false, 1, 1, TicketFont::a}; }
    static TicketStyle rightBold() { return {TicketAlign::right, true, 1, 1, {}}; }
};

// One column of a row: its width in twelfths of the line, its text and style.
struct TicketColumn {
    int units = 12;
    QString text;
    TicketStyle style;
};

// The text as the printer's Latin-1 bytes. Typographic quotes, the acute accent, the no-break
// space and the bullet become their plain forms; any other character outside Latin-1 becomes
// "?" (and is logged) so one odd product name never stops a sale's ticket.
QByteArray ticketLatin1(const QString& text);

// Composes an ESC/POS stream. It remembers the style last sent and sends a style command only
// for an attribute that changed; no printer reset and no code-page command are ever sent.
class EscPosBuilder {
public:
    explicit EscPosBuilder(PaperWidth paper = PaperWidth::mm80());

    PaperWidth paper() const { return m_paper; }

    EscPosBuilder& textLine(const QString& text, const TicketStyle& style = TicketStyle::normal());
    // Columns whose widths add up to 12 units; a text longer than its column continues in the
    // same column of extra rows that follow at once.
    EscPosBuilder& row(const std::vector<TicketColumn>& columns);
    EscPosBuilder& dashedRule();
    EscPosBuilder& feed(int lines);  // ESC d n, n clamped to 0..255
    EscPosBuilder& emptyLines(int lines);
    // Centred raster image: a pixel darker than mid-grey is a printed dot. The width is padded
    // to a whole byte with white; an image wider than the paper is refused.
    EscPosBuilder& rasterImage(const QImage& image);
    EscPosBuilder& cut();  // five line feeds, then a full cut
    EscPosBuilder& raw(const QByteArray& bytes);
    // Sends what differs from the style last sent, then FS . ; for a style that must hold before
    // the next line whatever that line names (the font after small print).
    EscPosBuilder& setStyle(const TicketStyle& style);

    // Characters a column of that width holds in that style.
    int columnCapacity(int startUnit, int units, const TicketStyle& style) const;

    const QByteArray& bytes() const { return m_bytes; }
    QByteArray take() { return std::exchange(m_bytes, {}); }

    // The raster rows of an image: width padded to a multiple of 8, MSB leftmost, set bit black.
    static QByteArray rasterRows(const QImage& image, int* bytesPerRow, int* rows);

private:
    void sendStyle(const TicketStyle& style);
    void position(int x);
    int charWidth(const TicketStyle& style) const;

    PaperWidth m_paper;
    QByteArray m_bytes;
    TicketStyle m_sent;  // font unset until a style names one
};

namespace EscPos {
// The small ticket sent when the user asks for a test print.
QByteArray testTicket();
}  // namespace EscPos

}  // namespace palvenor

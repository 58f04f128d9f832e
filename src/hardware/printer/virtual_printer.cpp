/*
 * Replays a stream of ESC/POS bytes as a printer would and draws the result on screen. The
 * interpreter walks the bytes once, collecting positioned texts, images and cut marks in dots;
 * that render can then be read as plain text or painted. Characters gather into runs of one style,
 * runs into a pending line, and a line gets its final position only when it ends, since alignment
 * and height depend on everything in it. Painting takes the pictures separately, one per image in
 * the same order, and drawing a whole ticket prepares them first.
 */
#include "hardware/printer/virtual_printer.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <optional>

namespace palvenor {

namespace {

constexpr int kLineGap = 6;

enum class Align { left, center, right };

// Single use: run() moves the result out. It keeps a reference to the bytes, so they must outlive
// it.
class Interpreter {
public:
    Interpreter(const QByteArray& bytes, int paperDots) : m_bytes(bytes), m_paper(paperDots) {
        m_out.width = paperDots;
    }

    TicketRender run() {
        const qsizetype n = m_bytes.size();
        while (m_pos < n) {
            const auto b = static_cast<uchar>(m_bytes[m_pos]);
            if (b == 0x1B) {
                esc();
            } else if (b == 0x1D) {
                gs();
            } else if (b == 0x1C) {
                // These commands are skipped as two bytes, with no effect on the render.
                m_pos += 2;
            } else if (b == 0x0A) {
                ++m_pos;
                endLine(true);
            } else if (b >= 0x20) {
                addChar(QChar(b));
                ++m_pos;
            } else {
                ++m_pos;
            }
        }
        // Flushes a last line that has no line feed, without adding a blank one.
        endLine(false);
        m_out.height = m_y;
        return std::move(m_out);
    }

private:
    // Bytes past the end read as 0, so a command cut off at the end of the stream never reads
    // outside the buffer.
    int param(int k) const {
        const qsizetype at = m_pos + k;
        return at < m_bytes.size() ? static_cast<uchar>(m_bytes[at]) : 0;
    }
    int charWidth() const { return (m_small ? 9 : 12) * m_widthMul; }
    int lineHeight() const { return (m_small ? 17 : 24) * m_heightMul; }

    void esc() {
        switch (param(1)) {
        case 0x24:
            // Absolute positioning closes the run but not the line, so several runs can sit side
            // by side as columns. The position is in dots, low byte first: 44 and 1 give 300.
            endRun();
            m_x = param(2) + 256 * param(3);
            m_pos += 4;
            return;
        case 0x32:
            m_pos += 2;
            return;
        case 0x40:
            // The run must close before the style changes, because endRun() stamps it with the
            // style in force at that moment. The same holds for each style command below.
            endRun();
            m_align = Align::left;
            m_bold = m_small = false;
            m_widthMul = m_heightMul = 1;
            m_pos += 2;
            return;
        case 0x45:
            endRun();
            m_bold = param(2) & 1;
            break;
        case 0x4D:
            endRun();
            m_small = param(2) & 1;
            break;
        case 0x61: {
            const int a = param(2) & 3;
            // Takes effect from the next line if this one already has characters, since addChar()
            // fixed the line's alignment at the first of them.
            m_align = a == 0 ? Align::left : a == 1 ? Align::center : Align::right;
            break;
        }
        case 0x64: {
            const int lines = param(2);
            endLine(false);
            // The pending line has already advanced by its own height; the feed comes on top.
            // Three lines at normal size add 3 * (24 + 6) = 90 dots.
            m_y += lines * (lineHeight() + kLineGap);
            break;
        }
        case 0x70:
            m_pos += 5;
            return;
        default:
            break;
        }
        // Commands not handled above are taken as three bytes long: escape, command and one
        // parameter.
        m_pos += 3;
    }

    void gs() {
        const int command = param(1);
        if (command == 0x21) {
            endRun();
            const int v = param(2);
            // The high half of the byte holds the width and the low half the height, each stored
            // less one: 0x11 doubles both.
            m_widthMul = ((v >> 4) & 7) + 1;
            m_heightMul = (v & 7) + 1;
            m_pos += 3;
        } else if (command == 0x56) {
            const int m = param(2);
            endLine(false);
            m_out.cuts.push_back(m_y);
            // Leaves a 24-dot band for the cut mark, which paintTicket() draws through its middle.
            m_y += 24;
            // Modes 0x41 and 0x42 carry an extra feed byte; without skipping it, that byte would
            // be read as text or as a command.
            m_pos += (m == 0x41 || m == 0x42) ? 4 : 3;
        } else if (command == 0x76) {
            raster();
        } else {
            m_pos += 3;
        }
    }

    void raster() {
        const int xBytes = param(4) + 256 * param(5);
        const int rows = param(6) + 256 * param(7);
        const qsizetype size = static_cast<qsizetype>(xBytes) * rows;
        const qsizetype start = m_pos + 8;
        // An empty or truncated picture ends the replay, as its remaining bytes would otherwise be
        // printed as characters.
        if (xBytes == 0 || rows == 0 || start + size > m_bytes.size()) {
            m_pos = m_bytes.size();
            return;
        }
        // Pending text must be placed first so that the picture starts below it.
        endLine(false);
        const int width = 8 * xBytes;
        int x = 0;
        if (m_align == Align::center) x = (m_paper - width) / 2;
        if (m_align == Align::right) x = m_paper - width;
        TicketImage image;
        image.x = std::max(0, x);
        image.y = m_y;
        image.width = width;
        image.height = rows;
        image.bits = m_bytes.mid(start, size);
        m_out.images.push_back(std::move(image));
        m_y += rows;
        m_pos = start + size;
    }

    void addChar(QChar c) {
        if (!m_lineAlign) m_lineAlign = m_align;
        if (!m_runOpen) {
            m_runOpen = true;
            m_runX = m_x;
            m_run.clear();
        }
        m_run.append(c);
        m_x += charWidth();
    }

    // Moves the open run to the pending line. Its x is still relative to the unaligned line, and
    // its y is set only in endLine().
    void endRun() {
        if (!m_runOpen) return;
        TicketText t;
        t.x = m_runX;
        t.text = m_run;
        t.bold = m_bold;
        t.small = m_small;
        t.widthMul = m_widthMul;
        t.heightMul = m_heightMul;
        m_pending.push_back(std::move(t));
        m_runOpen = false;
    }

    // Places the pending runs and moves down. With nothing pending, only a real line feed advances
    // the paper; the calls made before cuts, feeds and pictures then add no space.
    void endLine(bool newline) {
        endRun();
        if (!m_pending.empty()) {
            double right = 0;
            int height = 0;
            for (const TicketText& t : m_pending) {
                right = std::max(right, t.x + static_cast<double>(t.charWidth()) * t.text.size());
                height = std::max(height, t.lineHeight());
            }
            double offset = 0;
            const Align align = m_lineAlign.value_or(Align::left);
            // Ten 12-dot characters on 576-dot paper end at 120, so each run in the line shifts
            // right by 228. A line wider than the paper stays at 0.
            if (align == Align::center) offset = std::floor((m_paper - right) / 2);
            if (align == Align::right) offset = m_paper - right;
            offset = std::max(0.0, offset);
            for (TicketText& t : m_pending) {
                t.x += offset;
                // Runs of different heights share their bottom edge: beside a 48-dot run, a 24-dot
                // one starts 24 dots lower.
                t.y = m_y + height - t.lineHeight();
                m_out.texts.push_back(std::move(t));
            }
            m_pending.clear();
            m_y += height + kLineGap;
        } else if (newline) {
            m_y += lineHeight() + kLineGap;
        }
        m_x = 0;
        m_lineAlign.reset();
    }

    const QByteArray& m_bytes;
    const int m_paper;
    qsizetype m_pos = 0;
    Align m_align = Align::left;
    bool m_bold = false;
    bool m_small = false;
    int m_widthMul = 1;
    int m_heightMul = 1;
    double m_y = 0;
    int m_x = 0;
    // Alignment in force when the line's first character arrived; empty until then.
    std::optional<Align> m_lineAlign;
    std::vector<TicketText> m_pending;
    bool m_runOpen = false;
    QString m_run;
    int m_runX = 0;
    TicketRender m_out;
};

}  // namespace

bool TicketImage::dot(int column, int row) const {
    const int stride = (width + 7) / 8;
    const qsizetype at = static_cast<qsizetype>(row) * stride + column / 8;
    if (column < 0 || row < 0 || column >= width || row >= height || at >= bits.size()) return false;
    // The leftmost dot is the highest bit: column 10 is in byte 1 under mask 0x20.
    return static_cast<uchar>(bits[at]) & (0x80 >> (column % 8));
}

QString TicketRender::plainText() const {
    std::vector<const TicketText*> sorted;
    sorted.reserve(texts.size());
    for (const TicketText& t : texts) sorted.push_back(&t);
    std::stable_sort(sorted.begin(), sorted.end(), [](const TicketText* a, const TicketText* b) {
        return a->y != b->y ? a->y < b->y : a->x < b->x;
    });
    QStringList lines;
    const TicketText* previous = nullptr;
    for (const TicketText* t : sorted) {
        // Runs with an equal y are joined by one blank, whatever the gap between them on paper.
        if (previous && previous->y == t->y) {
            lines.last() += QLatin1Char(' ') + t->text;
        } else {
            lines.append(t->text);
        }
        previous = t;
    }
    return lines.join(QLatin1Char('\n'));
}

TicketRender renderEscPos(const QByteArray& bytes, int paperDots) {
    return Interpreter(bytes, paperDots).run();
}

QImage ticketImagePicture(const TicketImage& image) {
    QImage mono(image.width, image.height, QImage::Format_Mono);
    // A set bit in the raster is a printed dot, so index 1 is black and index 0 white.
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    const int stride = (image.width + 7) / 8;
    for (int r = 0; r < image.height; ++r) {
        const qsizetype at = static_cast<qsizetype>(r) * stride;
        // Image rows may be padded beyond the raster's stride, so the whole row is cleared before
        // copying. A row whose bytes are incomplete stays white.
        std::fill_n(mono.scanLine(r), mono.bytesPerLine(), 0);
        if (at + stride <= image.bits.size()) {
            std::copy_n(image.bits.constData() + at, stride, reinterpret_cast<char*>(mono.scanLine(r)));
        }
    }
    return mono;
}

void paintTicket(QPainter& painter, const TicketRender& render, const std::vector<QImage>& pictures) {
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setPen(Qt::black);

    // A monospace face sized to the dot cell, stretched so each run fills exactly its cells.
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"), QStringLiteral("monospace"),
                      QStringLiteral("Menlo"), QStringLiteral("Consolas"), QStringLiteral("Courier New"),
                      QStringLiteral("Courier")});
    for (const TicketText& t : render.texts) {
        if (t.text.isEmpty()) continue;
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(t.lineHeight() * 0.85))));
        font.setWeight(t.bold ? QFont::Bold : QFont::Normal);
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        const double laidOut = metrics.horizontalAdvance(t.text);
        if (laidOut <= 0) continue;
        const double target = static_cast<double>(t.charWidth()) * t.text.size();
        const double top = t.y + (t.lineHeight() - metrics.height()) / 2;
        painter.save();
        painter.translate(t.x, top);
        // Only the width is stretched: a 10-character run with 12-dot cells that the font lays out
        // at 100 is scaled by 1.2 to fill 120. Columns thus line up whichever font is found.
        painter.scale(target / laidOut, 1.0);
        painter.drawText(QPointF(0, metrics.ascent()), t.text);
        painter.restore();
    }

    // Pictures pair with images by index; the smaller count guards against a list of another
    // length.
    const size_t shown = std::min(pictures.size(), render.images.size());
    for (size_t i = 0; i < shown; ++i) {
        const TicketImage& image = render.images[i];
        painter.drawImage(QRectF(image.x, image.y, image.width, image.height), pictures[i]);
    }

    QPen dash(Qt::gray);
    dash.setWidth(2);
    QFont scissors(font);
    scissors.setPixelSize(28);
    scissors.setWeight(QFont::Normal);
    for (double c : render.cuts) {
        const double y = c + 12;
        painter.setPen(dash);
        // The dashes start at 40 to leave room for the scissors at the left edge.
        for (int x = 40; x < render.width; x += 24) {
            painter.drawLine(QPointF(x, y), QPointF(std::min(x + 12, render.width), y));
        }
        painter.setFont(scissors);
        const QFontMetricsF metrics(scissors);
        painter.drawText(QPointF(0, y - metrics.height() / 2 + metrics.ascent()), QString::fromUtf8("✂"));
    }
    painter.restore();
}

QImage drawTicket(const TicketRender& render) {
    // At least one row, because an image of height 0 is null and cannot be painted on.
    const int height = std::max(1, static_cast<int>(std::ceil(render.height)));
    QImage page(render.width, height, QImage::Format_RGB32);
    page.fill(Qt::white);
    std::vector<QImage> pictures;
    pictures.reserve(render.images.size());
    for (const TicketImage& image : render.images) pictures.push_back(ticketImagePicture(image));
    QPainter painter(&page);
    paintTicket(painter, render, pictures);
    painter.end();
    return page;
}

}  // namespace palvenor

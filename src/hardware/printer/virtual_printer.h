#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <vector>

class QPainter;

namespace palvenor {

// One run of characters of one style, placed in printer dots.
struct TicketText {
    double x = 0;
    double y = 0;
    QString text;
    bool bold = false;
    bool small = false;
    int widthMul = 1;
    int heightMul = 1;

    int charWidth() const { return (small ? 9 : 12) * widthMul; }
    int lineHeight() const { return (small ? 17 : 24) * heightMul; }
};

// One raster image as received: rows of width/8 bytes, MSB leftmost, set bit black.
struct TicketImage {
    double x = 0;
    double y = 0;
    int width = 0;
    int height = 0;
    QByteArray bits;

    bool dot(int column, int row) const;
};

// A ticket stream interpreted for the screen: texts, images and cut positions in dots.
struct TicketRender {
    int width = 576;
    double height = 0;
    std::vector<TicketText> texts;
    std::vector<TicketImage> images;
    std::vector<double> cuts;

    // The texts as lines: sorted by y then x, runs of one y joined with a blank.
    QString plainText() const;
};

// Interprets the ESC/POS subset the tickets use; everything else is stepped over. Never fails:
// malformed or truncated input gives what was drawn before the fault. paperDots is 576 for
// 80 mm paper and 384 for 58 mm.
TicketRender renderEscPos(const QByteArray& bytes, int paperDots = 576);

// The picture of one raster image: black dots on white, one pixel per dot.
QImage ticketImagePicture(const TicketImage& image);

// Paints a render in printer dots with the painter's current transform: texts stretched to their
// exact cells, pictures[i] for render.images[i] (as many as both lists have, unsmoothed) and each
// cut as a grey dashed line with scissors. The paper itself is the caller's.
void paintTicket(QPainter& painter, const TicketRender& render, const std::vector<QImage>& pictures);

// Draws a render as the paper would come out: one pixel per dot, white paper, black print,
// cuts as grey dashed lines. The picture is the render's width and its height rounded up.
QImage drawTicket(const TicketRender& render);

// Shortcut: the picture of a stream.
inline QImage drawEscPos(const QByteArray& bytes, int paperDots = 576) {
    return drawTicket(renderEscPos(bytes, paperDots));
}

}  // namespace palvenor

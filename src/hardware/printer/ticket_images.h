#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace palvenor {

// PDF417 data columns requested for every electronic seal.
inline constexpr int kTimbreColumns = 12;
// Highest seal accepted; checked from the PNG header before any pixel is allocated.
inline constexpr int kMaxTimbreHeight = 1200;

// The seal PNG centred on a white 576-dot canvas with 51 white rows above and below, in grey.
// Throws TicketImageFormatError for an unreadable PNG or one too wide (over 568) or too high.
QImage timbreImageFromPng(const QByteArray& png);

// A PDF417 symbol of the data with the given number of data columns (black on white, 1 dot per
// module column of 2 dots and rows 3 dots high). Throws TicketImageFormatError when zint refuses.
QImage renderPdf417(const QByteArray& data, int columns = kTimbreColumns);

// Code 128 of the text over a 384 x 70 box, the text itself below it; 384 dots wide.
QImage renderCode128(const QString& text);

// A solid black rule 576 dots wide and 6 high.
QImage renderRule();

}  // namespace palvenor

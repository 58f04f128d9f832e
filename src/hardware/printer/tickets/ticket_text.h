#pragma once

#include "hardware/printer/esc_pos_builder.h"
#include "hardware/printer/ticket_item_lines.h"

#include <QDate>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <QStringList>

namespace palvenor {

struct LocalSaleItem;
struct FacturaDetalle;

// Where a customer checks a stamped document.
inline constexpr char kSiiWebAddress[] = "www.sii.cl";

// 05-03-2025 14:07 (local wall time as given).
QString ticketDateTime(const QDateTime& time);
// 05-03-2025.
QString ticketDate(const QDate& date);

// Greedy word wrap: words joined by one blank while they fit, a word longer than the width cut
// into pieces of exactly the width. An empty text is one empty line; a width below 1 leaves the
// text whole.
QStringList ticketWrap(const QString& text, int width);

// A sold quantity with the blank before a final weight or volume unit removed: 0.35 kg -> 0.35kg.
QString compactUnitQuantity(const QString& quantity);

// A measured quantity as both tickets print it: in the unit its line's unit price is per, so the
// quantity times the unit price gives the line (0.7 kg -> "0,7kg", 1.005 kg -> "1,005kg", 2 hours
// -> "2 hora"), whatever unit the cashier typed it in.
QString ticketMeasuredQuantity(const QString& priceUnit, double quantity);

// A local sale line as the ticket prints it (whole pesos, each division truncating).
TicketItemLine boletaItemLine(const LocalSaleItem& item);
// A factura line as the ticket prints it.
TicketItemLine facturaItemLine(const FacturaDetalle& line);

// Characters one line holds in that style on that paper.
int ticketLineCapacity(const PaperWidth& paper, const TicketStyle& style);

// A whole-line text, wrapped at word boundaries when the line cannot hold it in its style, so
// a long company name or address breaks between words instead of wherever the printer's
// edge falls.
void ticketWrappedLine(EscPosBuilder& out, const QString& text, const TicketStyle& style);

// A centred picture made narrower for smaller paper by dropping white columns at its sides.
// Throws PrinterException when its dark part is wider than the paper.
QImage fitTicketImage(const QImage& image, int paperDots);

}  // namespace palvenor

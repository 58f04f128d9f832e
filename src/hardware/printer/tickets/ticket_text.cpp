/*
 * Turns raw sale data into the strings, line records and pictures a ticket prints. Both item-line
 * functions fill the same record, from a local sale line or from a factura line, and send a
 * quantity sold by unit through the same formatting, so the two tickets read alike. Text width
 * follows from paper dots and style: the capacity function gives the character count, and the
 * wrapping functions break text to it. Apart from the wrapped-line function, which writes to the
 * builder it is given, the functions return values and keep no state between calls.
 */
#include "hardware/printer/tickets/ticket_text.h"

#include "core/utils/weigh_units.h"
#include "database/tables/local_sale_items_table.h"
#include "features/sii/domain/entities/factura_records.h"
#include "hardware/printer/printer_exception.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <utility>
#include <cmath>

namespace palvenor {

namespace {

QString ticketTextTwoDigits(int value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

}  // namespace

QString ticketDate(const QDate& date) {
    return ticketTextTwoDigits(date.day()) + QLatin1Char('-') + ticketTextTwoDigits(date.month()) + QLatin1Char('-') +
           QString::number(date.year());
}

QString ticketDateTime(const QDateTime& time) {
    const QTime t = time.time();
    return ticketDate(time.date()) + QLatin1Char(' ') + ticketTextTwoDigits(t.hour()) + QLatin1Char(':') + ticketTextTwoDigits(t.minute());
}

QStringList ticketWrap(const QString& text, int width) {
    if (width < 1) return {text};
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = text.trimmed().split(blanks, Qt::SkipEmptyParts);
    QStringList lines;
    QString current;
    for (QString word : words) {
        if (word.size() > width) {
            // The line in progress is flushed first so the pieces of a long word keep their place
            // in the text.
            if (!current.isEmpty()) lines.append(std::exchange(current, {}));
            while (word.size() > width) {
                lines.append(word.left(width));
                word = word.mid(width);
            }
            // The tail stays open so following words can join it. With width 5, a 12-letter word
            // gives two full lines and a 2-letter tail; a 10-letter word leaves a full piece of 5,
            // so the tail is never empty.
            current = word;
            continue;
        }
        if (current.isEmpty()) {
            current = word;
        } else if (current.size() + 1 + word.size() <= width) {
            current += QLatin1Char(' ') + word;
        } else {
            lines.append(std::exchange(current, word));
        }
    }
    // The second test makes blank input yield one empty line, so callers always get at least one
    // entry.
    if (!current.isEmpty() || lines.isEmpty()) lines.append(current);
    return lines;
}

QString compactUnitQuantity(const QString& quantity) {
    for (const char* unit : {" kg", " g", " ml", " l"}) {
        if (quantity.endsWith(QLatin1String(unit))) {
            // The match includes the leading blank, so the whole suffix is cut and the unit put
            // back from its second character.
            return quantity.left(quantity.size() - qsizetype(std::strlen(unit))) + QLatin1String(unit + 1);
        }
    }
    return quantity;
}

QString ticketMeasuredQuantity(const QString& priceUnit, double quantity) {
    return compactUnitQuantity(displayQty(quantity) + QLatin1Char(' ') + priceUnit);
}

TicketItemLine boletaItemLine(const LocalSaleItem& item) {
    TicketItemLine line;
    const bool isService = item.serviceId && !item.serviceId->isEmpty();
    line.name = isService ? item.serviceName.value_or(QString()) : item.productName;
    line.code = item.productSku;
    if (item.weightQty && *item.weightQty > 0) {
        const QString unit = item.weightUnit.value_or(QString());
        line.quantity = ticketMeasuredQuantity(unit.isEmpty() ? QStringLiteral("kg") : unit, *item.weightQty);
    } else {
        line.quantity = QString::number(item.quantity);
    }
    line.unitPrice = item.unitPriceCents / 100;
    // The two discounts are added before dividing, so their cents combine: 150 + 150 gives 3
    // pesos, where separate divisions would give 2.
    line.discount = (item.manualDiscountCents + item.promoDiscountCents) / 100;
    line.total = item.lineTotalCents / 100;
    return line;
}

TicketItemLine facturaItemLine(const FacturaDetalle& detalle) {
    TicketItemLine line;
    line.name = detalle.nombre;
    line.code = detalle.codigo.value_or(QString());
    const QString unit = detalle.unidadMedida.value_or(QString());
    line.quantity = unit.isEmpty() ? displayQty(detalle.cantidad.value) : ticketMeasuredQuantity(unit, detalle.cantidad.value);
    line.unitPrice = qint64(std::round(detalle.precio.value));  // halves away from zero
    line.discount = detalle.descuentoPesos();
    // The discount is taken off the line's own base amount, not off the rounded unit price times
    // the quantity, so rounding in the printed price does not reach the total.
    line.total = detalle.baseMontoPesos() - line.discount;
    return line;
}

int ticketLineCapacity(const PaperWidth& paper, const TicketStyle& style) {
    const int base = style.font == TicketFont::b ? 9 : 12;
    // On 576 dots, font b at width 1 holds 576 / 9 = 64 characters and the other font at width 2
    // holds 576 / 24 = 24. The floor of 1 keeps the wrap width valid on very narrow paper.
    return std::max(1, paper.dots / (base * std::clamp(style.width, 1, 8)));
}

void ticketWrappedLine(EscPosBuilder& out, const QString& text, const TicketStyle& style) {
    const int capacity = ticketLineCapacity(out.paper(), style);
    // Text that fits goes out untouched, inner runs of blanks included; wrapping would collapse
    // them.
    if (text.size() <= capacity) {
        out.textLine(text, style);
        return;
    }
    for (const QString& piece : ticketWrap(text, capacity)) out.textLine(piece, style);
}

QImage fitTicketImage(const QImage& image, int paperDots) {
    if (image.width() <= paperDots) return image;
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    int first = grey.width();
    int last = -1;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* line = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x) {
            if (line[x] < 128) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    // With no pixel darker than 128 there is nothing to protect, so the middle strip is kept.
    if (last < 0) return grey.copy((grey.width() - paperDots) / 2, 0, paperDots, grey.height());
    if (last - first + 1 > paperDots) {
        throw PrinterException(QStringLiteral("La imagen (%1 px) no cabe en el ancho del papel (%2 px).")
                                   .arg(last - first + 1)
                                   .arg(paperDots));
    }
    // Keep the dark part centred where the paper allows it.
    const int centre = (first + last + 1) / 2;
    const int left = std::clamp(centre - paperDots / 2, 0, grey.width() - paperDots);
    // The bounds keep both dark edges inside the strip. For a 576-dot picture on 384-dot paper
    // with dark columns 100 to 400, the centre is 250, left is 58, and the allowed range is 17 to
    // 100, so the cut starts at 58.
    const int start = std::clamp(left, std::max(0, last + 1 - paperDots), first);
    return grey.copy(start, 0, paperDots, grey.height());
}

}  // namespace palvenor

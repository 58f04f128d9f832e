#include "hardware/printer/ticket_item_lines.h"

#include "core/utils/price_formatter.h"

namespace palvenor {

namespace {
// Below this many columns the code column does not fit beside the amounts.
constexpr int kWideItemColumns = 48;
}  // namespace

QString ticketItemHeader(int columns) {
    if (columns < kWideItemColumns) {
        return QStringLiteral("Cant.").rightJustified(6) + QStringLiteral("Unitario").rightJustified(9) +
               QStringLiteral("Desct").rightJustified(7) + QStringLiteral("Total").rightJustified(10);
    }
    return QStringLiteral("Codigo").leftJustified(14) + QStringLiteral("Cant.").rightJustified(7) +
           QStringLiteral("Unitario").rightJustified(9) + QStringLiteral("Desct").rightJustified(8) +
           QStringLiteral("Total").rightJustified(10);
}

QStringList ticketItemLines(const TicketItemLine& item, int columns) {
    const QString discount = item.discount >= 1 ? QStringLiteral("-") + formatThousands(item.discount) : QString();
    if (columns < kWideItemColumns) {
        return {item.name.toUpper().left(columns),
                item.quantity.left(6).rightJustified(6) + formatThousands(item.unitPrice).rightJustified(9) +
                    discount.rightJustified(7) + formatThousands(item.total).rightJustified(10)};
    }
    return {item.name.toUpper().left(48),
            item.code.left(13).leftJustified(14) + item.quantity.left(6).rightJustified(7) +
                formatThousands(item.unitPrice).rightJustified(9) + discount.rightJustified(8) +
                formatThousands(item.total).rightJustified(10)};
}

}  // namespace palvenor

#include "hardware/printer/ticket_item_lines.h"

#include "core/utils/price_formatter.h"

namespace palvenor {

QString ticketItemHeader() {
    return QStringLiteral("Codigo").leftJustified(14) + QStringLiteral("Cant.").rightJustified(7) +
           QStringLiteral("Unitario").rightJustified(9) + QStringLiteral("Desct").rightJustified(8) +
           QStringLiteral("Total").rightJustified(10);
}

QStringList ticketItemLines(const TicketItemLine& item) {
    const QString discount = item.discount >= 1 ? QStringLiteral("-") + formatThousands(item.discount) : QString();
    return {item.name.toUpper().left(48),
            item.code.left(13).leftJustified(14) + item.quantity.left(6).rightJustified(7) +
                formatThousands(item.unitPrice).rightJustified(9) + discount.rightJustified(8) +
                formatThousands(item.total).rightJustified(10)};
}

}  // namespace palvenor

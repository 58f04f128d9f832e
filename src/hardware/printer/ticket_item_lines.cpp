#include "hardware/printer/ticket_item_lines.h"

#include "core/utils/price_formatter.h"

#include <algorithm>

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
    const QString unitPrice = formatThousands(item.unitPrice);
    // The quantity is never cut ("1,005kg" is not "1,005k"): a longer one takes the room it needs
    // from the column before it, or from the unit price's blanks on narrow paper.
    const int extra = std::max(0, int(item.quantity.size()) - 6);
    if (columns < kWideItemColumns) {
        const int priceWidth = std::max(9 - extra, int(unitPrice.size()) + 1);
        return {item.name.toUpper().left(columns),
                item.quantity.rightJustified(6) + unitPrice.rightJustified(priceWidth) + discount.rightJustified(7) +
                    formatThousands(item.total).rightJustified(10)};
    }
    const int codeWidth = std::max(1, 14 - extra);
    return {item.name.toUpper().left(48),
            item.code.left(codeWidth - 1).leftJustified(codeWidth) + item.quantity.rightJustified(21 - codeWidth) +
                unitPrice.rightJustified(9) + discount.rightJustified(8) + formatThousands(item.total).rightJustified(10)};
}

}  // namespace palvenor

#pragma once

#include <QString>
#include <QStringList>

namespace palvenor {

// One sale line prepared for a ticket; amounts in whole pesos.
struct TicketItemLine {
    QString name;
    QString code;
    QString quantity;
    qint64 unitPrice = 0;
    qint64 discount = 0;
    qint64 total = 0;
};

// The column header of the item block: 48 characters on 80 mm paper. On 58 mm paper (32
// columns) the code column is left out; the name line says what the item is.
QString ticketItemHeader(int columns = 48);

// The two lines of an item: the name in capitals (at most a line), then code, quantity, unit
// price, discount and total under the header's columns. Amounts are never cut, so a very
// large one lengthens its line; nor is the quantity: a long one shortens the code before it.
QStringList ticketItemLines(const TicketItemLine& item, int columns = 48);

}  // namespace palvenor

/*
 * Prepares what the user reads before confirming a reception. receptionConfirmInputs reduces the
 * entries to counts, and receptionConfirmItems turns those counts into sentences in a fixed order,
 * so the wording depends on the inputs alone and not on the entries. suggestedInvoiceCents works
 * on the entries separately and values only what is newly received. The remaining functions format
 * units and days.
 */
#include "features/purchases/domain/reception_confirm.h"

#include "core/utils/date_labels.h"
#include "core/utils/price_formatter.h"

namespace palvenor {

namespace {

QString receptionNoun(int n) {
    return QString::number(n) + (n == 1 ? QStringLiteral(" producto") : QStringLiteral(" productos"));
}

}  // namespace

// The counts are of lines, not units, and one line can raise several. With 12 ordered, 10 received
// before and 7 now, the line is short and a reversal of 3 units, but does not count as adding.
ReceptionConfirmInputs receptionConfirmInputs(const QList<ReceptionEntry>& entries, std::optional<QString> locationName,
                                              std::optional<QDate> dueDate, qint64 invoiceAmountCents) {
    ReceptionConfirmInputs in;
    for (const ReceptionEntry& e : entries) {
        const double received = e.qtyReceived();
        // qtyReceived() is compared with the earlier figure as a running total, so an unchanged
        // line adds nothing.
        if (received > e.previouslyReceived) ++in.adding;
        if (received < e.qtyOrdered) ++in.shortLines;
        if (e.salePriceChanged()) ++in.salePriceChanges;
        if (e.listPriceChanged()) ++in.listPriceChanges;
        if (e.costChanged()) ++in.costChanges;
        if (e.sellsBelowCost()) ++in.belowCost;
        // The first entry with a list price names the list for the whole message; later names are
        // ignored.
        if (!in.listName && e.listPrice) in.listName = e.listPrice->listName;
        if (received != e.previouslyReceived && received < e.previouslyReceived) {
            ++in.reversals;
            in.reversedUnits += e.previouslyReceived - received;
        }
    }
    in.locationName = std::move(locationName);
    in.dueDate = dueDate;
    in.invoiceAmountCents = invoiceAmountCents;
    return in;
}

// Always three decimals when not whole, so 2.5 reads "2,500". Rounding also hides the noise of
// summed fractions: 0.1 + 0.2 reads "0,300".
QString receptionFmtUnits(double units) {
    if (units == static_cast<double>(static_cast<qint64>(units))) return QString::number(static_cast<qint64>(units));
    return QString::number(units, 'f', 3).replace(QLatin1Char('.'), QLatin1Char(','));
}

// The first and the closing items are always present; those between appear only when their count
// is above 0 or a due date is given. The order of the appends is the order of the list.
QList<ReceptionConfirmItem> receptionConfirmItems(const ReceptionConfirmInputs& in) {
    using K = ReceptionConfirmItem::Kind;
    QList<ReceptionConfirmItem> out;
    // Added even when no line adds stock, and then reads "Ingresa 0 productos". The location is
    // named only when known.
    out.append({K::line, QStringLiteral("inventory_2"),
                QStringLiteral("Ingresa ") + receptionNoun(in.adding) +
                    (in.locationName ? QStringLiteral(" a «") + *in.locationName + QStringLiteral("»") : QString()) +
                    QStringLiteral(".")});
    if (in.salePriceChanges > 0) {
        out.append({K::line, QStringLiteral("sell"),
                    QStringLiteral("Actualiza en el catálogo el precio de venta de ") + receptionNoun(in.salePriceChanges) +
                        QStringLiteral(".")});
    }
    // Kept apart from the sale price item because it changes one list and leaves the general price
    // alone. Without a list name the text falls back to "de la sucursal".
    if (in.listPriceChanges > 0) {
        out.append({K::line, QStringLiteral("sell"),
                    QStringLiteral("Actualiza el precio de ") + receptionNoun(in.listPriceChanges) +
                        QStringLiteral(" en la lista \"") + in.listName.value_or(QStringLiteral("de la sucursal")) +
                        QStringLiteral("\". El precio general no cambia.")});
    }
    if (in.costChanges > 0) {
        out.append({K::line, QStringLiteral("local_offer"),
                    QStringLiteral("Actualiza en el catálogo el costo de ") + receptionNoun(in.costChanges) + QStringLiteral(".")});
    }
    if (in.belowCost > 0) {
        // Chosen once because both the noun phrase and the later verb must agree in number.
        const bool one = in.belowCost == 1;
        out.append({K::warning, QStringLiteral("warning"),
                    QString::number(in.belowCost) + (one ? QStringLiteral(" producto queda") : QStringLiteral(" productos quedan")) +
                        QStringLiteral(" con costo igual o mayor a su precio de venta: ") +
                        (one ? QStringLiteral("se vendería") : QStringLiteral("se venderían")) + QStringLiteral(" a pérdida.")});
    }
    // reversals counts lines while reversedUnits sums their drop, so one product may take out many
    // units; the singular "unidad" needs exactly 1.
    if (in.reversals > 0) {
        out.append({K::warning, QStringLiteral("warning"),
                    QStringLiteral("Corrige a la baja ") + receptionNoun(in.reversals) + QStringLiteral(": salen ") +
                        receptionFmtUnits(in.reversedUnits) + QLatin1Char(' ') +
                        (in.reversedUnits == 1.0 ? QStringLiteral("unidad") : QStringLiteral("unidades")) +
                        QStringLiteral(" del inventario. Si ya se vendieron, el stock puede quedar en negativo hasta el "
                                       "próximo conteo.")});
    }
    // No due date means no payment item, even when an amount was given. An amount below 1 cent is
    // worded as undeclared rather than shown as zero.
    if (in.dueDate) {
        const QString day = longDayLabel(in.dueDate->startOfDay());
        out.append({K::line, QStringLiteral("event"),
                    in.invoiceAmountCents < 1
                        ? QStringLiteral("Registra un compromiso de pago para el ") + day + QStringLiteral(", sin monto declarado.")
                        : QStringLiteral("Registra un compromiso de pago de ") + formatCLP(in.invoiceAmountCents) +
                              QStringLiteral(" para el ") + day + QStringLiteral(".")});
    }
    if (in.shortLines > 0) {
        out.append({K::info, QStringLiteral("info"),
                    QStringLiteral("Faltan cantidades en ") + receptionNoun(in.shortLines) +
                        QStringLiteral(". La orden queda parcial y podrás registrar el resto después.")});
    }
    // Rests on shortLines alone: with no short line the order is said to close, otherwise the text
    // warns that the stock entered stays.
    out.append({K::closing, QString(),
                in.shortLines == 0 ? QStringLiteral("La orden queda cerrada y no se puede editar.")
                                   : QStringLiteral("El stock ingresado no se puede deshacer desde aquí.")});
    return out;
}

// Needs a valid date: QDate::month() is 0 for an invalid one, which would index before the table.
// 5 March 2026 gives "5 mar 2026", the day unpadded.
QString invoiceDueText(const QDate& day) {
    static const char* const months[] = {"ene", "feb", "mar", "abr", "may", "jun",
                                         "jul", "ago", "sep", "oct", "nov", "dic"};
    return QStringLiteral("%1 %2 %3").arg(day.day()).arg(QLatin1String(months[day.month() - 1])).arg(day.year());
}

// Values only this delivery: with 4 received before and 10 now, 6 are counted.
qint64 suggestedInvoiceCents(const QList<ReceptionEntry>& entries) {
    qint64 sum = 0;
    for (const ReceptionEntry& e : entries) {
        const double added = e.qtyReceived() - e.previouslyReceived;
        const auto cost = e.costCents();
        // Lines without a cost are skipped, and a downward correction never lowers the sum.
        if (added > 0 && cost) sum += receivedValueCents(*cost, added, e.weightUnit);
    }
    return sum;
}

}  // namespace palvenor

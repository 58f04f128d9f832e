/*
 * Turns payables, filters and commitment choices into the Spanish texts and option lists shown to
 * the user. The functions keep no state: each builds its result from its arguments, with dates
 * going through shortDayMonth and a payable's standing through the status and label functions of
 * calendar_math.h. An amount below 1 counts as not given throughout, in the header, the subtitle
 * and the verb for resolving a commitment.
 */
#include "features/commitments/domain/commitment_texts.h"

#include "core/utils/date_labels.h"
#include "core/utils/price_formatter.h"

namespace palvenor {

QList<PayableFilter> allPayableFilters() {
    return {PayableFilter::pending, PayableFilter::overdue, PayableFilter::paid, PayableFilter::all};
}

QString payableFilterLabel(PayableFilter filter) {
    // There is no default case, so a compiler can warn when a new filter has no text; the return
    // below serves values outside the enum.
    switch (filter) {
    case PayableFilter::pending: return QStringLiteral("Pendientes");
    case PayableFilter::overdue: return QStringLiteral("Vencidas");
    case PayableFilter::paid: return QStringLiteral("Pagadas");
    case PayableFilter::all: return QStringLiteral("Todas");
    }
    return {};
}

QString payableFilterStatus(PayableFilter filter) {
    switch (filter) {
    case PayableFilter::pending: return QStringLiteral("pending");
    case PayableFilter::overdue: return QStringLiteral("overdue");
    case PayableFilter::paid: return QStringLiteral("paid");
    case PayableFilter::all: return QString();
    }
    return {};
}

QString payableFilterEmptyText(PayableFilter filter) {
    switch (filter) {
    case PayableFilter::pending: return QStringLiteral("No hay facturas pendientes de pago.");
    case PayableFilter::overdue: return QStringLiteral("No hay facturas vencidas.");
    case PayableFilter::paid: return QStringLiteral("Todavía no hay facturas pagadas registradas.");
    case PayableFilter::all: return QStringLiteral("Aún no se registran facturas de proveedor.");
    }
    return {};
}

QString payableFilterEmptyHint(PayableFilter filter) {
    return filter == PayableFilter::all ? QStringLiteral("Se crean al recibir una orden de compra con fecha de pago.")
                                        : QString();
}

QString shortDayMonth(const QDate& date) {
    if (!date.isValid()) return {};
    return QStringLiteral("%1 %2").arg(date.day()).arg(monthAbbreviation(date.month()));
}

QString payablesHeaderAmount(qint64 totalCents) {
    return totalCents < 1 ? QStringLiteral("Sin montos declarados") : formatCLP(totalCents);
}

QString payablesHeaderSubtitle(int total, PayableFilter filter, const QList<PayableEntity>& listed) {
    // The total goes in first, then both words in a single arg call, so neither is searched for
    // place markers. A total of 1 under the pending filter gives "1 factura · pendientes".
    QString text = QStringLiteral("%1 %2 · %3")
                       .arg(total)
                       .arg(total == 1 ? QStringLiteral("factura") : QStringLiteral("facturas"),
                            payableFilterLabel(filter).toLower());
    int withoutAmount = 0;
    // Counts only the invoices in the list passed in, while total comes from the caller, so the
    // two numbers may cover different sets.
    for (const auto& p : listed) withoutAmount += p.amountCents < 1 ? 1 : 0;
    if (withoutAmount > 0) text += QStringLiteral(" · %1 sin monto").arg(withoutAmount);
    return text;
}

QString payableReferenceLine(const PayableEntity& payable) {
    QString line = payable.reference.isEmpty() ? payable.purchaseNumber : QStringLiteral("Factura ") + payable.reference;
    if (payable.dueDate) line += QStringLiteral(" · vence ") + shortDayMonth(payable.dueDate->date());
    return line;
}

PayablePill payablePill(const PayableEntity& payable, const QDate& today) {
    // Payment is tested first: a paid invoice reads as paid even if its overdue flag is set or it
    // has no due date.
    if (payable.paidAt) return {EntryStatus::resolved, QStringLiteral("Pagada ") + shortDayMonth(payable.paidAt->date())};
    if (!payable.dueDate) return {EntryStatus::upcoming, QStringLiteral("Sin plazo")};
    const QDate due = payable.dueDate->date();
    return {unresolvedStatus(due, payable.overdue, today), relativeDayLabel(due, payable.overdue, today)};
}

QStringList commitmentCategories() {
    return {QStringLiteral("Arriendo"),       QStringLiteral("Servicios básicos"), QStringLiteral("Impuestos"),
            QStringLiteral("Remuneraciones"), QStringLiteral("Créditos"),          QStringLiteral("Otro")};
}

QList<NoticeOption> noticeOptions() {
    // No value and 0 are different choices: the first leaves the notice to the organisation, the
    // second asks for it on the day itself.
    return {{std::nullopt, QString()},
            {0, QStringLiteral("El mismo día")},
            {1, QStringLiteral("1 día antes")},
            {3, QStringLiteral("3 días antes")},
            {7, QStringLiteral("1 semana antes")}};
}

QString orgDefaultNoticeLabel(std::optional<int> defaultDays) {
    const QString base = QStringLiteral("Lo habitual del negocio");
    if (!defaultDays) return base;
    QString d;
    // 0, 1 and 7 use the wording of noticeOptions, in lower case; any other number is written out,
    // so 5 gives "Lo habitual del negocio (5 días antes)".
    switch (*defaultDays) {
    case 0: d = QStringLiteral("el mismo día"); break;
    case 1: d = QStringLiteral("1 día antes"); break;
    case 7: d = QStringLiteral("1 semana antes"); break;
    default: d = QStringLiteral("%1 días antes").arg(*defaultDays); break;
    }
    return base + QStringLiteral(" (") + d + QLatin1Char(')');
}

QString commitmentResolveVerb(qint64 amountCents) {
    return amountCents > 0 ? QStringLiteral("pagado") : QStringLiteral("hecho");
}

}  // namespace palvenor

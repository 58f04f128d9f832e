#pragma once

#include "features/commitments/domain/calendar_math.h"
#include "features/commitments/domain/commitment_entities.h"

#include <QDate>
#include <QList>
#include <QString>

#include <optional>

namespace palvenor {

// The payables' filters, in chip order.
enum class PayableFilter { pending, overdue, paid, all };
QList<PayableFilter> allPayableFilters();
QString payableFilterLabel(PayableFilter filter);   // "Pendientes"
QString payableFilterStatus(PayableFilter filter);  // "pending"; "" for every invoice
QString payableFilterEmptyText(PayableFilter filter);
QString payableFilterEmptyHint(PayableFilter filter);  // the second line, "Todas" only

// "9 abr".
QString shortDayMonth(const QDate& date);

// The payables' total header: the amount ("Sin montos declarados" below 1 cent) and the line under it
// ("3 facturas · pendientes · 1 sin monto").
QString payablesHeaderAmount(qint64 totalCents);
QString payablesHeaderSubtitle(int total, PayableFilter filter, const QList<PayableEntity>& listed);

// "Factura F-123 · vence 9 abr"; the order number when there is no reference.
QString payableReferenceLine(const PayableEntity& payable);

struct PayablePill {
    EntryStatus status = EntryStatus::upcoming;
    QString label;
    friend bool operator==(const PayablePill&, const PayablePill&) = default;
};
// "Pagada 9 abr" (resolved), "Sin plazo" (upcoming) or the due date's status and relative label.
PayablePill payablePill(const PayableEntity& payable, const QDate& today);

// The commitment form's choices.
QStringList commitmentCategories();
struct NoticeOption {
    std::optional<int> days;  // none: the organisation's default
    QString label;            // empty for the default (its label comes from orgDefaultNoticeLabel)
};
QList<NoticeOption> noticeOptions();
// "Lo habitual del negocio" until the default is known, then "Lo habitual del negocio (3 días antes)".
QString orgDefaultNoticeLabel(std::optional<int> defaultDays);
// "pagado" for a commitment with an amount, "hecho" otherwise.
QString commitmentResolveVerb(qint64 amountCents);

}  // namespace palvenor

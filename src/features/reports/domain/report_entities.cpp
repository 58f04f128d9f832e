/*
 * Derives the values and short Spanish labels that the report structs don't store: percentages,
 * the cash sum, document names, quantities and idle times. The methods are const and read their
 * own struct's fields, and those that depend on the current time take it as `now`. A value with no
 * meaningful base comes back as an empty optional, which callers must test before use.
 */
#include "features/reports/domain/report_entities.h"

#include "core/utils/weigh_units.h"
#include "features/cash/domain/cash_shift_age.h"

#include <algorithm>
#include <cmath>

namespace palvenor {

// A sales total below 1 returns 0 before the division. A margin base of 80000 out of 100000 gives
// 80, and a base larger than the total is held at 100.
double SalesKpis::marginCoveragePct() const {
    if (totalCents < 1) return 0;
    return std::clamp(double(marginBaseCents) / double(totalCents) * 100.0, 0.0, 100.0);
}

QString HourBucketEntity::label() const {
    return QStringLiteral("%1:00").arg(hour, 2, 10, QLatin1Char('0'));
}

std::optional<double> StoreBreakdownEntity::deltaPctValue() const {
    // Growth from zero has no percentage, so the result is empty rather than 0, which would read
    // as "unchanged".
    if (previousTotalCents <= 0) return std::nullopt;
    return double(totalCents - previousTotalCents) / double(previousTotalCents) * 100.0;
}

std::optional<SalesAlertKind> salesAlertKindFromWire(const QString& text) {
    if (text == QLatin1String("low_stock_top")) return SalesAlertKind::lowStockTop;
    if (text == QLatin1String("idle_stock")) return SalesAlertKind::idleStock;
    if (text == QLatin1String("sold_below_cost")) return SalesAlertKind::soldBelowCost;
    if (text == QLatin1String("missing_cost")) return SalesAlertKind::missingCost;
    return std::nullopt;
}

qint64 SalesSummaryEntity::cashExpectedCents() const {
    qint64 sum = 0;
    for (const auto& p : payments) {
        if (p.isCashEquivalent) sum += p.amountCents;
    }
    return sum;
}

QString salesDocLabel(int dteCode) {
    switch (dteCode) {
    case 33: return QStringLiteral("Factura");
    case 34: return QStringLiteral("Factura exenta");
    case 39: return QStringLiteral("Boleta");
    case 41: return QStringLiteral("Boleta exenta");
    case 61: return QStringLiteral("Nota de crédito");
    default: return QStringLiteral("Sin documento");
    }
}

QString SaleListItemEntity::docTitle() const {
    // Both numbers must be at least 1, since 0 is the default of an unset field.
    if (dteCode >= 1 && folio >= 1) return docLabel() + QStringLiteral(" N° ") + QString::number(folio);
    return docLabel();
}

QString SaleListItemEntity::timeLabel() const {
    return soldAt.toString(QStringLiteral("HH:mm"));
}

QString SaleDetailLineEntity::qtyLabel() const {
    // The negated test also sends a NaN weight to the unit count.
    if (!(weightQty > 0)) return QString::number(quantity);
    QString text = displayQty(weightQty);
    if (!weightUnit.isEmpty()) text += QLatin1Char(' ') + weightUnit;
    return text;
}

std::optional<qint64> UnsoldProductEntity::daysSinceLastSale(const QDateTime& now) const {
    if (!lastSoldAt) return std::nullopt;
    // Counts whole 24-hour spans, not calendar days: a sale 30 hours ago gives 1.
    return lastSoldAt->secsTo(now) / 86400;
}

QString UnsoldProductEntity::idleLabel(const QDateTime& now) const {
    const auto days = daysSinceLastSale(now);
    if (!days) return QStringLiteral("nunca se ha vendido");
    if (*days < 1) return QStringLiteral("se vendió hoy");
    if (*days == 1) return QStringLiteral("hace 1 día");
    if (*days < 60) return QStringLiteral("hace %1 días").arg(*days);
    // Months are blocks of 30 days, rounded down: 60 and 89 days both read as 2 months.
    return QStringLiteral("hace %1 meses").arg(*days / 30);
}

bool CashSessionReportEntity::isStale(const QDateTime& now) const {
    return cashShiftIsStale(isOpen, openedAt, now);
}

QString productSortName(ProductSort sort) {
    switch (sort) {
    case ProductSort::units: return QStringLiteral("units");
    case ProductSort::margin: return QStringLiteral("margin");
    case ProductSort::amount: break;
    }
    // `amount` leaves the switch to land here, as would a value outside the enum.
    return QStringLiteral("amount");
}

QString productSortLabel(ProductSort sort) {
    switch (sort) {
    case ProductSort::units: return QStringLiteral("Por unidades");
    case ProductSort::margin: return QStringLiteral("Por margen");
    case ProductSort::amount: break;
    }
    return QStringLiteral("Por monto");
}

}  // namespace palvenor

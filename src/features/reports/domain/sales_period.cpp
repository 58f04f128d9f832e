/*
 * Works out which whole days a sales report covers and which days it is compared with, then turns
 * both into short Spanish labels. The two factories fix all four dates at construction, and the
 * label methods only read them back, falling to salesRangeLabel where no fixed wording applies.
 * Nothing here reads the clock: "today" comes from the caller.
 */
#include "features/reports/domain/sales_period.h"

#include <QStringList>

#include <utility>

namespace palvenor {

namespace {

// Year, month and day where month 0 is December of the year before and day 0 the last day of the
// month before, as the month presets count.
QDate salesPeriodDate(int year, int month, int day) {
    // QDate rejects months outside 1 to 12, so the month is wrapped first: in January 2025, m - 2
    // is -1, which becomes November 2024.
    while (month < 1) {
        month += 12;
        --year;
    }
    while (month > 12) {
        month -= 12;
        ++year;
    }
    // Counting from the 1st lets day 0 step back a month: 2025, 3, 0 gives 28 February 2025.
    return QDate(year, month, 1).addDays(day - 1);
}

QString salesMonthAbbrev(int month) {
    static const QStringList names = {"ene", "feb", "mar", "abr", "may", "jun",
                                      "jul", "ago", "sep", "oct", "nov", "dic"};
    return names.at(month - 1);
}

}  // namespace

SalesPeriod SalesPeriod::preset(SalesPeriodPreset kind, const QDate& today) {
    const int y = today.year();
    const int m = today.month();
    switch (kind) {
    case SalesPeriodPreset::yesterday:
        return {kind, today.addDays(-1), today.addDays(-1), today.addDays(-2), today.addDays(-2)};
    case SalesPeriodPreset::last7:
        return {kind, today.addDays(-6), today, today.addDays(-13), today.addDays(-7)};
    case SalesPeriodPreset::thisMonth: {
        // The comparison stops at the same day number, capped at the previous month's length: on
        // 31 March 2025 it is 1 to 28 February.
        const int lastOfPrevious = salesPeriodDate(y, m, 0).day();
        return {kind, salesPeriodDate(y, m, 1), today, salesPeriodDate(y, m - 1, 1),
                salesPeriodDate(y, m - 1, std::min(today.day(), lastOfPrevious))};
    }
    case SalesPeriodPreset::lastMonth:
        return {kind, salesPeriodDate(y, m - 1, 1), salesPeriodDate(y, m, 0), salesPeriodDate(y, m - 2, 1),
                salesPeriodDate(y, m - 1, 0)};
    case SalesPeriodPreset::today:
    case SalesPeriodPreset::custom:
        break;
    }
    // The kind is kept, so a custom preset is labelled by its date and does not equal the today
    // preset.
    return {kind, today, today, today.addDays(-1), today.addDays(-1)};
}

SalesPeriod SalesPeriod::custom(const QDate& from, const QDate& to) {
    QDate a = from;
    QDate b = to;
    if (b < a) std::swap(a, b);
    const QDate compareTo = a.addDays(-1);
    // n is one less than the days covered, as both ends count: 10 to 13 March gives 3, compared
    // with 6 to 9 March.
    const qint64 n = a.daysTo(b);
    return {SalesPeriodPreset::custom, a, b, compareTo.addDays(-n), compareTo};
}

QString SalesPeriod::label() const {
    switch (m_kind) {
    case SalesPeriodPreset::today: return QStringLiteral("Hoy");
    case SalesPeriodPreset::yesterday: return QStringLiteral("Ayer");
    case SalesPeriodPreset::last7: return QStringLiteral("Últimos 7 días");
    case SalesPeriodPreset::thisMonth: return QStringLiteral("Este mes");
    case SalesPeriodPreset::lastMonth: return QStringLiteral("Mes pasado");
    case SalesPeriodPreset::custom: break;
    }
    return salesRangeLabel(m_from, m_to);
}

QString SalesPeriod::compareLabel() const {
    if (m_kind == SalesPeriodPreset::today) return QStringLiteral("ayer");
    if (m_kind == SalesPeriodPreset::yesterday) return QStringLiteral("el día anterior");
    return salesRangeLabel(m_compareFrom, m_compareTo);
}

QString salesRangeLabel(const QDate& a, const QDate& b) {
    if (a == b) return QStringLiteral("%1 %2").arg(a.day()).arg(salesMonthAbbrev(a.month()));
    // The year must match too, or March of two different years would collapse into one month.
    if (a.month() == b.month() && a.year() == b.year()) {
        return QStringLiteral("%1\u2013%2 %3").arg(a.day()).arg(b.day()).arg(salesMonthAbbrev(a.month()));
    }
    return QStringLiteral("%1 %2 \u2013 %3 %4")
        .arg(a.day())
        .arg(salesMonthAbbrev(a.month()))
        .arg(b.day())
        .arg(salesMonthAbbrev(b.month()));
}

QString salesWireDate(const QDate& date) {
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

}  // namespace palvenor

/*
 * Works out what the commitments calendar shows: the days of the month grid, the status and
 * wording of entries, the dots, the summaries and the layout sizes. The functions keep no state,
 * and today is passed in wherever it matters, so the same input gives the same answer. Most day
 * wording and statuses rest on daysFromToday, and the month counts rest on entriesInMonth. Texts
 * meant for the screen are in Spanish.
 */
#include "features/commitments/domain/calendar_math.h"

#include "core/utils/date_labels.h"

#include <algorithm>

namespace palvenor {

// Positive for days ahead and negative for days past: tomorrow is 1, yesterday is -1.
// QDate::daysTo gives 0 when either date is invalid.
int daysFromToday(const QDate& date, const QDate& today) {
    // Julian day numbers: calendar days, never hours.
    return static_cast<int>(today.daysTo(date));
}

// The server's flag wins over the date. Without it, 8 days ahead is upcoming and 7 is dueSoon, and
// so is a past day that carries no flag.
EntryStatus unresolvedStatus(const QDate& date, bool overdue, const QDate& today) {
    if (overdue) return EntryStatus::overdue;
    return daysFromToday(date, today) > 7 ? EntryStatus::upcoming : EntryStatus::dueSoon;
}

EntryStatus entryStatus(const CalendarEntryEntity& entry, const QDate& today) {
    // Tested first, so a resolved entry never shows as overdue even if its flag is still set.
    if (entry.isResolved()) return EntryStatus::resolved;
    return unresolvedStatus(entry.day(), entry.overdue, today);
}

QString relativeDayLabel(const QDate& date, bool overdue, const QDate& today) {
    const int d = daysFromToday(date, today);
    if (overdue) {
        // A flag on a day still ahead is the server's clock running ahead of ours: due today.
        if (d >= 0) return QStringLiteral("Vence hoy");
        if (d == -1) return QStringLiteral("Venció ayer");
        // The minus turns the negative distance into a count: d = -3 reads "Venció hace 3 días".
        return QStringLiteral("Venció hace %1 días").arg(-d);
    }
    if (d == 0) return QStringLiteral("Hoy");
    if (d == 1) return QStringLiteral("Mañana");
    if (d > 1) return QStringLiteral("En %1 días").arg(d);
    // Reached only by a past day without the overdue flag.
    return QStringLiteral("Vencido");
}

QString entryStatusLabel(const CalendarEntryEntity& entry, const QDate& today) {
    if (entry.status == QLatin1String("paid")) return QStringLiteral("Pagada");
    // Marked "pagado" when it has an amount (the form's own verb), so its card says it in plain words.
    if (entry.status == QLatin1String("done")) {
        return entry.amountCents > 0 ? QStringLiteral("Pagado") : QStringLiteral("Hecho");
    }
    if (entry.status == QLatin1String("skipped")) return QStringLiteral("Saltado");
    return relativeDayLabel(entry.day(), entry.overdue, today);
}

QDate firstOfMonth(const QDate& date) {
    return QDate(date.year(), date.month(), 1);
}

// Built from the first of the month, so a long month cannot overflow into a short one: 31 March
// gives 1 February. January steps back to December of the year before.
QDate previousMonth(const QDate& month) {
    return month.month() == 1 ? QDate(month.year() - 1, 12, 1) : QDate(month.year(), month.month() - 1, 1);
}

QDate nextMonth(const QDate& month) {
    return month.month() == 12 ? QDate(month.year() + 1, 1, 1) : QDate(month.year(), month.month() + 1, 1);
}

QList<QDate> monthGridDays(const QDate& month) {
    const QDate first = firstOfMonth(month);
    // dayOfWeek is 1 for Monday, so this steps back to the Monday on or before the first. 1 August
    // 2025 is a Friday (5), so the grid starts 4 days earlier, on 28 July, and its 42nd day is 7
    // September.
    const QDate start = first.addDays(-(first.dayOfWeek() - 1));
    QList<QDate> days;
    days.reserve(42);
    // Always six weeks of seven days, so the grid keeps its height from month to month.
    for (int i = 0; i < 42; ++i) days.append(start.addDays(i));
    return days;
}

std::pair<QDate, QDate> monthGridWindow(const QDate& month) {
    const QList<QDate> days = monthGridDays(month);
    return {days.first(), days.last()};
}

QDate selectedDayForMonth(const QDate& month, const QDate& today) {
    if (month.year() == today.year() && month.month() == today.month()) return today;
    return firstOfMonth(month);
}

double calendarCellHeight(double width) {
    return std::clamp(width, 44.0, 92.0);
}

DayDotSpec dayDotSpec(const QList<CalendarEntryEntity>& entries, const QDate& today) {
    DayDotSpec dots;
    if (entries.isEmpty()) return dots;
    QList<EntryStatus> all;
    for (const auto& e : entries) all.append(entryStatus(e, today));
    // Sorts by the declared order of EntryStatus, so reordering that enum changes which three
    // statuses get a dot.
    std::stable_sort(all.begin(), all.end());
    dots.statuses = all.mid(0, 3);
    // Five entries give three dots and an extra of 2.
    dots.extra = all.size() > 3 ? static_cast<int>(all.size()) - 3 : 0;
    return dots;
}

CalendarLayoutSpec calendarLayoutFor(double width) {
    CalendarLayoutSpec sizes;
    if (width > CalendarLayoutSpec::kBreakpoint) {
        sizes.sideBySide = true;
        // At least kMinOuterMargin: flush with the window's edge, the day's cards lost their right border
        // to it (the module's side menu leaves the page 900 to 1200 wide on a 1366 window).
        sizes.outerMargin = std::max(CalendarLayoutSpec::kMinOuterMargin, (width - 1200) / 2);
        // With a width of 1400, each margin is (1400 - 1200) / 2 = 100 and the column is 1200, as
        // long as kMinOuterMargin is not larger.
        sizes.columnWidth = width - 2 * sizes.outerMargin;
        return sizes;
    }
    sizes.columnWidth = std::min(width, CalendarLayoutSpec::kStackedMaxWidth);
    // Seven cells share the width left after 32, and six rows stack up. A column of 382 gives
    // cells of 50 and rows of 300 in all; one of 312 would give 40, which the clamp raises to 44.
    sizes.monthAreaHeight = calendarCellHeight((sizes.columnWidth - 32) / 7) * 6 + CalendarLayoutSpec::kMonthChrome;
    return sizes;
}

QList<CalendarEntryEntity> entriesInMonth(const QList<CalendarEntryEntity>& entries, const QDate& month) {
    QList<CalendarEntryEntity> out;
    for (const auto& e : entries) {
        // The year is compared too, and days of neighbouring months that the grid also shows are
        // left out.
        if (e.day().year() == month.year() && e.day().month() == month.month()) out.append(e);
    }
    return out;
}

int overdueCount(const QList<CalendarEntryEntity>& entries, const QDate& month) {
    int n = 0;
    // Counts the overdue flag as it came, without the resolved test that entryStatus makes.
    for (const auto& e : entriesInMonth(entries, month)) n += e.overdue ? 1 : 0;
    return n;
}

QMap<QDate, QList<CalendarEntryEntity>> entriesByDay(const QList<CalendarEntryEntity>& entries) {
    QMap<QDate, QList<CalendarEntryEntity>> map;
    // Entries of one day keep their input order, and the map sorts the days. A day without entries
    // has no key.
    for (const auto& e : entries) map[e.day()].append(e);
    return map;
}

MonthSummary monthSummary(const QList<CalendarEntryEntity>& entries, const QDate& month, bool loading,
                          const QDate& today) {
    if (loading) return {};
    const QString m = monthLabel(QDateTime(month, QTime(0, 0)), QDateTime(today, QTime(12, 0))).toUpper();
    const int n = overdueCount(entries, month);
    // Overdue entries take over the whole line: with 2 overdue out of 5, it speaks of 2 VENCIDOS
    // and the 5 goes unmentioned.
    if (n >= 1) {
        return {QStringLiteral("%1 %2 EN %3").arg(n).arg(n == 1 ? QStringLiteral("VENCIDO") : QStringLiteral("VENCIDOS"), m),
                true};
    }
    const auto k = entriesInMonth(entries, month).size();
    if (k >= 1) {
        return {QStringLiteral("%1 %2 EN %3")
                    .arg(k)
                    .arg(k == 1 ? QStringLiteral("COMPROMISO") : QStringLiteral("COMPROMISOS"), m),
                false};
    }
    return {QStringLiteral("NADA AGENDADO EN ") + m, false};
}

QString dayHeaderText(const QDate& day, int count, const QDate& today) {
    const int d = daysFromToday(day, today);
    QString label = d == 0    ? QStringLiteral("Hoy")
                    : d == 1  ? QStringLiteral("Mañana")
                    : d == -1 ? QStringLiteral("Ayer")
                              : longDayLabel(QDateTime(day, QTime(0, 0)));
    // Upper-cased before the count is added. A count of zero adds nothing, so the header is then
    // the day alone.
    label = label.toUpper();
    if (count > 0) label += QStringLiteral("  ·  %1").arg(count);
    return label;
}

QString emptyDayText(const QDate& day) {
    return QStringLiteral("Nada agendado el ") + longDayLabel(QDateTime(day, QTime(0, 0))) + QLatin1Char('.');
}

}  // namespace palvenor

#pragma once

#include "features/commitments/domain/commitment_entities.h"

#include <QDate>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <utility>

namespace palvenor {

// How a dated item of the commitment screens stands; also the priority order of the day dots.
enum class EntryStatus { overdue, dueSoon, upcoming, resolved };

// Whole days from today to the date, each taken by its own calendar fields: the time of day and
// daylight-saving changes play no part (negative in the past).
int daysFromToday(const QDate& date, const QDate& today);
inline int daysFromToday(const QDateTime& date, const QDate& today) { return daysFromToday(date.date(), today); }

// resolved (done or paid), else overdue (the server's flag), else upcoming past 7 days, else due soon.
EntryStatus entryStatus(const CalendarEntryEntity& entry, const QDate& today);
// The status of an unresolved item by its date and the server's overdue flag.
EntryStatus unresolvedStatus(const QDate& date, bool overdue, const QDate& today);

// "Vence hoy", "Venció ayer", "Venció hace 3 días" when flagged overdue; "Hoy", "Mañana", "En 5 días",
// "Vencido" otherwise. A flagged item whose day is still ahead reads "Vence hoy".
QString relativeDayLabel(const QDate& date, bool overdue, const QDate& today);

// The card's pill text: "Pagada" for a paid invoice, "Pagado" for a commitment with an amount
// marked done ("Hecho" without one), "Saltado" for a skipped one, else relativeDayLabel.
QString entryStatusLabel(const CalendarEntryEntity& entry, const QDate& today);

// Month grid, on local calendar days; weeks start on Monday.
QDate firstOfMonth(const QDate& date);
QDate previousMonth(const QDate& month);
QDate nextMonth(const QDate& month);
// 42 days from the Monday on or before the first of the month.
QList<QDate> monthGridDays(const QDate& month);
// The first and the last of monthGridDays: the range the calendar asks the server for.
std::pair<QDate, QDate> monthGridWindow(const QDate& month);
// Today in the current month, else the first of the month.
QDate selectedDayForMonth(const QDate& month, const QDate& today);
// The width clamped to 44..92.
double calendarCellHeight(double width);

struct DayDotSpec {
    QList<EntryStatus> statuses;  // at most three, by priority
    int extra = 0;                // entries beyond them
    friend bool operator==(const DayDotSpec&, const DayDotSpec&) = default;
};
DayDotSpec dayDotSpec(const QList<CalendarEntryEntity>& entries, const QDate& today);

// Where the month view puts its parts for a width.
struct CalendarLayoutSpec {
    static constexpr double kBreakpoint = 900;
    static constexpr double kDayColumnWidth = 400;
    static constexpr double kGap = 20;
    static constexpr double kStackedMaxWidth = 720;
    static constexpr double kMonthChrome = 110;  // bar 48, progress 2, summary 32, weekdays 20, gap 8
    static constexpr double kMinOuterMargin = 16;  // side by side, on each side

    bool sideBySide = false;
    double outerMargin = 0;      // side by side: on each side
    double columnWidth = 0;      // stacked: the centred column
    double monthAreaHeight = 0;  // stacked: the month column's height
};
CalendarLayoutSpec calendarLayoutFor(double width);

// What a month view shows of the loaded entries.
QList<CalendarEntryEntity> entriesInMonth(const QList<CalendarEntryEntity>& entries, const QDate& month);
int overdueCount(const QList<CalendarEntryEntity>& entries, const QDate& month);
QMap<QDate, QList<CalendarEntryEntity>> entriesByDay(const QList<CalendarEntryEntity>& entries);

// "2 VENCIDOS EN MARZO", "1 COMPROMISO EN MARZO", "NADA AGENDADO EN MARZO"; empty while loading.
struct MonthSummary {
    QString text;
    bool overdue = false;
    friend bool operator==(const MonthSummary&, const MonthSummary&) = default;
};
MonthSummary monthSummary(const QList<CalendarEntryEntity>& entries, const QDate& month, bool loading,
                          const QDate& today);

// "HOY  ·  3", "MAÑANA", "5 DE MARZO  ·  1".
QString dayHeaderText(const QDate& day, int count, const QDate& today);
// "Nada agendado el 5 de marzo.".
QString emptyDayText(const QDate& day);

}  // namespace palvenor

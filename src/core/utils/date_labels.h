#pragma once

#include <QDateTime>
#include <QString>

namespace palvenor {

// Every label of an invalid date is the empty text.

// Spanish calendar names; months 1..12, weekdays 1 (Monday) .. 7 (Sunday).
QString monthName(int month);
QString monthAbbreviation(int month);
QString weekdayAbbreviation(int dayOfWeek);

// "5 de marzo".
QString longDayLabel(const QDateTime& date);
// "5 de marzo de 2025".
QString longDateLabel(const QDateTime& date);
// "marzo" in the reference's year, else "diciembre 2024".
QString monthLabel(const QDateTime& date, const QDateTime& reference = QDateTime::currentDateTime());
// "marzo 2026", whatever the year: a heading that names a month on its own.
QString monthYearLabel(const QDateTime& date);
// "Hoy", "Ayer", or "lun 3 mar" (with the year when it is not the current one). Days are
// counted on the local calendar, so a 23- or 25-hour day never shifts the label.
QString dayLabel(const QDateTime& date, const QDateTime& now = QDateTime::currentDateTime());
// dayLabel and the 24-hour time: "Hoy 09:05".
QString dayTimeLabel(const QDateTime& date, const QDateTime& now = QDateTime::currentDateTime());

}  // namespace palvenor

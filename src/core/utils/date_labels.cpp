/*
 * Turns dates into Spanish labels by reading the day on the local calendar and looking names up in
 * fixed tables. The lookups go through one bounds-checked helper, and the longer labels are built
 * from the shorter ones. Labels that compare two moments convert both to local days first.
 * Validity is checked before a label is put together, since the fixed words and blanks would
 * otherwise stand alone.
 */
#include "core/utils/date_labels.h"

#include <array>

namespace palvenor {

namespace {

const std::array<const char*, 12> kMonths = {"enero", "febrero", "marzo",     "abril",   "mayo",      "junio",
                                             "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};
const std::array<const char*, 12> kMonthAbbr = {"ene", "feb", "mar", "abr", "may", "jun",
                                                "jul", "ago", "sep", "oct", "nov", "dic"};
// Monday comes first, matching QDate::dayOfWeek(), which counts from 1 for Monday.
const std::array<const char*, 7> kWeekdayAbbr = {"lun", "mar", "mié", "jue", "vie", "sáb", "dom"};

QString pick(const auto& table, int oneBased) {
    // Out-of-range numbers, including the 0 that QDate gives for an invalid date, yield an empty
    // text instead of reading past the table.
    if (oneBased < 1 || oneBased > int(table.size())) return {};
    // The tables hold UTF-8 bytes, and "mié" and "sáb" are not ASCII.
    return QString::fromUtf8(table[oneBased - 1]);
}

// The conversion must come before date(): a UTC time shortly after midnight can still belong to
// the previous local day.
QDate localDay(const QDateTime& dt) {
    return dt.toLocalTime().date();
}

}  // namespace

QString monthName(int month) {
    return pick(kMonths, month);
}

QString monthAbbreviation(int month) {
    return pick(kMonthAbbr, month);
}

QString weekdayAbbreviation(int dayOfWeek) {
    return pick(kWeekdayAbbr, dayOfWeek);
}

QString longDayLabel(const QDateTime& date) {
    if (!date.isValid()) return {};
    const QDate d = localDay(date);
    return QString::number(d.day()) + QStringLiteral(" de ") + monthName(d.month());
}

QString longDateLabel(const QDateTime& date) {
    if (!date.isValid()) return {};
    return longDayLabel(date) + QStringLiteral(" de ") + QString::number(localDay(date).year());
}

QString monthLabel(const QDateTime& date, const QDateTime& reference) {
    if (!date.isValid()) return {};
    // Both years are local ones, so around New Year the choice follows the user's calendar and not
    // the stored zone.
    if (localDay(date).year() == localDay(reference).year()) return monthName(localDay(date).month());
    return monthYearLabel(date);
}

QString monthYearLabel(const QDateTime& date) {
    if (!date.isValid()) return {};
    const QDate d = localDay(date);
    return monthName(d.month()) + QLatin1Char(' ') + QString::number(d.year());
}

QString dayLabel(const QDateTime& date, const QDateTime& now) {
    // A missing date has no day; it must not read as "Hoy".
    if (!date.isValid()) return {};
    const QDate day = localDay(date);
    const QDate today = localDay(now);
    // Calendar days, not elapsed time: across a daylight-saving change a day lasts 23 or
    // 25 hours, and dividing the elapsed time would call yesterday "Hoy".
    const qint64 diff = day.daysTo(today);
    if (diff == 0) return QStringLiteral("Hoy");
    // diff is positive for past days. Tomorrow gives -1 and so takes the weekday form below.
    if (diff == 1) return QStringLiteral("Ayer");
    QString label = weekdayAbbreviation(day.dayOfWeek()) + QLatin1Char(' ') + QString::number(day.day()) +
                    QLatin1Char(' ') + monthAbbreviation(day.month());
    // 31 December 2024 seen on 2 January 2025 is two days back and reads "mar 31 dic 2024"; on 1
    // January it is still "Ayer".
    if (day.year() != today.year()) label += QLatin1Char(' ') + QString::number(day.year());
    return label;
}

QString dayTimeLabel(const QDateTime& date, const QDateTime& now) {
    if (!date.isValid()) return {};
    const QTime t = date.toLocalTime().time();
    return dayLabel(date, now) + QLatin1Char(' ') + QStringLiteral("%1:%2")
                                                        .arg(t.hour(), 2, 10, QLatin1Char('0'))
                                                        .arg(t.minute(), 2, 10, QLatin1Char('0'));
}

}  // namespace palvenor

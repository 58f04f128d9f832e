// The calendar arithmetic and the texts of the commitment screens, as pure functions under tables
// of cases. The suite runs under TZ=America/Santiago, so the day counts meet a daylight-saving change.

#include "features/commitments/data/commitment_grpc_datasource.h"
#include "features/commitments/domain/calendar_math.h"
#include "features/commitments/domain/commitment_texts.h"

#include <gtest/gtest.h>

namespace commitment_domain_test {

using namespace palvenor;

// Builds an entry at local midnight with no amount unless the caller sets one. The amount matters:
// a "done" entry reads "Hecho" without one and "Pagado" with one.
CalendarEntryEntity domainEntry(QDate date, QString status = {}, bool overdue = false,
                                CalendarEntryKind kind = CalendarEntryKind::commitment) {
    CalendarEntryEntity e;
    e.kind = kind;
    e.date = QDateTime(date, QTime(0, 0));
    e.title = QStringLiteral("Arriendo");
    e.status = std::move(status);
    e.overdue = overdue;
    return e;
}

const QDate kToday(2026, 3, 18);

TEST(CommitmentGrid, MonthsStartOnTheMondayOnOrBeforeTheFirst) {
    struct Case {
        QDate month;
        QDate first;
        QDate last;
    };
    // The grid is 42 days, six full weeks, however long the month is. 1 March 2026 is a Sunday, so
    // the grid goes back six days to Monday 23 February, and 41 days later ends on 5 April. The
    // argument needn't be the first of the month: here it is also the 15th and the 31st.
    const Case cases[] = {
        {QDate(2026, 6, 1), QDate(2026, 6, 1), QDate(2026, 7, 12)},     // starts on a Monday: no leading days
        {QDate(2026, 3, 15), QDate(2026, 2, 23), QDate(2026, 4, 5)},    // starts on a Sunday
        {QDate(2026, 1, 31), QDate(2025, 12, 29), QDate(2026, 2, 8)},   // starts on a Thursday, across the year
    };
    for (const auto& c : cases) {
        const QList<QDate> days = monthGridDays(c.month);
        ASSERT_EQ(days.size(), 42) << c.month.toString().toStdString();
        EXPECT_EQ(days.first(), c.first);
        EXPECT_EQ(days.last(), c.last);
        EXPECT_EQ(days.first().dayOfWeek(), 1);
        // Steps of exactly one day rule out gaps and repeated days, which the size and the two
        // ends alone would let through.
        for (int i = 1; i < days.size(); ++i) EXPECT_EQ(days[i - 1].daysTo(days[i]), 1);
        // The window is the date range asked of the server, so it must match the grid to the day,
        // or the cells at the ends would have no entries.
        EXPECT_EQ(monthGridWindow(c.month), std::make_pair(c.first, c.last));
    }
}

TEST(CommitmentGrid, MonthStepsWrapTheYear) {
    EXPECT_EQ(previousMonth(QDate(2026, 1, 1)), QDate(2025, 12, 1));
    EXPECT_EQ(nextMonth(QDate(2025, 12, 1)), QDate(2026, 1, 1));
    EXPECT_EQ(nextMonth(QDate(2026, 1, 1)), QDate(2026, 2, 1));
    EXPECT_EQ(firstOfMonth(QDate(2026, 2, 28)), QDate(2026, 2, 1));
    // The month that holds today selects today, and another month selects its first day.
    EXPECT_EQ(selectedDayForMonth(QDate(2026, 3, 1), kToday), kToday);
    EXPECT_EQ(selectedDayForMonth(QDate(2026, 4, 1), kToday), QDate(2026, 4, 1));
    EXPECT_EQ(selectedDayForMonth(QDate(2025, 3, 1), kToday), QDate(2025, 3, 1));  // same month, other year
}

TEST(CommitmentGrid, CellHeightAndLayoutByWidth) {
    // The height follows the width between two bounds, 44 and 92, so 30 gives 44, 52.57 stays and
    // 140 gives 92.
    const std::pair<double, double> cells[] = {{30, 44}, {44, 44}, {52.57, 52.57}, {92, 92}, {140, 92}};
    for (const auto& [width, height] : cells) EXPECT_DOUBLE_EQ(calendarCellHeight(width), height) << width;

    struct Case {
        double width;
        bool side;
        double margin;
        double column;
        double area;
    };
    // When stacked, the month area is six rows of cells plus 110, the cell width being (column -
    // 32) / 7. At 400 that is 52.57, so the area is 315.43 + 110 = 425.43. At 900 the column of
    // 720 would give 98.29, cut to 92, so 662; at 200 the 24 is raised to 44, so 374. Side by side
    // the area is 0 and the column takes the width less both margins: 901 - 32 = 869.
    const Case cases[] = {
        {900, false, 0, 720, 92 * 6 + 110},             // stacked up to 900, the column capped at 720
        {901, true, 16, 869, 0},                        // side by side from 901, 16 px margins below 1232
        {1400, true, 100, 1200, 0},
        {400, false, 0, 400, (400.0 - 32) / 7 * 6 + 110},  // about 425.4
        {200, false, 0, 200, 44 * 6 + 110},             // cells at their lower bound
    };
    for (const auto& c : cases) {
        const CalendarLayoutSpec sizes = calendarLayoutFor(c.width);
        EXPECT_EQ(sizes.sideBySide, c.side) << c.width;
        EXPECT_DOUBLE_EQ(sizes.outerMargin, c.margin) << c.width;
        EXPECT_DOUBLE_EQ(sizes.columnWidth, c.column) << c.width;
        EXPECT_NEAR(sizes.monthAreaHeight, c.area, 1e-9) << c.width;
    }
    EXPECT_NEAR(calendarLayoutFor(400).monthAreaHeight, 425.43, 0.01);
}

TEST(CommitmentStatus, DaysFromTodayCountsCalendarDays) {
    // 23:30 today against 00:10 tomorrow: one day apart, whatever the hours say.
    const QDateTime lateToday(kToday, QTime(23, 30));
    const QDateTime earlyTomorrow(kToday.addDays(1), QTime(0, 10));
    EXPECT_EQ(daysFromToday(earlyTomorrow, lateToday.date()), 1);
    EXPECT_EQ(daysFromToday(lateToday, earlyTomorrow.date()), -1);
    // Santiago leaves daylight saving on 5 April 2026 (a 25-hour day) and enters it on 6 September
    // 2026 (a 23-hour day): still whole days.
    struct Case {
        QDateTime date;
        QDate today;
        int days;
    };
    // Dividing elapsed hours by 24 would go wrong here. From midnight on 5 September to 00:30 on
    // the 7th, 47.5 hours pass, which truncates to 1 day where the calendar says 2.
    const Case cases[] = {
        {QDateTime(QDate(2026, 4, 6), QTime(0, 0)), QDate(2026, 4, 4), 2},
        {QDateTime(QDate(2026, 4, 5), QTime(23, 59)), QDate(2026, 4, 4), 1},
        {QDateTime(QDate(2026, 9, 7), QTime(0, 30)), QDate(2026, 9, 5), 2},
        {QDateTime(QDate(2026, 9, 5), QTime(22, 0)), QDate(2026, 9, 7), -2},
        {QDateTime(QDate(2027, 1, 1), QTime(0, 0)), QDate(2026, 12, 31), 1},
    };
    for (const auto& c : cases) EXPECT_EQ(daysFromToday(c.date, c.today), c.days) << c.date.toString().toStdString();
    // Two calendar days are 48 hours, plus the hour repeated in the change: 49. In a zone without
    // that change the cases above would pass without testing it, so this check fails instead.
    EXPECT_EQ(QDateTime(QDate(2026, 4, 4), QTime(0, 0)).secsTo(QDateTime(QDate(2026, 4, 6), QTime(0, 0))), 49 * 3600)
        << "the zone under test must have its daylight-saving change here";
}

TEST(CommitmentStatus, StatusAndLabelOfEntries) {
    struct Case {
        int offset;
        QString status;
        bool overdue;
        EntryStatus expected;
        QString label;
    };
    // The table fixes the order of the rules. A "paid" entry is resolved even when it is five days
    // late and flagged overdue. Among open entries the flag decides, not the date. The rest is due
    // soon up to 7 days ahead and upcoming from 8. "skipped" changes the label but not the status:
    // at 10 days it stays upcoming.
    const Case cases[] = {
        {1, {}, false, EntryStatus::dueSoon, QStringLiteral("Mañana")},
        {8, {}, false, EntryStatus::upcoming, QStringLiteral("En 8 días")},
        {7, {}, false, EntryStatus::dueSoon, QStringLiteral("En 7 días")},
        {0, {}, false, EntryStatus::dueSoon, QStringLiteral("Hoy")},
        {-1, {}, false, EntryStatus::dueSoon, QStringLiteral("Vencido")},  // past, but not flagged
        {0, {}, true, EntryStatus::overdue, QStringLiteral("Vence hoy")},
        {-1, {}, true, EntryStatus::overdue, QStringLiteral("Venció ayer")},
        {-3, {}, true, EntryStatus::overdue, QStringLiteral("Venció hace 3 días")},
        {2, {}, true, EntryStatus::overdue, QStringLiteral("Vence hoy")},  // never "hace -2 días"
        {-5, QStringLiteral("paid"), true, EntryStatus::resolved, QStringLiteral("Pagada")},
        {3, QStringLiteral("done"), false, EntryStatus::resolved, QStringLiteral("Hecho")},
        {10, QStringLiteral("skipped"), false, EntryStatus::upcoming, QStringLiteral("Saltado")},
        {2, QStringLiteral("pending"), false, EntryStatus::dueSoon, QStringLiteral("En 2 días")},
    };
    for (const auto& c : cases) {
        const auto e = domainEntry(kToday.addDays(c.offset), c.status, c.overdue);
        EXPECT_EQ(entryStatus(e, kToday), c.expected) << c.offset << " " << c.status.toStdString();
        EXPECT_EQ(entryStatusLabel(e, kToday), c.label) << c.offset << " " << c.status.toStdString();
    }
    // A commitment with an amount marked done was paid (the form's verb): its card says so.
    CalendarEntryEntity paid = domainEntry(kToday.addDays(-2), QStringLiteral("done"));
    paid.amountCents = 85000000;
    EXPECT_EQ(entryStatusLabel(paid, kToday), QStringLiteral("Pagado"));
}

TEST(CommitmentStatus, DayDotsKeepThreeByPriority) {
    const QDate day = kToday.addDays(-2);
    // Overdue dots go first, so the third entry of the list leads; two of the four resolved ones
    // fill the places left and the other two become the extra count.
    QList<CalendarEntryEntity> five{domainEntry(day, QStringLiteral("done")), domainEntry(day, QStringLiteral("paid")),
                                    domainEntry(day, {}, true), domainEntry(day, QStringLiteral("done")),
                                    domainEntry(day, QStringLiteral("done"))};
    EXPECT_EQ(dayDotSpec(five, kToday),
              (DayDotSpec{{EntryStatus::overdue, EntryStatus::resolved, EntryStatus::resolved}, 2}));
    EXPECT_EQ(dayDotSpec({}, kToday), DayDotSpec{});
    // Twenty days ahead is past the seven-day limit, so the open entry is upcoming. The input
    // order is upcoming, resolved, overdue, and the result must put overdue first and resolved
    // last.
    const QList<CalendarEntryEntity> three{domainEntry(kToday.addDays(20)), domainEntry(kToday.addDays(20), QStringLiteral("done")),
                                           domainEntry(kToday.addDays(20), {}, true)};
    EXPECT_EQ(dayDotSpec(three, kToday),
              (DayDotSpec{{EntryStatus::overdue, EntryStatus::upcoming, EntryStatus::resolved}, 0}));
    // A fourth entry goes past the three places, so the extra count becomes 1.
    auto four = three;
    four.append(domainEntry(kToday.addDays(20)));
    EXPECT_EQ(dayDotSpec(four, kToday).extra, 1);
}

TEST(CommitmentMonth, SummaryCountsOnlyTheShownMonth) {
    const QDate march(2026, 3, 1);
    // Both days show in March's grid, which starts on 23 February, but belong to another month:
    // they must not count in March's heading, not even the overdue one.
    const QList<CalendarEntryEntity> leadingOnly{domainEntry(QDate(2026, 2, 25)), domainEntry(QDate(2026, 2, 26), {}, true)};
    struct Case {
        QList<CalendarEntryEntity> entries;
        QDate month;
        bool loading;
        MonthSummary expected;
    };
    // Overdue entries take the text over: of three entries two are overdue, and the text says 2,
    // not 3. The flag beside the text marks that case. Loading gives an empty summary even with an
    // entry at hand, and the year is added when it isn't today's.
    const Case cases[] = {
        {{domainEntry(QDate(2026, 3, 2)), domainEntry(QDate(2026, 3, 3), {}, true), domainEntry(QDate(2026, 3, 4), {}, true)},
         march, false, {QStringLiteral("2 VENCIDOS EN MARZO"), true}},
        {{domainEntry(QDate(2026, 3, 3), {}, true)}, march, false, {QStringLiteral("1 VENCIDO EN MARZO"), true}},
        {{domainEntry(QDate(2026, 3, 2), {}, false, CalendarEntryKind::invoiceDue)}, march, false,
         {QStringLiteral("1 COMPROMISO EN MARZO"), false}},
        {{domainEntry(QDate(2026, 3, 2)), domainEntry(QDate(2026, 3, 9), {}, false, CalendarEntryKind::certExpiry)}, march,
         false, {QStringLiteral("2 COMPROMISOS EN MARZO"), false}},
        {leadingOnly, march, false, {QStringLiteral("NADA AGENDADO EN MARZO"), false}},
        {{domainEntry(QDate(2026, 3, 2))}, march, true, {}},
        {{}, QDate(2025, 12, 1), false, {QStringLiteral("NADA AGENDADO EN DICIEMBRE 2025"), false}},
    };
    for (const auto& c : cases) EXPECT_EQ(monthSummary(c.entries, c.month, c.loading, kToday), c.expected) << c.expected.text.toStdString();
    EXPECT_EQ(overdueCount(leadingOnly, march), 0);
    EXPECT_TRUE(entriesInMonth(leadingOnly, march).isEmpty());
    // Grouping by day doesn't filter by month, since the grid also puts dots on the leading days.
    const auto byDay = entriesByDay(leadingOnly);
    EXPECT_EQ(byDay.value(QDate(2026, 2, 26)).size(), 1);
}

TEST(CommitmentMonth, DayHeaderAndEmptyLine) {
    EXPECT_EQ(dayHeaderText(kToday, 3, kToday), QStringLiteral("HOY  ·  3"));
    EXPECT_EQ(dayHeaderText(kToday.addDays(1), 0, kToday), QStringLiteral("MAÑANA"));
    EXPECT_EQ(dayHeaderText(kToday.addDays(-1), 1, kToday), QStringLiteral("AYER  ·  1"));
    EXPECT_EQ(dayHeaderText(QDate(2026, 3, 5), 2, kToday), QStringLiteral("5 DE MARZO  ·  2"));
    EXPECT_EQ(emptyDayText(QDate(2026, 3, 5)), QStringLiteral("Nada agendado el 5 de marzo."));
}

// A std::nullopt leaves the date unset, which means no due date or not yet paid; 0 cents stands
// for an invoice with no declared amount.
PayableEntity domainPayable(QString reference, std::optional<QDate> due, qint64 cents = 0,
                            std::optional<QDate> paid = std::nullopt, bool overdue = false) {
    PayableEntity p;
    p.purchaseId = QStringLiteral("po-1");
    p.purchaseNumber = QStringLiteral("OC-0042");
    p.supplierName = QStringLiteral("Distribuidora Sur");
    p.reference = std::move(reference);
    if (due) p.dueDate = QDateTime(*due, QTime(0, 0));
    p.amountCents = cents;
    if (paid) p.paidAt = QDateTime(*paid, QTime(0, 0));
    p.overdue = overdue;
    return p;
}

TEST(CommitmentPayables, HeaderTexts) {
    const QList<PayableEntity> three{domainPayable({}, std::nullopt, 100000), domainPayable({}, std::nullopt, 0),
                                     domainPayable({}, std::nullopt, 50000)};
    // Cents become whole pesos with a dot for thousands: 150000 / 100 = 1500, shown as $1.500.
    EXPECT_EQ(payablesHeaderAmount(150000), QStringLiteral("$1.500"));
    EXPECT_EQ(payablesHeaderAmount(0), QStringLiteral("Sin montos declarados"));
    // The invoice count is the first argument, but the ones without an amount are counted in the
    // list. With a total of 75 and three payables passed, the text still says "1 sin monto", about
    // those three.
    EXPECT_EQ(payablesHeaderSubtitle(3, PayableFilter::pending, three), QStringLiteral("3 facturas · pendientes · 1 sin monto"));
    EXPECT_EQ(payablesHeaderSubtitle(1, PayableFilter::paid, {three[0]}), QStringLiteral("1 factura · pagadas"));
    EXPECT_EQ(payablesHeaderSubtitle(75, PayableFilter::all, three), QStringLiteral("75 facturas · todas · 1 sin monto"));
    const QStringList statuses{payableFilterStatus(PayableFilter::pending), payableFilterStatus(PayableFilter::overdue),
                               payableFilterStatus(PayableFilter::paid), payableFilterStatus(PayableFilter::all)};
    EXPECT_EQ(statuses, (QStringList{"pending", "overdue", "paid", ""}));
}

TEST(CommitmentPayables, ReferenceLineAndPill) {
    EXPECT_EQ(payableReferenceLine(domainPayable(QStringLiteral("F-123"), QDate(2026, 4, 9))),
              QStringLiteral("Factura F-123 · vence 9 abr"));
    EXPECT_EQ(payableReferenceLine(domainPayable({}, std::nullopt)), QStringLiteral("OC-0042"));
    struct Case {
        PayableEntity payable;
        PayablePill pill;
    };
    // Payment comes first: the second case is both overdue and paid on 2 March, and reads "Pagada
    // 2 mar". Without a payment, a missing due date gives "Sin plazo"; otherwise the wording is
    // that of the calendar entries.
    const Case cases[] = {
        {domainPayable({}, std::nullopt), {EntryStatus::upcoming, QStringLiteral("Sin plazo")}},
        {domainPayable({}, kToday.addDays(-10), 1, QDate(2026, 3, 2), true), {EntryStatus::resolved, QStringLiteral("Pagada 2 mar")}},
        {domainPayable({}, kToday.addDays(-2), 1, std::nullopt, true), {EntryStatus::overdue, QStringLiteral("Venció hace 2 días")}},
        {domainPayable({}, kToday.addDays(9)), {EntryStatus::upcoming, QStringLiteral("En 9 días")}},
        {domainPayable({}, kToday.addDays(1)), {EntryStatus::dueSoon, QStringLiteral("Mañana")}},
    };
    for (const auto& c : cases) EXPECT_EQ(payablePill(c.payable, kToday), c.pill) << c.pill.label.toStdString();
}

TEST(CommitmentForm, NoticeLabelsAndVerb) {
    EXPECT_EQ(orgDefaultNoticeLabel(std::nullopt), QStringLiteral("Lo habitual del negocio"));
    // 7 days reads as a week, but 14 stays in days. 0 means the same day, not the absence of a
    // default; that is std::nullopt, whose label has no bracket.
    const std::pair<int, QString> labels[] = {{0, QStringLiteral("Lo habitual del negocio (el mismo día)")},
                                              {1, QStringLiteral("Lo habitual del negocio (1 día antes)")},
                                              {3, QStringLiteral("Lo habitual del negocio (3 días antes)")},
                                              {7, QStringLiteral("Lo habitual del negocio (1 semana antes)")},
                                              {14, QStringLiteral("Lo habitual del negocio (14 días antes)")}};
    for (const auto& [days, label] : labels) EXPECT_EQ(orgDefaultNoticeLabel(days), label);
    EXPECT_EQ(commitmentResolveVerb(0), QStringLiteral("hecho"));
    EXPECT_EQ(commitmentResolveVerb(250000), QStringLiteral("pagado"));
}

TEST(CommitmentModel, WireDatesAndOccurrences) {
    EXPECT_EQ(commitmentWireDate(QDate(987, 1, 5)), QStringLiteral("0987-01-05"));
    EXPECT_EQ(commitmentWireDate(QDate(2025, 3, 1)), QStringLiteral("2025-03-01"));
    EXPECT_EQ(parseCommitmentDate(QStringLiteral("2025-03-01")), QDateTime(QDate(2025, 3, 1), QTime(0, 0)));
    // Text that isn't a date gives no value rather than an invalid date; what to put in its place
    // is left to the caller.
    EXPECT_FALSE(parseCommitmentDate(QString()));
    EXPECT_FALSE(parseCommitmentDate(QStringLiteral("mañana")));
    // A zone designator is kept, so the day is read in the text's own calendar fields.
    const auto utc = parseCommitmentDate(QStringLiteral("2025-03-01T02:00:00Z"));
    ASSERT_TRUE(utc);
    // In Santiago 02:00 UTC is still 23:00 on 28 February, so converting to local time would move
    // the commitment a day back.
    EXPECT_EQ(utc->date(), QDate(2025, 3, 1));
    EXPECT_EQ(parseCommitmentDate(QStringLiteral("2025-03-01 10:30:00"))->time(), QTime(10, 30));

    CommitmentEntity c;
    // Both are on the same day. The midnight one equals the start of the day asked for, yet the
    // first in the list must win.
    c.occurrences = {{QDateTime(QDate(2026, 3, 5), QTime(14, 20)), QStringLiteral("done"), std::nullopt},
                     {QDateTime(QDate(2026, 3, 5), QTime(0, 0)), QStringLiteral("pending"), std::nullopt}};
    const auto found = c.occurrenceOn(QDate(2026, 3, 5));
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->isDone());  // the first of the two on that day, time of day ignored
    EXPECT_FALSE(c.occurrenceOn(QDate(2026, 3, 6)));
}

}  // namespace commitment_domain_test

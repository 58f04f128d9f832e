#include "core/utils/date_labels.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace palvenor;

namespace {

QDateTime local(int y, int m, int d, int h = 12, int min = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, min), Qt::LocalTime);
}

// Pins the local zone for one test, whatever the environment of the run.
class ScopedLocalZone {
public:
    explicit ScopedLocalZone(const char* zone) : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    ~ScopedLocalZone() {
        if (m_had) qputenv("TZ", m_old);
        else qunsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    QByteArray m_old;
};

}  // namespace

TEST(DateLabels, LongAndMonthLabels) {
    EXPECT_EQ(longDayLabel(local(2025, 3, 5)), QStringLiteral("5 de marzo"));
    EXPECT_EQ(longDateLabel(local(2025, 3, 5)), QStringLiteral("5 de marzo de 2025"));
    EXPECT_EQ(longDateLabel(local(2024, 12, 31, 23, 59)), QStringLiteral("31 de diciembre de 2024"));
    EXPECT_EQ(monthLabel(local(2025, 3, 5), local(2025, 11, 1)), QStringLiteral("marzo"));
    EXPECT_EQ(monthLabel(local(2024, 12, 5), local(2025, 1, 2)), QStringLiteral("diciembre 2024"));
    EXPECT_EQ(monthLabel(local(2026, 9, 1), local(2025, 1, 2)), QStringLiteral("septiembre 2026"));
    EXPECT_EQ(monthYearLabel(local(2025, 3, 5)), QStringLiteral("marzo 2025"));
    EXPECT_EQ(monthYearLabel(QDateTime()), QString());
}

TEST(DateLabels, DayLabelRelativeDays) {
    const QDateTime now = local(2025, 6, 4, 18, 30);  // a Wednesday
    const struct {
        QDateTime date;
        const char* label;
    } cases[] = {
        {local(2025, 6, 4, 0, 0), "Hoy"},
        {local(2025, 6, 4, 23, 59), "Hoy"},
        {local(2025, 6, 3, 23, 59), "Ayer"},
        {local(2025, 6, 3, 0, 1), "Ayer"},
        {local(2025, 6, 2, 23, 59), "lun 2 jun"},
        {local(2025, 6, 5, 0, 1), "jue 5 jun"},  // tomorrow is never "Hoy" or "Ayer"
        {local(2025, 6, 7), "sáb 7 jun"},
        {local(2025, 3, 3), "lun 3 mar"},
        {local(2024, 12, 27), "vie 27 dic 2024"},
        {local(2025, 6, 1), "dom 1 jun"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dayLabel(c.date, now), QString::fromUtf8(c.label)) << c.date.toString(Qt::ISODate).toStdString();
    }
    EXPECT_EQ(dayTimeLabel(local(2025, 6, 4, 9, 5), now), QStringLiteral("Hoy 09:05"));
    EXPECT_EQ(dayTimeLabel(local(2025, 6, 4, 18, 30), local(2025, 6, 6)), QString::fromUtf8("mié 4 jun 18:30"));
    EXPECT_EQ(dayTimeLabel(local(2025, 1, 1, 0, 0), now), QString::fromUtf8("mié 1 ene 00:00"));
    // A missing date is not today.
    EXPECT_EQ(dayLabel(QDateTime(), now), QString());
    EXPECT_EQ(dayTimeLabel(QDateTime(), now), QString());
    EXPECT_EQ(longDateLabel(QDateTime()), QString());
}

// Chile moves its clocks at midnight: 2024-09-08 starts at 01:00 (a 23-hour day) and
// 2025-04-05 ends twice at 24:00 (a 25-hour day). Relative days must follow the calendar.
TEST(DateLabels, DayLabelAcrossDaylightSavingChanges) {
    ScopedLocalZone zone("America/Santiago");
    // The fixture really spans the changes.
    ASSERT_NE(local(2024, 9, 7).offsetFromUtc(), local(2024, 9, 9).offsetFromUtc());
    ASSERT_NE(local(2025, 4, 5).offsetFromUtc(), local(2025, 4, 6).offsetFromUtc());

    const struct {
        QDateTime date;
        QDateTime now;
        const char* label;
    } cases[] = {
        // Yesterday was the 23-hour day: midnight to midnight is 23 h, still "Ayer".
        {local(2024, 9, 8, 10), local(2024, 9, 9, 10), "Ayer"},
        {local(2024, 9, 8, 1, 0), local(2024, 9, 9, 0, 0), "Ayer"},
        {local(2024, 9, 7, 23, 59), local(2024, 9, 8, 1, 0), "Ayer"},
        {local(2024, 9, 7, 10), local(2024, 9, 9, 10), "sáb 7 sep"},
        // Tomorrow across the short day is not "Hoy".
        {local(2024, 9, 9, 10), local(2024, 9, 8, 10), "lun 9 sep"},
        {local(2024, 9, 8, 23, 0), local(2024, 9, 8, 1, 0), "Hoy"},
        // The long day.
        {local(2025, 4, 5, 10), local(2025, 4, 6, 10), "Ayer"},
        {local(2025, 4, 4, 10), local(2025, 4, 6, 10), "vie 4 abr"},
        {local(2025, 4, 6, 10), local(2025, 4, 5, 10), "dom 6 abr"},
        {local(2025, 4, 5, 0, 0), local(2025, 4, 5, 23, 59), "Hoy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dayLabel(c.date, c.now), QString::fromUtf8(c.label))
            << c.date.toString(Qt::ISODate).toStdString() << " vs " << c.now.toString(Qt::ISODate).toStdString();
    }
    // The same instant given in UTC is labelled by its local calendar day.
    EXPECT_EQ(dayLabel(local(2024, 9, 8, 10).toUTC(), local(2024, 9, 9, 10)), QStringLiteral("Ayer"));
}

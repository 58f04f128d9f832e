// Reading stored values back: numbers a damaged file may hold, and date-times in the system zone.
#include "database/app_database.h"
#include "database/tables/all_tables.h"
#include "support/database_test.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <ctime>
#include <limits>

namespace palvenor {
namespace {

using namespace palvenor::db;

using test::run;
using test::waitUntil;

TEST(StoredNumbers, ValuesTheTypeCannotHoldAreConversionErrors) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        SqlValue stored;
        std::optional<qint64> read;  // nullopt: ConversionError
    };
    const Case cases[] = {
        {1e300, std::nullopt},
        {-1e300, std::nullopt},
        {9.3e18, std::nullopt},
        {9223372036854775808.0, std::nullopt},  // 2^63
        {nan, std::nullopt},
        {inf, std::nullopt},
        {-9223372036854775808.0, std::numeric_limits<qint64>::min()},
        {2.9, 2},
        {-2.9, -2},
        {QStringLiteral("42"), 42},
        {QStringLiteral("7.5"), 7},
        {QStringLiteral("1e300"), std::nullopt},
        {QStringLiteral("precio"), std::nullopt},
        {QByteArray("\x01\x02"), std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string what = describe(c.stored).toStdString();
        if (c.read) {
            EXPECT_EQ(fromSql<qint64>(c.stored), *c.read) << what;
        } else {
            EXPECT_THROW(fromSql<qint64>(c.stored), ConversionError) << what;
            EXPECT_THROW(fromSql<QDateTime>(c.stored), ConversionError) << what;
            EXPECT_THROW(fromSql<bool>(c.stored), ConversionError) << what;
        }
    }
    // Narrower types check their own range.
    EXPECT_THROW(fromSql<int>(SqlValue(qint64(5'000'000'000))), ConversionError);
    EXPECT_THROW(fromSql<int>(SqlValue(3e9)), ConversionError);
    EXPECT_EQ(fromSql<int>(SqlValue(qint64(-7))), -7);
    EXPECT_THROW(fromSql<quint32>(SqlValue(qint64(-1))), ConversionError);
    EXPECT_THROW(fromSql<float>(SqlValue(1e300)), ConversionError);
    // A date-time beyond the years 1 to 9999 is damage, not a date.
    EXPECT_THROW(fromSql<QDateTime>(SqlValue(qint64(1'000'000'000'000'000))), ConversionError);
    EXPECT_EQ(fromSql<QDateTime>(SqlValue(qint64(253402300799))).toSecsSinceEpoch(), 253402300799);
}

class DamagedFileTest : public test::DatabaseTest {};

// A hostile or damaged file fails the read that meets the bad value; the program goes on.
TEST_F(DamagedFileTest, AnOutOfRangeRealInAnIntegerColumnFailsTheReadOnly) {
    const QDateTime t = QDateTime::currentDateTime();
    run(db->insert(productsTable(), ProductsCompanion{.id = "p1", .orgId = "org-1", .sku = "A-1", .name = "Té",
                                                      .unitPriceCents = 1190, .createdAt = t, .updatedAt = t}));
    run(db->insert(productsTable(), ProductsCompanion{.id = "p2", .orgId = "org-1", .sku = "A-2", .name = "Café",
                                                      .unitPriceCents = 990, .createdAt = t, .updatedAt = t}));
    // INTEGER affinity keeps a REAL that has no integer form as a REAL.
    run(db->execute("UPDATE products SET unit_price_cents = 1e300 WHERE id = 'p1'"));
    run(db->execute("UPDATE products SET updated_at = -1e300 WHERE id = 'p2'"));
    EXPECT_EQ(run(db->query("SELECT typeof(unit_price_cents) AS t FROM products WHERE id = 'p1'")).front().text(u"t"),
              "real");

    // The row read names the table and column of the bad value.
    struct Case {
        QString id;
        QString column;
    };
    for (const auto& c : {Case{"p1", "products.unit_price_cents"}, Case{"p2", "products.updated_at"}}) {
        try {
            run(db->committed().selectOne(productsTable(), {.where = {eq("id", c.id)}}));
            ADD_FAILURE() << "read " << c.id.toStdString();
        } catch (const DatabaseError& e) {
            EXPECT_TRUE(e.message().contains(c.column)) << e.message().toStdString();
        }
        EXPECT_THROW(run(db->selectOne(productsTable(), {.where = {eq("id", c.id)}})), DatabaseError);
    }
    // Other rows and the connection stay usable.
    run(db->execute("UPDATE products SET unit_price_cents = 1200 WHERE id = 'p1'"));
    EXPECT_EQ(run(db->selectOne(productsTable(), {.where = {eq("id", "p1")}})).unitPriceCents, 1200);
}

// Sets TZ for the scope and tells the zone cache at once; the previous zone comes back after.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ")) {
        set(zone);
    }
    ~ZoneScope() {
        if (m_had) {
            set(m_old.constData());
        } else {
            qunsetenv("TZ");
            tzset();
            resetLocalZoneCache();
        }
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    static void set(const char* zone) {
        qputenv("TZ", zone);
        tzset();
        resetLocalZoneCache();
    }
    QByteArray m_old;
    bool m_had;
};

// The C library's own reading of the same second, as the reference.
struct Broken {
    int year, month, day, hour, minute, second;
    long offset;
    bool operator==(const Broken&) const = default;
};
Broken cLibrary(qint64 seconds) {
    const time_t t = time_t(seconds);
    tm parts{};
    localtime_r(&t, &parts);
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
            parts.tm_gmtoff};
}
Broken ours(qint64 seconds) {
    const QDateTime dt = fromUnixSeconds(seconds);
    return {dt.date().year(), dt.date().month(), dt.date().day(), dt.time().hour(), dt.time().minute(),
            dt.time().second(), long(dt.offsetFromUtc())};
}
std::string show(const Broken& b) {
    return QStringLiteral("%1-%2-%3 %4:%5:%6 %7")
        .arg(b.year).arg(b.month).arg(b.day).arg(b.hour).arg(b.minute).arg(b.second).arg(b.offset)
        .toStdString();
}

TEST(StoredDateTimes, ReadBackInTheSystemZoneOnBothSidesOfEveryDaylightSavingChange) {
    ZoneScope santiago("America/Santiago");
    const QTimeZone zone("America/Santiago");
    ASSERT_TRUE(zone.isValid());
    std::vector<qint64> seconds = {0, -1, -86400 * 365, 1'700'000'000,
                                   // far beyond the zone file's listed changes: its rule applies
                                   QDateTime(QDate(2045, 7, 1), QTime(12, 0), QTimeZone::utc()).toSecsSinceEpoch(),
                                   QDateTime(QDate(2045, 12, 1), QTime(12, 0), QTimeZone::utc()).toSecsSinceEpoch()};
    const auto changes = zone.transitions(QDateTime(QDate(2015, 1, 1), QTime(0, 0), QTimeZone::utc()),
                                          QDateTime(QDate(2027, 1, 1), QTime(0, 0), QTimeZone::utc()));
    ASSERT_GE(changes.size(), 15);
    for (const auto& c : changes) {
        const qint64 at = c.atUtc.toSecsSinceEpoch();
        for (qint64 d : {-3601, -1, 0, 1, 3600}) seconds.push_back(at + d);
    }
    for (qint64 s : seconds) {
        EXPECT_EQ(show(ours(s)), show(cLibrary(s))) << s;
        const QDateTime dt = fromUnixSeconds(s);
        EXPECT_EQ(dt.toSecsSinceEpoch(), s);
        EXPECT_EQ(dt, QDateTime::fromSecsSinceEpoch(s, Qt::LocalTime));
    }
    // Arithmetic stays in the zone: a day after the last Saturday of summer time is 24 h + 1 h later.
    const QDateTime before = fromUnixSeconds(QDateTime(QDate(2024, 4, 6), QTime(12, 0), zone).toSecsSinceEpoch());
    EXPECT_EQ(before.addDays(1).time(), QTime(12, 0));
    EXPECT_EQ(before.secsTo(before.addDays(1)), 25 * 3600);
}

TEST(StoredDateTimes, FollowAChangeOfTheSystemZone) {
    ZoneScope santiago("America/Santiago");
    const qint64 noonUtc = QDateTime(QDate(2026, 1, 15), QTime(12, 0), QTimeZone::utc()).toSecsSinceEpoch();
    EXPECT_EQ(fromUnixSeconds(noonUtc).time(), QTime(9, 0));  // summer time, -3
    {
        ZoneScope tokyo("Asia/Tokyo");
        EXPECT_EQ(fromUnixSeconds(noonUtc).time(), QTime(21, 0));
    }
    EXPECT_EQ(fromUnixSeconds(noonUtc).time(), QTime(9, 0));

    // Without being told, the cache notices within a few seconds.
    qputenv("TZ", "Europe/Madrid");
    tzset();
    EXPECT_TRUE(waitUntil([&] { return fromUnixSeconds(noonUtc).time() == QTime(13, 0); }, 5000));
}

class ZoneOnWorkersTest : public test::DatabaseTest {};

// Both connections' workers convert in the zone of the moment.
TEST_F(ZoneOnWorkersTest, RowsReadOnEitherConnectionUseTheCurrentZone) {
    const qint64 noonUtc = QDateTime(QDate(2026, 1, 15), QTime(12, 0), QTimeZone::utc()).toSecsSinceEpoch();
    run(db->insert(brandsTable(), BrandsCompanion{.id = "b1", .orgId = "o", .name = "n",
                                                  .updatedAt = QDateTime::fromSecsSinceEpoch(noonUtc, QTimeZone::utc())}));
    auto readBoth = [&] {
        const auto ordered = run(db->selectOne(brandsTable())).updatedAt;
        const auto committed = run(db->committed().selectOne(brandsTable())).updatedAt;
        EXPECT_EQ(ordered.time(), committed.time());
        return ordered.time();
    };
    {
        ZoneScope santiago("America/Santiago");
        EXPECT_EQ(readBoth(), QTime(9, 0));
        ZoneScope tokyo("Asia/Tokyo");
        EXPECT_EQ(readBoth(), QTime(21, 0));
    }
}

}  // namespace
}  // namespace palvenor

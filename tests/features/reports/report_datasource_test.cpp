// The report data source against a loopback TLS server: what each request carries, how answers
// become entities, how failures map, and the report entries' session guard.

#include "../device_test_fixture.h"

#include "features/reports/data/report_grpc_datasource.h"
#include "features/reports/domain/report_exceptions.h"
#include "features/reports/presentation/report_entry.h"
#include "report.pb.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace report_datasource_test {

using namespace palvenor;
using palvenor::test::LoopbackGrpcServer;
using palvenor::test::Reply;

// Replies are registered and requests looked up by these full method paths, which have to match
// the service's package, name and method.
const std::string kSummaryPath = "/report.ReportService/GetSalesSummary";
const std::string kSalesPath = "/report.ReportService/ListSales";
const std::string kDetailPath = "/report.ReportService/GetSaleDetail";
const std::string kProductsPath = "/report.ReportService/ListProductSales";
const std::string kUnsoldPath = "/report.ReportService/ListUnsoldProducts";
const std::string kCashPath = "/report.ReportService/ListCashSessions";

class ReportDatasourceTest : public ::testing::Test {
protected:
    ReportGrpcDatasource& ds() { return fx.c.read(reportGrpcDatasourceProvider); }
    // Seen from 31 March, this month runs from 1 to 31 March and is compared with 1 to 28
    // February, the dates the request checks expect.
    SalesPeriod march() const { return SalesPeriod::preset(SalesPeriodPreset::thisMonth, QDate(2025, 3, 31)); }

    palvenor::test::DeviceFixture fx;
};

TEST_F(ReportDatasourceTest, RequestsCarryTheScopeAsDates) {
    // Empty answers are enough here, as the test looks only at what each request carries.
    fx.server.on(kSummaryPath, Reply::message(report::SalesSummaryResponse()));
    fx.server.on(kSalesPath, Reply::message(report::ListSalesResponse()));
    fx.server.on(kProductsPath, Reply::message(report::ListProductSalesResponse()));
    fx.server.on(kUnsoldPath, Reply::message(report::ListUnsoldProductsResponse()));
    fx.server.on(kCashPath, Reply::message(report::ListCashSessionsResponse()));
    // An empty shop id stands for all shops.
    palvenor::test::run(ds().getSummary(march(), QString()));
    const auto summary = fx.server.lastCall(kSummaryPath).as<report::GetSalesSummaryRequest>();
    EXPECT_FALSE(summary.has_storeid());  // all shops: the field stays unset
    // Both ranges travel as plain yyyy-MM-dd text, without a time or zone, and the last day is the
    // period's own last day and not the day after.
    EXPECT_EQ(summary.from(), "2025-03-01");
    EXPECT_EQ(summary.to(), "2025-03-31");
    EXPECT_EQ(summary.comparefrom(), "2025-02-01");
    EXPECT_EQ(summary.compareto(), "2025-02-28");

    // After the shop come the search text, the payment method, the discount filter and the page.
    palvenor::test::run(ds().listSales(march(), QStringLiteral("s1"), QStringLiteral("12"), QStringLiteral("cash"), true, 3));
    const auto sales = fx.server.lastCall(kSalesPath).as<report::ListSalesRequest>();
    EXPECT_EQ(sales.storeid(), "s1");
    EXPECT_EQ(sales.search(), "12");
    EXPECT_EQ(sales.paymentmethod(), "cash");
    EXPECT_TRUE(sales.onlydiscounted());
    EXPECT_EQ(sales.page(), 3);
    // The page size is not an argument: the data source sends 50 itself, as it does for the limits
    // of the other lists below.
    EXPECT_EQ(sales.pagesize(), 50);

    palvenor::test::run(ds().listProductSales(march(), ProductSort::margin, QString()));
    const auto products = fx.server.lastCall(kProductsPath).as<report::ListProductSalesRequest>();
    // The sort order travels as a word, so the enum's numeric value does not matter to the server.
    EXPECT_EQ(products.sortby(), "margin");
    EXPECT_EQ(products.limit(), 50);
    palvenor::test::run(ds().listUnsoldProducts(march(), QString()));
    EXPECT_EQ(fx.server.lastCall(kUnsoldPath).as<report::ListUnsoldProductsRequest>().limit(), 50);
    palvenor::test::run(ds().listCashSessions(march(), QString()));
    const auto cash = fx.server.lastCall(kCashPath).as<report::ListCashSessionsRequest>();
    EXPECT_EQ(cash.limit(), 50);
    // The offset is set explicitly even though it is 0; an unset field would read as 0 too, so the
    // presence check is the one that counts.
    EXPECT_TRUE(cash.has_offset());
    EXPECT_EQ(cash.offset(), 0);
}

TEST_F(ReportDatasourceTest, SummaryKeepsKnownAlertsInOrder) {
    report::SalesSummaryResponse r;
    r.mutable_current()->set_totalcents(1000);
    r.mutable_current()->set_units(2.5);
    // Two of the four kinds are known. "something_new" is dropped without failing the answer, and
    // so is "LOW_STOCK_TOP", because kinds are matched by exact case.
    for (const char* kind : {"missing_cost", "something_new", "LOW_STOCK_TOP", "idle_stock"}) {
        auto* a = r.add_alerts();
        a->set_kind(kind);
        a->set_count(2);
    }
    auto* p = r.add_payments();
    p->set_label("Débito");
    p->set_amountcents(700);
    auto* h = r.add_hours();
    h->set_hour(13);
    h->set_totalcents(400);
    fx.server.on(kSummaryPath, Reply::message(r));
    const auto s = palvenor::test::run(ds().getSummary(march(), QString()));
    ASSERT_EQ(s.alerts.size(), 2);
    // The two alerts left keep the order they had in the answer, with the dropped ones closed up.
    EXPECT_EQ(s.alerts[0].kind, SalesAlertKind::missingCost);
    EXPECT_EQ(s.alerts[1].kind, SalesAlertKind::idleStock);
    // The only payment is not marked as cash, so its 700 cents do not count towards the expected
    // cash.
    EXPECT_EQ(s.cashExpectedCents(), 0);
    EXPECT_EQ(s.current.units, 2.5);
    // value(0) gives a default entry when the list is empty, so a lost hour fails the check
    // instead of reading out of range.
    EXPECT_EQ(s.hours.value(0).label(), QStringLiteral("13:00"));
}

TEST_F(ReportDatasourceTest, TimesAreReadAsLocalAndEmptyOnesAreAbsent) {
    report::ListCashSessionsResponse cash;
    auto* open = cash.add_sessions();
    open->set_status("open");
    // The two sessions carry the time with and without milliseconds; both forms have to be read.
    open->set_openedat("2025-03-30T12:00:00.000Z");
    auto* shouting = cash.add_sessions();
    shouting->set_status("OPEN");
    shouting->set_openedat("2025-03-30T12:00:00Z");
    shouting->set_closedat("2025-03-30T20:00:00Z");
    cash.set_total(2);
    fx.server.on(kCashPath, Reply::message(cash));
    const auto result = palvenor::test::run(ds().listCashSessions(march(), QString()));
    ASSERT_EQ(result.sessions.size(), 2);
    EXPECT_TRUE(result.sessions[0].isOpen);
    // The closing time was not set in the answer and has to come out as absent, not as some
    // default date.
    EXPECT_FALSE(result.sessions[0].closedAt);
    // The expected value is built in UTC and converted, so the check holds in whatever time zone
    // the tests run.
    EXPECT_EQ(result.sessions[0].openedAt, QDateTime(QDate(2025, 3, 30), QTime(12, 0), Qt::UTC).toLocalTime());
    EXPECT_FALSE(result.sessions[1].isOpen);  // the status is compared exactly
    EXPECT_TRUE(result.sessions[1].closedAt);

    report::ListUnsoldProductsResponse unsold;
    unsold.add_products()->set_name("Nunca");
    fx.server.on(kUnsoldPath, Reply::message(unsold));
    // A product without a last sale has no date, which the report texts turn into "nunca se ha
    // vendido".
    EXPECT_FALSE(palvenor::test::run(ds().listUnsoldProducts(march(), QString())).products.value(0).lastSoldAt);

    // A time that does not read fails the whole call, not as a report error.
    report::ListSalesResponse bad;
    bad.add_sales()->set_soldat("ayer a las tres");
    fx.server.on(kSalesPath, Reply::message(bad));
    // ReportFormatError is a type of its own, so code that shows a report exception's message does
    // not pass on this one. The entry test below shows what the user sees then.
    EXPECT_THROW(palvenor::test::run(ds().listSales(march(), QString(), QString(), QString(), false, 1)), ReportFormatError);
}

TEST_F(ReportDatasourceTest, StatusCodesMapToReportErrors) {
    struct Case {
        int code;
        std::string message;
        const char* shown;
    };
    // Codes 4, 5 and 14 (deadline exceeded, not found, unavailable) have fixed texts, and the
    // server's words "deadline" and "down" are ignored. Other codes show the server's message if
    // there is one, as with 13, and a general text if it is empty, as with 7.
    const Case cases[] = {
        {4, "deadline", "La consulta tardó demasiado. Intenta con un período más corto."},
        {5, "", "La venta no existe."},
        {14, "down", "Sin conexión. Los reportes necesitan el servidor porque suman las ventas de todos los terminales."},
        {13, "Falla interna del reporte", "Falla interna del reporte"},
        {7, "", "Error al cargar el reporte."},
    };
    for (const auto& c : cases) {
        fx.server.on(kDetailPath, Reply::status(c.code, c.message));
        try {
            palvenor::test::run(ds().getSaleDetail(QStringLiteral("x")));
            // Without this a call that returned normally would pass unnoticed, since the check
            // sits in the catch block.
            ADD_FAILURE() << c.code;
        } catch (const ReportException& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.shown)) << c.code;
        }
    }
}

TEST_F(ReportDatasourceTest, EntriesCheckTheSessionAndShowFixedTextsForOtherErrors) {
    // The clock is fixed before the entry is created, so its period does not depend on the day the
    // tests run.
    fx.c.overrideWithValue(reportClockProvider, std::make_shared<ReportClock>(ReportClock{[] {
                               return QDateTime(QDate(2025, 3, 31), QTime(10, 0));
                           }}));
    // Counts the fetches, so the test can show that the session check comes before any request is
    // made.
    int calls = 0;
    ReportEntry<CashSessionsResult> entry(
        fx.c,
        [&calls](ReportGrpcDatasource& d, SalesScope scope) {
            ++calls;
            return d.listCashSessions(scope.period, scope.storeId);
        },
        QStringLiteral("No se pudieron cargar las cajas."));
    // With the session cleared, refetch has to end in an error state by itself; the wait below
    // returns once loading is over.
    palvenor::test::run(fx.c.read(sessionProvider).clear());
    entry.refetch(false);
    palvenor::test::waitUntil([&] { return !entry.state().value.isLoading(); });
    EXPECT_EQ(entry.state().value.errorMessage(), QStringLiteral("Sesión sin organización."));
    // The fetch function was not reached, so the error comes from the entry's own check and not
    // from the server.
    EXPECT_EQ(calls, 0);

    fx.signIn(QStringLiteral("org-1"));
    report::ListCashSessionsResponse bad;
    // The time cannot be read, so the data source throws a format error; the entry then shows the
    // fixed text given to its constructor.
    bad.add_sessions()->set_openedat("no es una hora");
    fx.server.on(kCashPath, Reply::message(bad));
    entry.refetch(false);
    palvenor::test::waitUntil([&] { return !entry.state().value.isLoading(); });
    EXPECT_EQ(entry.state().value.errorMessage(), QStringLiteral("No se pudieron cargar las cajas."));
    // The entry starts on this month: with the clock at 31 March the request begins on 1 March.
    EXPECT_EQ(fx.server.lastCall(kCashPath).as<report::ListCashSessionsRequest>().from(), "2025-03-01");
}

TEST_F(ReportDatasourceTest, OnlyTheLatestFetchLands) {
    fx.signIn(QStringLiteral("org-1"));
    report::ListCashSessionsResponse slow;
    slow.set_total(1);
    report::ListCashSessionsResponse fast;
    fast.set_total(2);
    // Atomic because the reply handler and the waiting test may use the counter from different
    // threads.
    std::atomic<int> n{0};
    fx.server.on(kCashPath, [slow, fast, &n](const palvenor::test::ReceivedCall&) {
        // The first call is answered after 400 ms and later ones at once, so the older answer
        // arrives last.
        return ++n == 1 ? Reply::message(slow).after(std::chrono::milliseconds(400)) : Reply::message(fast);
    });
    ReportEntry<CashSessionsResult> entry(
        fx.c, [](ReportGrpcDatasource& d, SalesScope s) { return d.listCashSessions(s.period, s.storeId); }, QString());
    entry.refetch(false);
    // The second fetch must not start until the first has reached the server, or the delayed
    // answer could go to the wrong one.
    palvenor::test::waitUntil([&] { return n.load() == 1; });
    entry.refetch(true);
    palvenor::test::waitUntil([&] { return entry.state().value.hasValue(); });
    // The total of 2 marks the fast answer; the slow one carries 1.
    EXPECT_EQ(entry.state().value.value().totals.total, 2);
    // The condition is never true, so this waits the full 600 ms, longer than the 400-ms delay,
    // and the late answer has time to arrive.
    palvenor::test::waitUntil([] { return false; }, 600);  // the slow answer arrives and is dropped
    EXPECT_EQ(entry.state().value.value().totals.total, 2);
}

}  // namespace report_datasource_test

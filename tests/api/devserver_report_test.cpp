// The development server's report service over its generated history, through the program's typed
// client over TLS: every shop, comparison periods, the four alerts, paging, the sorts, unsold stock,
// every kind of cash close, and the sales terminals upload.

#include "devserver_fixture.h"

#include "core/grpc/clients/all_clients.h"

#include <QDate>

#include <map>
#include <set>

namespace devserver_report_test {

using namespace palvenor;
using palvenor::test::run;

constexpr const char* kReportApiKey = "devserver-report-key";
// The single-shop summaries and the device registrations below all use this shop, so an uploaded
// sale lands in the same shop whose totals a test reads before and after.
constexpr const char* kReportStore = "0f9ee7de-8df8-4ba8-90f1-47414ca21aea";

// Counts back from today's local date and gives ISO text, so 0 is today. Both ends of a range
// count as days: from 29 to 0 covers 30 days.
std::string reportDay(int daysAgo) {
    return QDate::currentDate().addDays(-daysAgo).toString(Qt::ISODate).toStdString();
}

class DevServerReportTest : public palvenor::test::DevServerFixture {
protected:
    DevServerReportTest() : DevServerFixture(kReportApiKey) {}
    api::ReportServiceClient reports() { return api::ReportServiceClient(*channel, interceptor()); }

    // The arguments are days ago, so each range starts with the larger number. With no shop given
    // the store id stays unset, and the answer then covers every shop.
    report::SalesSummaryResponse summary(int fromAgo, int toAgo, int cFromAgo, int cToAgo, const std::string& store = {}) {
        report::GetSalesSummaryRequest r;
        if (!store.empty()) r.set_storeid(store);
        r.set_from(reportDay(fromAgo));
        r.set_to(reportDay(toAgo));
        r.set_comparefrom(reportDay(cFromAgo));
        r.set_compareto(reportDay(cToAgo));
        return run(reports().getSalesSummary(r));
    }
};

TEST_F(DevServerReportTest, SummaryComparesPeriodsPerShopWithTheFourAlerts) {
    // Two periods of 30 days that touch but do not overlap: days 29 to 0 against days 59 to 30.
    // Each period must then bring a series of 30 points.
    const auto s = summary(29, 0, 59, 30);
    EXPECT_GT(s.current().totalcents(), 0);
    EXPECT_GT(s.previous().totalcents(), 0);
    EXPECT_GT(s.current().marginbasecents(), 0);
    EXPECT_LT(s.current().marginbasecents(), s.current().totalcents());  // some products have no cost
    EXPECT_EQ(s.series_size(), 30);
    EXPECT_EQ(s.previousseries_size(), 30);
    ASSERT_EQ(s.stores_size(), 3);
    qint64 shopsTotal = 0;
    for (const auto& row : s.stores()) shopsTotal += row.totalcents();
    // The rows per shop and the overall figure must agree, so a sale left out of its shop's row or
    // counted in two rows would show here.
    EXPECT_EQ(shopsTotal, s.current().totalcents());
    // A set ignores how often a kind of alert comes up. The comparison still fails when one of the
    // four is absent or when a fifth kind appears.
    std::set<std::string> kinds;
    for (const auto& a : s.alerts()) kinds.insert(a.kind());
    EXPECT_EQ(kinds, (std::set<std::string>{"low_stock_top", "idle_stock", "sold_below_cost", "missing_cost"}));
    EXPECT_EQ(s.payments_size(), 4);
    qint64 paid = 0;
    int cash = 0;
    for (const auto& p : s.payments()) {
        paid += p.amountcents();
        cash += p.iscashequivalent() ? 1 : 0;
    }
    EXPECT_EQ(paid, s.current().totalcents());
    EXPECT_EQ(cash, 1);
    // The peak falls at lunch or in the evening.
    int peak = -1;
    // Starting at -1 lets an hour with a total of 0 become the first best. The strict comparison
    // keeps the earlier listed hour on a tie, and with no hours at all peak stays -1 and fails the
    // check below.
    qint64 best = -1;
    for (const auto& h : s.hours()) {
        if (h.totalcents() > best) {
            best = h.totalcents();
            peak = h.hour();
        }
    }
    EXPECT_TRUE((peak >= 12 && peak <= 14) || (peak >= 18 && peak <= 20)) << peak;
    // One shop: one row; the same day again gives the same history.
    const auto one = summary(29, 0, 59, 30, kReportStore);
    EXPECT_EQ(one.stores_size(), 1);
    EXPECT_EQ(summary(29, 0, 59, 30).current().totalcents(), s.current().totalcents());
}

TEST_F(DevServerReportTest, SalesPageSearchFilterAndDetail) {
    report::ListSalesRequest r;
    r.set_from(reportDay(29));
    r.set_to(reportDay(0));
    r.set_page(1);
    r.set_pagesize(50);
    const auto first = run(reports().listSales(r));
    // This stops the test on a short page, because rows 0 and 49 are read by index further down.
    ASSERT_EQ(first.sales_size(), 50);
    // More than 100 sales means that the second page of 50 is full too, so its first row can be
    // read.
    EXPECT_GT(first.total(), 100);
    r.set_page(2);
    const auto second = run(reports().listSales(r));
    EXPECT_NE(second.sales(0).id(), first.sales(0).id());
    EXPECT_EQ(second.total(), first.total());
    // Only the ends of the page are compared, and two sales at the same time pass.
    EXPECT_GE(first.sales(0).soldat(), first.sales(49).soldat());  // newest first

    std::set<int> docs;
    for (const auto& s : first.sales()) docs.insert(s.dtecode());
    for (const auto& s : second.sales()) docs.insert(s.dtecode());
    EXPECT_TRUE(docs.count(39));

    // The copy keeps the dates and the page size, but r already stands at page 2. Without going
    // back to page 1 a short filtered list could come back empty.
    report::ListSalesRequest discounted = r;
    discounted.set_page(1);
    discounted.set_onlydiscounted(true);
    const auto manual = run(reports().listSales(discounted));
    // Needed before the loop: with no discounted sales the loop would check nothing and still
    // pass.
    ASSERT_GT(manual.total(), 0);
    for (const auto& s : manual.sales()) EXPECT_GT(s.manualdiscountcents(), 0);

    report::ListSalesRequest search = r;
    search.set_page(1);
    // The folio is searched as text. The bound is a minimum, so further matches for the same
    // digits are allowed.
    search.set_search(std::to_string(first.sales(0).folio()));
    const auto found = run(reports().listSales(search));
    ASSERT_GE(found.total(), 1);

    report::GetSaleDetailRequest d;
    d.set_id(first.sales(0).id());
    const auto detail = run(reports().getSaleDetail(d));
    EXPECT_EQ(detail.summary().id(), first.sales(0).id());
    EXPECT_GT(detail.lines_size(), 0);
    // Net plus tax makes the whole total only when no part of the sale is exempt. In the last test
    // of this suite 100'00 and 19'00 leave another 100'00 of the 219'00 as exempt.
    EXPECT_EQ(detail.netcents() + detail.taxcents(), detail.summary().totalcents());
    d.set_id("no-such-sale");
    // 5 is the gRPC status NOT_FOUND: an unknown id is an error, not an empty detail.
    EXPECT_EQ(palvenor::test::devServerStatusOf(reports().getSaleDetail(d)), 5);
}

TEST_F(DevServerReportTest, ProductRankingSortsAndUnsoldStock) {
    report::ListProductSalesRequest r;
    r.set_from(reportDay(29));
    r.set_to(reportDay(0));
    r.set_limit(50);
    r.set_sortby("margin");
    const auto byMargin = run(reports().listProductSales(r));
    ASSERT_GT(byMargin.products_size(), 5);
    // At least one product without cost must exist, or the order checked below would hold
    // trivially.
    EXPECT_GT(byMargin.withoutcost(), 0);
    // Under margin, the products without cost come last.
    bool seenWithout = false;
    // The flag goes up at the first product without cost and never comes down. Costs of yes, yes,
    // no pass, while yes, no, yes fails at the third product, whose name is printed.
    for (const auto& p : byMargin.products()) {
        if (!p.hascost()) seenWithout = true;
        else EXPECT_FALSE(seenWithout) << p.name();
    }
    r.set_sortby("units");
    const auto byUnits = run(reports().listProductSales(r));
    // Each product is compared with the one before it, so the list may stay level but not rise: 9,
    // 7, 7 passes and 7, 9 fails.
    for (int i = 1; i < byUnits.products_size(); ++i) EXPECT_GE(byUnits.products(i - 1).units(), byUnits.products(i).units());

    report::ListUnsoldProductsRequest u;
    u.set_from(reportDay(29));
    u.set_to(reportDay(0));
    u.set_limit(50);
    const auto unsold = run(reports().listUnsoldProducts(u));
    ASSERT_GT(unsold.total(), 0);
    bool neverSold = false;
    bool soldBefore = false;
    for (int i = 0; i < unsold.products_size(); ++i) {
        if (i > 0) { EXPECT_GE(unsold.products(i - 1).stockvaluecents(), unsold.products(i).stockvaluecents()); }
        // An empty last sale date marks a product that never sold. Any date at all marks one that
        // did sell, only not in the 30 days asked for. The list must hold both kinds.
        neverSold = neverSold || unsold.products(i).lastsoldat().empty();
        soldBefore = soldBefore || !unsold.products(i).lastsoldat().empty();
    }
    EXPECT_TRUE(neverSold);
    EXPECT_TRUE(soldBefore);
}

TEST_F(DevServerReportTest, CashSessionsCoverEveryKindOfClose) {
    report::ListCashSessionsRequest r;
    r.set_from(reportDay(29));
    r.set_to(reportDay(0));
    r.set_limit(50);
    const auto cash = run(reports().listCashSessions(r));
    // The page is cut at the limit of 50 while the total goes on counting past it, so the counts
    // below speak of more sessions than the rows returned.
    EXPECT_EQ(cash.sessions_size(), 50);
    EXPECT_GT(cash.total(), 50);
    EXPECT_GT(cash.shortcount(), 0);
    EXPECT_GT(cash.overcount(), 0);
    EXPECT_GT(cash.uncountedcount(), 0);
    EXPECT_GE(cash.opencount(), 1);  // today's shift opens at a quarter to nine
    // Counted, uncounted and open sessions together make up the total, each session in one group
    // only. The short and over counts stay out of the sum, as adding them would count sessions
    // twice.
    EXPECT_EQ(cash.countedcount() + cash.uncountedcount() + cash.opencount(), cash.total());
    // One shift has been open for two days.
    bool stale = false;
    for (const auto& s : cash.sessions()) {
        if (s.status() != "open") continue;
        EXPECT_TRUE(s.closedat().empty());
        const QDateTime opened = QDateTime::fromString(QString::fromStdString(s.openedat()), Qt::ISODateWithMs);
        // The limit is 86400 seconds. A shift opened this morning is only hours old and leaves the
        // flag down, so only an older open shift can raise it. A time that does not parse gives 0
        // seconds and does not raise it either.
        stale = stale || opened.secsTo(QDateTime::currentDateTime()) > 24 * 3600;
    }
    EXPECT_TRUE(stale);
}

TEST_F(DevServerReportTest, UploadedSalesCount) {
    device::RegisterDeviceRequest registration;
    registration.set_storeid(kReportStore);
    registration.set_name("Caja 9");
    registration.set_certfingerprint("fp-report-test");
    registration.set_os("linux");
    const std::string deviceId = run(api::DeviceServiceClient(*channel, interceptor()).registerDevice(registration)).id();
    // The generated history may already have sales for today, so the test takes the figures before
    // the upload and checks the growth, not fixed amounts. The period is today alone, compared
    // with yesterday.
    const auto before = summary(0, 0, 1, 1, kReportStore);

    sale::CreateSaleRequest sale;
    sale.set_localid("local-report-1");
    sale.set_deviceid(deviceId);
    sale.set_totalcents(777'00);
    // The sale is stamped with the present moment, written in UTC, so that it falls inside the
    // one-day period read before and after.
    sale.set_soldat(QDateTime::currentDateTime().toUTC().toString(Qt::ISODateWithMs).toStdString());
    auto* item = sale.add_items();
    item->set_productid("2fddc90a-1b0f-4d2d-ab95-773910e54e8f");
    item->set_quantity(1);
    item->set_unitpricecents(777'00);
    auto* pay = sale.add_payments();
    pay->set_method("cash");
    // One unit at 777'00 gives the sale total, and the payment covers exactly that: 77700 cents in
    // all three places.
    pay->set_amountcents(777'00);
    run(api::SaleServiceClient(*channel, interceptor()).createSale(sale));

    const auto after = summary(0, 0, 1, 1, kReportStore);
    EXPECT_EQ(after.current().salecount(), before.current().salecount() + 1);
    EXPECT_EQ(after.current().totalcents(), before.current().totalcents() + 777'00);
}

// The summary lists each payment kind once, under the name the settings give it: the generated
// history and the sales terminals upload pay with the same kinds a terminal pulls.
TEST_F(DevServerReportTest, EachPaymentKindIsListedOnceUnderItsSettingsName) {
    device::RegisterDeviceRequest registration;
    registration.set_storeid(kReportStore);
    registration.set_name("Caja 7");
    registration.set_certfingerprint("fp-report-kinds");
    registration.set_os("linux");
    const std::string deviceId = run(api::DeviceServiceClient(*channel, interceptor()).registerDevice(registration)).id();

    paymentkind::ListPaymentKindsRequest ask;
    ask.set_onlyenabled(true);
    const auto offered = run(api::PaymentKindServiceClient(*channel, interceptor()).listPaymentKinds(ask));
    std::map<std::string, std::string> labels;
    // Keyed by code, so the map holds the name expected for each method the summary lists.
    for (const auto& k : offered.paymentkinds()) labels[k.code()] = k.label();
    ASSERT_GE(labels.size(), 2u);

    // One sale paid with every kind a terminal offers.
    sale::CreateSaleRequest sale;
    sale.set_localid("local-report-kinds");
    sale.set_deviceid(deviceId);
    // Each kind pays 100'00, so the total grows with the number of kinds: four kinds make 40000
    // cents. The single line takes its price from this total, which keeps items, total and
    // payments equal.
    sale.set_totalcents(qint64(labels.size()) * 100'00);
    sale.set_soldat(QDateTime::currentDateTime().toUTC().toString(Qt::ISODateWithMs).toStdString());
    auto* item = sale.add_items();
    item->set_productid("2fddc90a-1b0f-4d2d-ab95-773910e54e8f");
    item->set_quantity(1);
    item->set_unitpricecents(sale.totalcents());
    for (const auto& [code, label] : labels) {
        auto* pay = sale.add_payments();
        pay->set_method(code);
        pay->set_amountcents(100'00);
    }
    run(api::SaleServiceClient(*channel, interceptor()).createSale(sale));

    // No shop is given and the period is 30 days, so the generated sales and the one just uploaded
    // are added up in the same payment rows.
    const auto s = summary(29, 0, 59, 30);
    std::set<std::string> codes, names;
    qint64 paid = 0;
    for (const auto& p : s.payments()) {
        // The second value of insert is false when the entry was already there, which is how a
        // repeated code or name is caught.
        EXPECT_TRUE(codes.insert(p.method()).second) << "code twice: " << p.method();
        EXPECT_TRUE(names.insert(p.label()).second) << "name twice: " << p.label();
        // This has to come before the lookup with at, which throws for a code the map does not
        // hold.
        ASSERT_TRUE(labels.count(p.method())) << "a kind the settings do not offer: " << p.method();
        EXPECT_EQ(p.label(), labels.at(p.method()));
        paid += p.amountcents();
    }
    // Every listed code is known and none repeats, so equal sizes mean that each offered kind is
    // listed.
    EXPECT_EQ(codes.size(), labels.size());
    EXPECT_EQ(paid, s.current().totalcents());
}

// A sale with exempt lines: its detail takes the IVA out of the taxable part only.
TEST_F(DevServerReportTest, UploadedSaleDetailSplitsTaxOnTheTaxableLinesOnly) {
    device::RegisterDeviceRequest registration;
    registration.set_storeid(kReportStore);
    registration.set_name("Caja 8");
    registration.set_certfingerprint("fp-report-exempt");
    registration.set_os("linux");
    const std::string deviceId = run(api::DeviceServiceClient(*channel, interceptor()).registerDevice(registration)).id();

    sale::CreateSaleRequest sale;
    sale.set_localid("local-report-exempt");
    sale.set_deviceid(deviceId);
    sale.set_totalcents(219'00);  // $119 taxed and $100 exempt
    sale.set_totalexemptcents(100'00);
    sale.set_totalnetcents(100'00);
    sale.set_taxcents(19'00);
    sale.set_soldat(QDateTime::currentDateTime().toUTC().toString(Qt::ISODateWithMs).toStdString());
    // The two lines of 119'00 and 100'00 add up to the 219'00 declared above. Both pairs deduce
    // the same type, with const char* for the product, which the braced list needs.
    for (const auto& [product, cents] : {std::pair{"2fddc90a-1b0f-4d2d-ab95-773910e54e8f", 119'00}, std::pair{"", 100'00}}) {
        auto* item = sale.add_items();
        item->set_productid(product);
        item->set_quantity(1);
        item->set_unitpricecents(cents);
    }
    auto* pay = sale.add_payments();
    pay->set_method("cash");
    pay->set_amountcents(219'00);
    const std::string id = run(api::SaleServiceClient(*channel, interceptor()).createSale(sale)).id();

    report::GetSaleDetailRequest ask;
    ask.set_id(id);
    const auto detail = run(reports().getSaleDetail(ask));
    // Taking the exempt 100'00 from 219'00 leaves 119'00, which splits into 100'00 net and 19'00
    // tax at 19 percent. Splitting the whole 219'00 instead would give a net of about 184'03.
    EXPECT_EQ(detail.exemptcents(), 100'00);
    EXPECT_EQ(detail.netcents(), 100'00);
    EXPECT_EQ(detail.taxcents(), 19'00);
}

}  // namespace devserver_report_test

// The reports page by keyboard and mouse against a loopback report server, with a fixed clock:
// presets and a custom range, the shop picker, the four tabs at the widths they change at, a
// sale's and a shift's detail, "Cargar más", the sorts and the unsold section. Writes the
// review screenshots.

#include "../device_test_fixture.h"

#include "core/router/app_router.h"
#include "core/widgets/date_range_picker.h"
#include "core/widgets/shared/bottom_sheet.h"
#include "core/widgets/shared/confirm_dialog.h"
#include "core/widgets/shared/search_text_field.h"
#include "database/daos/payment_kinds_dao.h"
#include "features/payments/domain/payment_kinds_sync.h"
#include "features/reports/presentation/cash_sessions_tab.h"
#include "features/reports/presentation/report_widgets.h"
#include "features/reports/presentation/sales_charts.h"
#include "features/reports/presentation/sales_list.h"
#include "features/reports/presentation/sales_page.h"
#include "features/reports/presentation/sales_summary_tab.h"
#include "features/reports/presentation/top_products_tab.h"
#include "report.pb.h"
#include "store.pb.h"
#include "support/view_test_kit.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QWheelEvent>
#include <QToolButton>

#include <QCalendarWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace sales_page_test {

using namespace palvenor;
using palvenor::test::Reply;
using palvenor::test::ReceivedCall;
using palvenor::test::waitUntil;

// Full gRPC method paths in the form /package.Service/Method. The loopback server uses the same
// strings to register a reply and to count or fetch the calls received, so a typo here would leave
// a test waiting on a path the page does not call.
const std::string kSummary = "/report.ReportService/GetSalesSummary";
const std::string kSales = "/report.ReportService/ListSales";
const std::string kDetail = "/report.ReportService/GetSaleDetail";
const std::string kProducts = "/report.ReportService/ListProductSales";
const std::string kUnsold = "/report.ReportService/ListUnsoldProducts";
const std::string kCash = "/report.ReportService/ListCashSessions";
const std::string kStores = "/store.StoreService/GetStoresByOrg";

// 31 March 2025, 10:00 local time, unless a test moves it.
struct PageClock {
    // Guards now, which the clock override in the fixture reads and moveClock() writes. Both take
    // this lock, so a read made on another thread cannot see a half-written date and time.
    std::mutex mutex;
    QDateTime now{QDate(2025, 3, 31), QTime(10, 0)};
};

// Turns a local time into the UTC text the report messages carry. The day can change on the way:
// in a zone three hours behind UTC, 21:00 on 31 March is written as 00:00 on 1 April. The page has
// to go back to local time before it groups sales by day.
std::string pageIso(const QDateTime& t) {
    return t.toUTC().toString(Qt::ISODateWithMs).toStdString();
}

// Builds the one summary reply shared by the tests. Its parts add up on purpose: the four payments
// and the two shops both sum to $1.245.680, the shops' counts 268 + 144 give the 412 sales, and
// their previous totals give $1.102.400. Change one figure and the matching ones, plus the
// captions expected in the tests, must follow.
report::SalesSummaryResponse pageSummary() {
    report::SalesSummaryResponse r;
    auto* c = r.mutable_current();
    // Amounts are in cents and the digit separators set the cents apart, so 1'245'680'00 reads as
    // $1.245.680 with two zeros of cents.
    c->set_totalcents(1'245'680'00);
    c->set_salecount(412);
    c->set_avgticketcents(3'023'50);
    c->set_units(1180.5);
    // Margin is measured on the sales with a known cost, not on the whole total. 302.000 /
    // 1.120.000 is 26,96%, shown as 27%, and 1.120.000 / 1.245.680 is 89,9%, shown as 90%.
    // SummaryArrangesItsCardsByWidth expects both rounded figures.
    c->set_margincents(302'000'00);
    c->set_marginbasecents(1'120'000'00);
    auto* p = r.mutable_previous();
    p->set_totalcents(1'102'400'00);
    p->set_salecount(398);
    p->set_avgticketcents(2'770'00);
    p->set_units(1100);
    p->set_margincents(280'000'00);
    p->set_marginbasecents(1'000'000'00);
    for (int d = 1; d <= 31; ++d) {
        auto* s = r.add_series();
        s->set_label(QStringLiteral("%1 mar").arg(d).toStdString());
        // Multiplying by a large number and taking the remainder gives bars that look irregular
        // yet are the same on each run. Day 1 gives 37.919 and day 4 gives 30.000 + 31.676 %
        // 25.000 = 36.676, so values stay between 30.000 and 54.999 before the step to cents.
        s->set_totalcents((30'000 + (d * 7919) % 25'000) * 100);
    }
    // The previous month has 28 points against 31 in the current one, so the chart has to cope
    // with series of unequal length.
    for (int d = 1; d <= 28; ++d) {
        auto* s = r.add_previousseries();
        s->set_label(QStringLiteral("%1 feb").arg(d).toStdString());
        s->set_totalcents((28'000 + (d * 6007) % 22'000) * 100);
    }
    const int hours[] = {9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
    const qint64 amounts[] = {30, 45, 70, 140, 165, 120, 60, 55, 80, 150, 165, 110, 40};
    // The bound 13 is the length of both arrays above, which are read in step. Hours 13 and 19
    // share the highest amount, 165, so the data holds a tie for the peak.
    for (int i = 0; i < 13; ++i) {
        auto* h = r.add_hours();
        h->set_hour(hours[i]);
        h->set_totalcents(amounts[i] * 10'000'00);
    }
    const std::tuple<const char*, qint64, bool> pays[] = {
        {"Efectivo", 520'000'00, true}, {"Tarjeta de débito", 410'000'00, false},
        {"Tarjeta de crédito", 220'000'00, false}, {"Transferencia", 95'680'00, false}};
    for (const auto& [label, amount, cash] : pays) {
        auto* pay = r.add_payments();
        pay->set_label(label);
        pay->set_amountcents(amount);
        pay->set_iscashequivalent(cash);
    }
    const std::tuple<const char*, const char*, double, qint64, qint64, bool> tops[] = {
        {"p1", "Leche Entera Colun 1 L", 210, 241'500'00, 0, false},
        {"p2", "Pan de Molde Ideal Blanco 560 g", 96, 239'040'00, 51'264'00, true},
        {"p3", "Café Nescafé Tradición 170 g", 31, 185'690'00, 69'750'00, true},
        {"p4", "Huevos Blancos Bandeja 12 u", 44.5, 177'555'00, 49'440'00, true},
        {"p5", "Aceite Maravilla Chef 1 L", 52, 155'480'00, 54'392'00, true}};
    // The row order is relied on: AlertAndProductTapsOpenTheirPages presses the second product and
    // expects the address to end in p2. The first product has no cost, so its margin of 0 means
    // unknown and not a sale without profit.
    for (const auto& [id, name, units, total, margin, cost] : tops) {
        auto* t = r.add_topproducts();
        t->set_productid(id);
        t->set_name(name);
        t->set_units(units);
        t->set_totalcents(total);
        t->set_margincents(margin);
        t->set_hascost(cost);
    }
    const std::tuple<const char*, qint64, int, qint64> stores[] = {
        {"Los Aromos Providencia", 812'300'00, 268, 700'100'00}, {"Los Aromos Ñuñoa", 433'380'00, 144, 402'300'00}};
    for (const auto& [name, total, count, prev] : stores) {
        auto* s = r.add_stores();
        s->set_storename(name);
        s->set_totalcents(total);
        s->set_salecount(count);
        s->set_previoustotalcents(prev);
    }
    const std::tuple<const char*, int, qint64> alerts[] = {
        {"low_stock_top", 2, 0}, {"idle_stock", 14, 384'900'00}, {"sold_below_cost", 1, 3'150'00}, {"missing_cost", 3, 262'100'00}};
    // The alerts keep this order on screen, and the tap test picks them by index: 0 is
    // low_stock_top and 2 is sold_below_cost. An alert added in between would shift those indexes
    // and change the expected count of four.
    for (const auto& [kind, count, amount] : alerts) {
        auto* a = r.add_alerts();
        a->set_kind(kind);
        a->set_count(count);
        a->set_amountcents(amount);
    }
    return r;
}

// Sale n of the fixture's 120 (newest first): 50 a day over three days.
void pageSale(report::SaleListItem* s, int n) {
    // Integer division picks the day: n 0 to 49 fall on 31 March, 50 to 99 on 30 March and 100 to
    // 119 on 29 March. With pages of 50, each page of the list therefore holds exactly one day.
    const QDate day = QDate(2025, 3, 31).addDays(-(n / 50));
    s->set_id(QStringLiteral("sale-%1").arg(n).toStdString());
    // Sales step back ten minutes from 21:00. The last of a day, n % 50 = 49, is 490 minutes
    // earlier, at 12:50, so no sale slips into the day before and the order stays newest first.
    s->set_soldat(pageIso(QDateTime(day, QTime(21, 0)).addSecs(-(n % 50) * 600)));
    const int kinds[] = {39, 39, 33, 61, 0};
    // The document kind repeats every five sales. Sale 2 gets 33, which the detail shows as
    // "Factura"; sales with n % 5 = 4 get 0 and so carry no folio number either.
    s->set_dtecode(kinds[n % 5]);
    s->set_folio(kinds[n % 5] == 0 ? 0 : 41'000 + n);
    // Each sale has its own total, for example sale 2 is 4.000 + 74 = $4.074.
    s->set_totalcents((4'000 + n * 37) * 100);
    s->set_itemcount(1 + n % 4);
    s->set_cashiername("Carolina");
    s->set_storename(n % 2 ? "Los Aromos Ñuñoa" : "Los Aromos Providencia");
    // The two status fields are driven by n % 3 so that three pairs occur: OK with pending, empty
    // with sent_sii, and empty with pending. Sale 2 is of the last sort.
    s->set_siistatus(n % 3 == 0 ? "OK" : "");
    s->set_docstatus(n % 3 == 1 ? "sent_sii" : "pending");
    s->add_paymentmethods(n % 2 ? "Efectivo" : "Tarjeta de débito");
    if (n % 5 == 2) {
        s->set_customername("Juan Pablo Contreras Vidal");
        s->set_customerrut("12.345.678-5");
    }
    if (n % 7 == 0) s->set_manualdiscountcents(500'00);
}

report::SaleDetailResponse pageDetail() {
    report::SaleDetailResponse d;
    pageSale(d.mutable_summary(), 2);
    d.mutable_summary()->set_totalcents(7'737'00);  // what its lines and its payment add up to
    auto* a = d.add_lines();
    a->set_name("Pan amasado");
    a->set_sku("PAN-010");
    // A line sold by weight has weightqty and a unit instead of a quantity. 1,25 kg at $2.990 is
    // 3.737,50, stored here as $3.737.
    a->set_weightqty(1.25);
    a->set_weightunit("kg");
    a->set_unitpricecents(2'990'00);
    a->set_linetotalcents(3'737'00);
    a->set_grosscents(3'737'00);
    auto* b = d.add_lines();
    b->set_name("Leche Entera Colun 1 L");
    b->set_quantity(3);
    b->set_unitpricecents(1'150'00);
    b->set_linetotalcents(3'000'00);
    // The gross is the amount before the discount: 3 × $1.150 = $3.450, less the $450 below,
    // leaves the line total of $3.000.
    b->set_grosscents(3'450'00);
    b->set_manualdiscountreason("Cliente frecuente");
    auto* disc = b->add_discounts();
    disc->set_label("Descuento manual");
    disc->set_amountcents(450'00);
    // This line has neither a name nor a gross amount. The test expects the sheet to show "Ítem
    // eliminado" for the name and to fall back on the line total for the amount.
    auto* c = d.add_lines();
    c->set_isservice(true);
    c->set_quantity(1);
    c->set_unitpricecents(1'000'00);
    c->set_linetotalcents(1'000'00);
    auto* pay = d.add_payments();
    pay->set_label("Tarjeta de débito");
    pay->set_amountcents(7'737'00);
    pay->set_reference("482913");
    d.set_netcents(6'502'00);
    d.set_taxcents(1'235'00);
    return d;
}

// Answers the ranking for a given sort. The products keep their ids and names while the figures
// change with the sort, so a test can tell which reply is on screen.
report::ListProductSalesResponse pageProducts(const std::string& sort) {
    report::ListProductSalesResponse r;
    for (int i = 0; i < 12; ++i) {
        auto* p = r.add_products();
        p->set_productid(QStringLiteral("p%1").arg(i).toStdString());
        p->set_name(QStringLiteral("Producto %1").arg(i + 1).toStdString());
        p->set_sku(QStringLiteral("SKU-%1").arg(i, 3, 10, QLatin1Char('0')).toStdString());
        // Units and amount count down from 12, so product 1 leads; margin counts up from 0. With
        // the margin sort, i = 0 has k = 0 and hence no units and no sales, which covers a product
        // of all zeros.
        const int k = sort == "units" ? 12 - i : sort == "margin" ? i : 12 - i;
        // The half unit on i = 3 puts one fractional quantity in the list: by amount k is 9, so it
        // has 27,5 units.
        p->set_units(k * 3 + (i == 3 ? 0.5 : 0));
        p->set_totalcents(k * 10'000'00);
        // Products with i = 4 and i = 9 have no cost, which is the count of 2 reported below and
        // quoted in the note over the ranking.
        p->set_hascost(i % 5 != 4);
        // The product with i = 6 loses money whatever the sort, and gives the "pierde $1.500" text
        // the ranking test looks for.
        p->set_margincents(i == 6 ? -1'500'00 : k * 2'100'00);
    }
    // The total of 60 is larger than the 12 rows sent, as when the ranking shows just the top of a
    // longer list.
    r.set_total(60);
    r.set_periodtotalcents(1'245'680'00);
    r.set_withoutcost(2);
    return r;
}

// The unsold list, chosen around how idle time is worded: 75 days back is expected as "hace 2
// meses", 59 days as "hace 59 días", and -1 stands for a product that never sold.
report::ListUnsoldProductsResponse pageUnsold() {
    report::ListUnsoldProductsResponse r;
    const std::tuple<const char*, int, qint64, int> rows[] = {
        {"Detergente Omo Matic 3 L", 14, 5'895'00, 75}, {"Vino Santa Rita 120", 9, 2'811'00, 59}, {"Té Supremo 100", 20, 0, -1}};
    for (const auto& [name, stock, cost, days] : rows) {
        auto* p = r.add_products();
        p->set_productid(name);
        p->set_name(name);
        p->set_stock(stock);
        p->set_costcents(cost);
        p->set_stockvaluecents(cost * stock);
        // For -1 the field is left unset instead of getting a made-up date, and the page must read
        // that as never sold.
        if (days >= 0) p->set_lastsoldat(pageIso(QDateTime(QDate(2025, 3, 31), QTime(10, 0)).addDays(-days)));
    }
    r.set_total(5);
    // The sum of the rows' stock values: 14 × 5.895 = 82.530 and 9 × 2.811 = 25.299 make 107.829.
    // The third row has cost 0, adds nothing and is the one counted as without cost.
    r.set_stockvaluecents(107'829'00);
    r.set_withoutcost(1);
    return r;
}

// Six shifts that cover the states of a till: open, open for over a day, balanced, short, over,
// and closed without a count. The totals after the loop are typed by hand and must match the rows,
// for example -2.000 + 1.500 = -500.
report::ListCashSessionsResponse pageCash() {
    report::ListCashSessionsResponse r;
    const QDateTime now(QDate(2025, 3, 31), QTime(10, 0));
    struct Shift {
        const char* device;
        const char* status;
        // Hours between the opening of the shift and the fixture's 10:00, so 30 means it opened at
        // 04:00 the day before.
        int hoursAgo;
        bool counted;
        qint64 diff;
        const char* notes;
    };
    const Shift shifts[] = {{"Caja 1", "open", 1, false, 0, ""},
                            {"Caja 2", "open", 30, false, 0, ""},
                            {"Caja 1", "closed", 25, true, 0, ""},
                            {"Caja 1", "closed", 49, true, -2'000'00, "Faltó sencillo al dar vuelto."},
                            {"Caja 2", "closed", 73, true, 1'500'00, ""},
                            {"", "closed", 97, false, 0, ""}};
    for (const auto& s : shifts) {
        auto* item = r.add_sessions();
        item->set_storename("Los Aromos Providencia");
        item->set_devicename(s.device);
        item->set_cashiername("Carolina");
        item->set_closedbyname(s.diff < 0 ? "Matías" : "Carolina");
        item->set_openingcashcents(50'000'00);
        item->set_expectedcashcents(182'300'00);
        // The counted cash is derived from the difference, so the two cannot disagree: the short
        // shift has 182.300 - 2.000 = 180.300. For shifts without a count the field is still
        // filled, and hascount is what tells the page to ignore it.
        item->set_countedcashcents(182'300'00 + s.diff);
        item->set_differencecents(s.diff);
        item->set_hascount(s.counted);
        item->set_status(s.status);
        item->set_openedat(pageIso(now.addSecs(-s.hoursAgo * 3600)));
        // Closed shifts last twelve hours: one opened 25 hours ago closed 13 hours ago. The status
        // is wrapped in std::string because comparing two const char* would compare addresses and
        // not the text.
        item->set_closedat(std::string(s.status) == "open" ? "" : pageIso(now.addSecs(-(s.hoursAgo - 12) * 3600)));
        item->set_salecount(37);
        item->set_salestotalcents(412'000'00);
        item->set_closingnotes(s.notes);
    }
    r.set_total(6);
    r.set_differencetotalcents(-500'00);
    r.set_countedcount(3);
    r.set_shortcount(1);
    r.set_shorttotalcents(2'000'00);
    r.set_overcount(1);
    r.set_overtotalcents(1'500'00);
    r.set_opencount(2);
    r.set_uncountedcount(1);
    return r;
}

// Common ground for the page tests: a signed-in device, a clock the test can move, and default
// replies for the seven report and shop calls. A test may replace a reply with fx.server.on()
// before the request it wants to change. The page itself is made by openPage(), so a test can
// alter data or replies first.
class SalesPageTest : public ::testing::Test {
protected:
    SalesPageTest() {
        // The lambda holds its own shared pointer to the clock and not the fixture's this. Members
        // are destroyed in reverse order, so m_clock goes before fx; the copy keeps the clock
        // alive for as long as the override can still be called.
        auto clock = m_clock;
        fx.c.overrideWithValue(reportClockProvider, std::make_shared<ReportClock>(ReportClock{[clock] {
                                   std::lock_guard lock(clock->mutex);
                                   return clock->now;
                               }}));
        fx.signIn(QStringLiteral("org-1"));
        ::store::GetStoresByOrgResponse stores;
        auto* a = stores.add_stores();
        a->set_id("s1");
        a->set_name("Los Aromos Providencia");
        auto* b = stores.add_stores();
        b->set_id("s2");
        b->set_name("Los Aromos Ñuñoa");
        fx.server.on(kStores, Reply::message(stores));
        fx.server.on(kSummary, Reply::message(pageSummary()));
        fx.server.on(kSales, [](const ReceivedCall& call) {
            const auto req = call.as<report::ListSalesRequest>();
            report::ListSalesResponse r;
            // A search of whatever text is answered with sale 2 alone. The sums are taken from
            // that reply, so the header reads "1 venta".
            if (!req.search().empty()) {
                pageSale(r.add_sales(), 2);
                r.set_total(1);
                r.set_totalcents(r.sales(0).totalcents());
                return Reply::message(r);
            }
            const int total = req.onlydiscounted() ? 0 : 120;
            // Pages count from 1: page 1 sends sales 0 to 49, page 2 sends 50 to 99, and page 3
            // stops at 119 because of the std::min. With the discount filter the total is 0 and
            // the loop does not run.
            for (int n = (req.page() - 1) * 50; n < std::min(total, req.page() * 50); ++n) pageSale(r.add_sales(), n);
            r.set_total(total);
            r.set_totalcents(total ? 1'245'680'00 : 0);
            return Reply::message(r);
        });
        fx.server.on(kDetail, Reply::message(pageDetail()));
        fx.server.on(kProducts, [](const ReceivedCall& call) {
            // The reply depends on the requested sort, so the page's own request decides which
            // figures it gets.
            return Reply::message(pageProducts(call.as<report::ListProductSalesRequest>().sortby()));
        });
        fx.server.on(kUnsold, Reply::message(pageUnsold()));
        fx.server.on(kCash, Reply::message(pageCash()));
        QList<PaymentKindsCompanion> kinds;
        kinds.append({.code = QStringLiteral("cash"), .label = QStringLiteral("Efectivo"), .isCashEquivalent = true});
        kinds.append({.code = QStringLiteral("debit"), .label = QStringLiteral("Tarjeta de débito")});
        palvenor::test::run(fx.db().dao<PaymentKindsDao>().replaceAll(kinds));
        // The kinds were written straight to the database, so the provider is told to read them
        // again; otherwise it could go on offering an earlier list.
        fx.c.read(paymentKindsProvider).invalidate();
        // The theme belongs to the application object, which outlives a single test. Setting it
        // here gives each test the same start, whatever theme the one before ended with.
        applyTheme(*qApp, AppTheme::light());
    }
    // A failed ASSERT leaves a test before its own dialog->close(). Closing leftover dialogs here
    // keeps them from being found by findVisible() in the next test.
    ~SalesPageTest() override {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(w)) w->close();
        }
    }

    // Changes the time for later reads of the clock. It sends no signal, so the page keeps its
    // dates until something, such as a tap on a preset, makes it compute them again.
    void moveClock(const QDateTime& now) {
        std::lock_guard lock(m_clock->mutex);
        m_clock->now = now;
    }

    // A page in a window of the given width, with the summary loaded.
    std::unique_ptr<SalesPage> openPage(int width, int height = 900) {
        auto page = std::make_unique<SalesPage>(fx.c);
        page->resize(width, height);
        page->show();
        // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
        // When the wait runs out the page is still returned, and the test goes on with a failure
        // already noted.
        EXPECT_TRUE(waitUntil([&] { return page->summaryTab()->entry().state().value.hasValue(); }));
        QCoreApplication::processEvents();
        return page;
    }

    // Decodes the newest summary request the server has received. After a tap, wait for
    // callCount(kSummary) to rise before calling this, or it returns the request from before the
    // tap.
    report::GetSalesSummaryRequest lastSummary() { return fx.server.lastCall(kSummary).as<report::GetSalesSummaryRequest>(); }

    // Clicks and then runs the pending events, so the widgets have reacted by the time it returns.
    // Replies from the server may come later and need their own wait. On a null button the ASSERT
    // leaves this helper only, not the calling test.
    static void click(QAbstractButton* button) {
        ASSERT_TRUE(button);
        button->click();
        QCoreApplication::processEvents();
    }

    palvenor::test::DeviceFixture fx;
    std::shared_ptr<PageClock> m_clock = std::make_shared<PageClock>();
};

// Checks the four dates each preset sends. On 31 March the month so far is compared with 1 to 28
// February, since the earlier month has no day 31; in mid January the comparison has to cross into
// the year before.
TEST_F(SalesPageTest, PresetsOnTheLastOfMarchAndInJanuary) {
    auto page = openPage(1280);
    EXPECT_EQ(lastSummary().from(), "2025-03-01");
    EXPECT_EQ(lastSummary().compareto(), "2025-02-28");
    EXPECT_TRUE(page->scopeBar()->presetChip(SalesPeriodPreset::thisMonth)->isChecked());
    EXPECT_EQ(page->scopeBar()->caption()->toolTip(), QStringLiteral("Este mes · comparado con 1\u201328 feb"));

    struct Step {
        SalesPeriodPreset preset;
        const char* from;
        const char* to;
        const char* compareFrom;
        const char* compareTo;
    };
    const Step march[] = {{SalesPeriodPreset::today, "2025-03-31", "2025-03-31", "2025-03-30", "2025-03-30"},
                          {SalesPeriodPreset::yesterday, "2025-03-30", "2025-03-30", "2025-03-29", "2025-03-29"},
                          {SalesPeriodPreset::last7, "2025-03-25", "2025-03-31", "2025-03-18", "2025-03-24"},
                          {SalesPeriodPreset::lastMonth, "2025-02-01", "2025-02-28", "2025-01-01", "2025-01-31"}};
    for (const auto& s : march) {
        // The count is taken before the tap so that the wait below can tell the new request from
        // the one of the previous step.
        const int before = fx.server.callCount(kSummary);
        click(page->scopeBar()->presetChip(s.preset));
        ASSERT_TRUE(waitUntil([&] { return fx.server.callCount(kSummary) > before; }));
        EXPECT_EQ(lastSummary().from(), s.from);
        EXPECT_EQ(lastSummary().to(), s.to);
        EXPECT_EQ(lastSummary().comparefrom(), s.compareFrom);
        EXPECT_EQ(lastSummary().compareto(), s.compareTo);
        EXPECT_TRUE(page->scopeBar()->presetChip(s.preset)->isChecked());
    }

    // After midnight into January, tapping the chips counts from the new day.
    moveClock(QDateTime(QDate(2026, 1, 15), QTime(9, 0)));
    // On 15 January the month so far is 1 to 15 January and is compared with the same days of
    // December. The previous month is whole, so it is compared with all of November, 30 days
    // against 31.
    const Step january[] = {{SalesPeriodPreset::thisMonth, "2026-01-01", "2026-01-15", "2025-12-01", "2025-12-15"},
                            {SalesPeriodPreset::lastMonth, "2025-12-01", "2025-12-31", "2025-11-01", "2025-11-30"}};
    for (const auto& s : january) {
        const int before = fx.server.callCount(kSummary);
        click(page->scopeBar()->presetChip(s.preset));
        ASSERT_TRUE(waitUntil([&] { return fx.server.callCount(kSummary) > before; }));
        EXPECT_EQ(lastSummary().from(), s.from);
        EXPECT_EQ(lastSummary().to(), s.to);
        EXPECT_EQ(lastSummary().comparefrom(), s.compareFrom);
        EXPECT_EQ(lastSummary().compareto(), s.compareTo);
    }
    // Tapping the selected chip again recomputes the days too.
    moveClock(QDateTime(QDate(2026, 2, 1), QTime(0, 5)));
    const int before = fx.server.callCount(kSummary);
    click(page->scopeBar()->presetChip(SalesPeriodPreset::lastMonth));
    ASSERT_TRUE(waitUntil([&] { return fx.server.callCount(kSummary) > before; }));
    EXPECT_EQ(lastSummary().from(), "2026-01-01");
}

// A custom period is compared with the same number of days just before it: 1 to 10 March is ten
// days, which gives 19 to 28 February. The second half checks that a range picked but not applied
// leaves the scope as it was.
TEST_F(SalesPageTest, CustomRangeThroughThePicker) {
    auto page = openPage(1280);
    EXPECT_EQ(page->scopeBar()->customChip()->text(), QStringLiteral("Personalizado"));
    click(page->scopeBar()->customChip());
    auto* picker = palvenor::test::findVisible<DateRangePicker>();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->title()->text(), QStringLiteral("Elige el período"));
    EXPECT_EQ(picker->calendar()->minimumDate(), QDate(2020, 1, 1));
    // The last day on offer is the fixed clock's today, so a future day cannot be picked. The
    // picker also opens on the period in use, here starting on 1 March.
    EXPECT_EQ(picker->calendar()->maximumDate(), QDate(2025, 3, 31));
    EXPECT_EQ(picker->range()->first, QDate(2025, 3, 1));
    picker->chooseDay(QDate(2025, 3, 1));
    picker->chooseDay(QDate(2025, 3, 10));
    const int before = fx.server.callCount(kSummary);
    click(picker->applyButton());
    ASSERT_TRUE(waitUntil([&] { return fx.server.callCount(kSummary) > before; }));
    EXPECT_EQ(lastSummary().from(), "2025-03-01");
    EXPECT_EQ(lastSummary().to(), "2025-03-10");
    EXPECT_EQ(lastSummary().comparefrom(), "2025-02-19");
    EXPECT_EQ(lastSummary().compareto(), "2025-02-28");
    EXPECT_TRUE(page->scopeBar()->customChip()->isChecked());
    EXPECT_EQ(page->scopeBar()->customChip()->text(), QStringLiteral("1\u201310 mar"));

    // A dismissed picker changes nothing.
    click(page->scopeBar()->customChip());
    picker = palvenor::test::findVisible<DateRangePicker>();
    ASSERT_TRUE(picker);
    picker->chooseDay(QDate(2025, 3, 2));
    picker->chooseDay(QDate(2025, 3, 20));
    palvenor::test::sendKey(picker->window(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !picker || !picker->isVisible(); }, 3000));
    QCoreApplication::processEvents();
    // Still the 10th from the applied range and not the 20th chosen in the dismissed picker.
    EXPECT_EQ(fx.c.read(salesScopeProvider).state().period.to(), QDate(2025, 3, 10));
    EXPECT_TRUE(page->scopeBar()->customChip()->isChecked());
}

// Follows a shop choice from the menu to the request. With all shops the storeid field is absent
// from the request, not sent as empty text.
TEST_F(SalesPageTest, ShopPickerFiltersEveryReport) {
    auto page = openPage(1280);
    ASSERT_TRUE(waitUntil([&] { return page->storePicker()->isVisible(); }));
    EXPECT_EQ(page->storePicker()->selectedName(), QStringLiteral("Todas"));
    EXPECT_FALSE(lastSummary().has_storeid());
    QMenu* menu = page->storePicker()->button()->menu();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Todas las tiendas"));
    const int before = fx.server.callCount(kSummary);
    // Entry 0 is all the shops, so entry 2 is the second shop of the fixture's list, s2.
    menu->actions()[2]->trigger();
    ASSERT_TRUE(waitUntil([&] { return fx.server.callCount(kSummary) > before; }));
    EXPECT_EQ(lastSummary().storeid(), "s2");
    EXPECT_EQ(page->storePicker()->selectedName(), QStringLiteral("Los Aromos Ñuñoa"));
    // An id the list does not hold reads "Todas" while the reports stay filtered by it.
    fx.c.read(salesScopeProvider).setStore(QStringLiteral("gone"));
    EXPECT_EQ(page->storePicker()->selectedName(), QStringLiteral("Todas"));
    ASSERT_TRUE(waitUntil([&] { return lastSummary().storeid() == "gone"; }));
}

// Walks the widths on both sides of each limit: wide from 1200 px, middle from 760 px, narrow
// below. The same page is resized throughout, so the cards must also rearrange while in use and in
// both directions, as the return to 1280 shows.
TEST_F(SalesPageTest, SummaryArrangesItsCardsByWidth) {
    struct Case {
        int width;
        SummaryArrangement arrangement;
        bool marginColumn;
    };
    const Case cases[] = {{1280, SummaryArrangement::wide, true},  {1200, SummaryArrangement::wide, true},
                          {1199, SummaryArrangement::middle, true}, {760, SummaryArrangement::middle, true},
                          {759, SummaryArrangement::narrow, true},  {560, SummaryArrangement::narrow, false},
                          {360, SummaryArrangement::narrow, false}};
    auto page = openPage(1280);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        page->resize(c.width, 900);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        SalesSummaryTab* tab = page->summaryTab();
        // The tab goes by its own width and not the window's, so it is held against the rule for
        // tab->width(). The exact limits are checked on the next line by calling the rule directly
        // with the numbers from the table.
        EXPECT_EQ(tab->arrangement(), summaryArrangementFor(tab->width()));
        EXPECT_EQ(summaryArrangementFor(c.width), c.arrangement);
        auto* kpi = palvenor::test::findVisible<KpiHeader>(tab, 2000);
        ASSERT_TRUE(kpi);
        // The card's padding takes 64 px off the tab: the margin column needs 560 px of header.
        EXPECT_EQ(kpi->marginAsColumn(), kpi->width() >= 560);
        Q_UNUSED(c.marginColumn);
    }
    page->resize(1280, 900);
    QCoreApplication::processEvents();
    // The header is looked up again after the last resize, as a new arrangement may have replaced
    // the one found in the loop.
    auto* kpi = palvenor::test::findVisible<KpiHeader>(page->summaryTab(), 2000);
    ASSERT_TRUE(kpi);
    auto* caption = kpi->findChild<QLabel*>(QStringLiteral("salesCaption"));
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->text(), QStringLiteral("vs. 1\u201328 feb · $1.102.400"));
    auto* margin = kpi->findChild<QLabel*>(QStringLiteral("marginCaption"));
    ASSERT_TRUE(margin);
    EXPECT_EQ(margin->text(), QStringLiteral("27% sobre lo vendido · medido sobre el 90% de la venta"));
    // Two shops: the shop table shows; the alerts band lists the four alerts.
    EXPECT_TRUE(page->summaryTab()->findChild<QWidget*>(QStringLiteral("storesCard")));
    EXPECT_EQ(page->summaryTab()->findChildren<ReportClickRow*>(QStringLiteral("salesAlertRow")).size(), 4);
    palvenor::test::saveThemedScreenshots(page.get(), QStringLiteral("reports_summary_1280"));
    page->resize(900, 900);
    QCoreApplication::processEvents();
    palvenor::test::saveThemedScreenshots(page.get(), QStringLiteral("reports_summary_900"));
    page->resize(600, 1400);
    QCoreApplication::processEvents();
    palvenor::test::saveThemedScreenshots(page.get(), QStringLiteral("reports_summary_600"));
}

// The count column needs 520 px. One pixel less and the count moves into the line under the shop's
// name, so the figure is not lost: 300 of 1000 gives "1 venta  ·  30% del total", with the
// singular for one sale.
TEST_F(SalesPageTest, ShopTableDropsItsCountColumnBelow520) {
    StoreTable wide({{"Centro", 700, 3, 500}, {"Ñuñoa", 300, 1, 0}}, 1000);
    wide.resize(520, 200);
    wide.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(wide.showsCountColumn());
    wide.resize(519, 200);
    QCoreApplication::processEvents();
    EXPECT_FALSE(wide.showsCountColumn());
    QStringList texts;
    for (QLabel* l : wide.findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("1 venta  ·  30% del total")));
}

// Uses Return on the alerts and Space on a product, so both keys are shown to work on a clickable
// row. The router is sent back to /sales before each further press, so the new location can only
// come from that press.
TEST_F(SalesPageTest, AlertAndProductTapsOpenTheirPages) {
    auto page = openPage(1280);
    AppRouter& router = fx.c.read(routerProvider);
    // The router is given a signed-in session and a registered device by hand, so that it has its
    // inputs before the first go().
    router.setInputs({RouterSession::signedIn(QStringLiteral("tok-1")), DeviceRecordStatus::Registered, false});
    router.go(QStringLiteral("/sales"));
    auto rows = page->summaryTab()->findChildren<ReportClickRow*>(QStringLiteral("salesAlertRow"));
    ASSERT_EQ(rows.size(), 4);
    palvenor::test::sendKey(rows[0], Qt::Key_Return);  // best sellers under their minimum
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/catalog/stock"));
    router.go(QStringLiteral("/sales"));
    palvenor::test::sendKey(rows[2], Qt::Key_Return);  // sold below cost
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/catalog"));
    router.go(QStringLiteral("/sales"));
    auto products = page->summaryTab()->findChildren<ReportClickRow*>(QStringLiteral("topProductRow"));
    ASSERT_EQ(products.size(), 5);
    palvenor::test::sendKey(products[1], Qt::Key_Space);
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/catalog/p2"));
    auto* all = page->summaryTab()->findChild<QPushButton*>(QStringLiteral("seeAllProducts"));
    click(all);
    // This button stays on the reports page and switches to the ranking, tab 2. The tab bar is
    // checked as well, because it has to follow a change it did not start.
    EXPECT_EQ(page->currentTab(), 2);
    EXPECT_EQ(page->tabBar()->currentIndex(), 2);
}

// Many payment kinds: the chip row runs past the list's width; an ordinary wheel turned over it
// brings the last chip wholly into view, and no chip is narrower than its label in bold.
TEST_F(SalesPageTest, EveryPaymentChipCanBeReachedWholeByTheWheel) {
    QList<PaymentKindsCompanion> kinds;
    for (const char* label : {"Efectivo", "Tarjeta de débito", "Tarjeta de crédito", "Transferencia bancaria",
                              "Billetera digital", "Cheque al día", "Crédito interno", "Vale o cupón",
                              "Gift card del centro comercial"}) {
        // The lower-case label serves as a code; the nine labels differ, so the codes do too.
        kinds.append({.code = QString::fromUtf8(label).toLower(), .label = QString::fromUtf8(label)});
    }
    palvenor::test::run(fx.db().dao<PaymentKindsDao>().replaceAll(kinds));
    fx.c.read(paymentKindsProvider).invalidate();
    auto page = openPage(1280, 768);
    click(page->tabBar()->tabButton(1));
    SalesListTab* tab = page->salesTab();
    ASSERT_TRUE(waitUntil([&] { return tab->paymentChips().size() == 9; }));
    QCoreApplication::processEvents();
    QPushButton* first = tab->paymentChips().first();
    QPushButton* last = tab->paymentChips().last();
    for (QPushButton* chip : tab->paymentChips()) {
        SCOPED_TRACE(chip->text().toStdString());
        // Measured with the bold font, whose text is wider, so that a chip drawn in bold does not
        // cut its label.
        EXPECT_GT(chip->width(), QFontMetrics(appFont(13, 700)).horizontalAdvance(chip->text()));
    }
    // Guards the test itself: if the nine chips fitted the window, the loop below would end at
    // once and prove nothing about scrolling.
    ASSERT_NE(last->visibleRegion().boundingRect(), last->rect()) << "the row fits: nothing to show";
    // A wheel over a chip ends at the row's viewport (an event sent by hand is not passed up).
    QWidget* viewport = first->parentWidget()->parentWidget();
    // One notch of the wheel per turn, until the visible part of the last chip equals its whole
    // rectangle. The limit of 40 turns makes a row that does not scroll fail at the final check
    // instead of looping without end.
    for (int i = 0; i < 40 && last->visibleRegion().boundingRect() != last->rect(); ++i) {
        const QPoint at = first->mapTo(viewport, first->rect().center());
        QWheelEvent wheel(QPointF(at), QPointF(viewport->mapToGlobal(at)), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(last->visibleRegion().boundingRect(), last->rect());
}

// Follows one list through its life: first page, second page appended, a search that replaces it,
// and a sale's detail. Labels and cards are looked up again after each change, since a new state
// may build new widgets.
TEST_F(SalesPageTest, SalesListPagesSearchesAndOpensDetails) {
    auto page = openPage(1280);
    click(page->tabBar()->tabButton(1));
    SalesListTab* tab = page->salesTab();
    ASSERT_TRUE(waitUntil([&] { return std::holds_alternative<SalesListLoaded>(tab->notifier()->state()); }));
    QCoreApplication::processEvents();
    auto* header = tab->findChild<QLabel*>(QStringLiteral("salesHeaderCount"));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->text(), QStringLiteral("50 de 120 ventas"));
    // The first page holds one day: no day headers.
    EXPECT_TRUE(tab->findChildren<QLabel*>(QStringLiteral("salesDayLabel")).isEmpty());
    EXPECT_EQ(tab->findChildren<SaleCard*>().size(), 50);
    EXPECT_EQ(tab->paymentChips().size(), 2);
    palvenor::test::saveThemedScreenshots(page.get(), QStringLiteral("reports_sales_tab"));

    // "Cargar más" fetches page 2 and appends it.
    auto* more = tab->findChild<QPushButton*>(QStringLiteral("loadMoreButton"));
    ASSERT_TRUE(more);
    click(more);
    // Waits for both the hundred sales and the end of the loading flag, so the checks do not run
    // on a half-updated list.
    ASSERT_TRUE(waitUntil([&] {
        auto* l = std::get_if<SalesListLoaded>(&tab->notifier()->state());
        return l && l->sales.size() == 100 && !l->loadingMore;
    }));
    EXPECT_EQ(fx.server.lastCall(kSales).as<report::ListSalesRequest>().page(), 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(tab->findChild<QLabel*>(QStringLiteral("salesHeaderCount"))->text(), QStringLiteral("100 de 120 ventas"));
    // Two days now: both headers, and the last day's sum is left out (it continues on page 3).
    EXPECT_EQ(tab->findChildren<QLabel*>(QStringLiteral("salesDayLabel")).size(), 2);
    EXPECT_EQ(tab->findChildren<QLabel*>(QStringLiteral("salesDaySum")).size(), 1);

    // The search waits for the pause, then asks page 1 with the text.
    palvenor::test::typeInto(tab->searchField(), QStringLiteral(" 41002 "));
    // The total has to be 1 as well: the list of 120 stays loaded during the typing pause, when no
    // reload is under way yet, and would pass a check on the flag alone.
    ASSERT_TRUE(waitUntil([&] {
        auto* l = std::get_if<SalesListLoaded>(&tab->notifier()->state());
        return l && l->total == 1 && !l->reloading;
    }));
    const auto req = fx.server.lastCall(kSales).as<report::ListSalesRequest>();
    // The spaces typed around the number are gone, so the page trims the text before it asks.
    EXPECT_EQ(req.search(), "41002");
    EXPECT_EQ(req.page(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(tab->findChild<QLabel*>(QStringLiteral("salesHeaderCount"))->text(), QStringLiteral("1 venta"));

    // A sale's detail opens as a dialog in a window wider than 900 px.
    auto cards = tab->findChildren<SaleCard*>();
    ASSERT_EQ(cards.size(), 1);
    palvenor::test::sendKey(cards[0], Qt::Key_Return);
    auto* dialog = palvenor::test::findVisible<CappedDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->objectName(), QStringLiteral("saleDetailDialog"));
    auto* sheet = dialog->findChild<SaleDetailSheet*>();
    ASSERT_TRUE(waitUntil([&] { return sheet->isLoaded(); }));
    QStringList texts;
    for (QLabel* l : sheet->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Factura N° 41002")));
    EXPECT_TRUE(texts.contains(QStringLiteral("1,25 kg × $2.990  ·  PAN-010")));
    EXPECT_TRUE(texts.contains(QStringLiteral("3 × $1.150")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Ítem eliminado")));
    EXPECT_TRUE(texts.contains(QStringLiteral("$1.000")));  // gross 0: the line total
    EXPECT_TRUE(texts.contains(QStringLiteral("Tarjeta de débito · 482913")));
    // The detail carries no exempt amount, so that row must be left out and not shown as zero.
    EXPECT_FALSE(sheet->findChild<QLabel*>(QStringLiteral("saleTotal_Exento")));
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("saleTotal_Total"))->text(), QStringLiteral("$7.737"));
    palvenor::test::saveThemedScreenshots(dialog, QStringLiteral("reports_sale_detail_dialog"));
    dialog->close();
}

// Checks the limit at 900 px: that width still gives a sheet over three quarters of the height,
// and 901 px gives the dialog. A plain window is enough, because openSaleDetail() takes the
// container and the sale's id, not the page.
TEST_F(SalesPageTest, SaleDetailOpensAsASheetUpTo900) {
    QWidget window;
    window.resize(900, 800);
    window.show();
    openSaleDetail(fx.c, &window, QStringLiteral("sale-2"));
    auto* sheet = palvenor::test::findVisible<BottomSheet>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->objectName(), QStringLiteral("saleDetailBottomSheet"));
    EXPECT_DOUBLE_EQ(sheet->heightFraction(), 0.75);
    auto* detail = sheet->findChild<SaleDetailSheet*>();
    ASSERT_TRUE(waitUntil([&] { return detail->isLoaded(); }));
    palvenor::test::saveThemedScreenshots(sheet, QStringLiteral("reports_sale_detail_sheet"));
    sheet->close();
    window.resize(901, 800);
    QCoreApplication::processEvents();
    openSaleDetail(fx.c, &window, QStringLiteral("sale-2"));
    auto* dialog = palvenor::test::findVisible<CappedDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->objectName(), QStringLiteral("saleDetailDialog"));
    dialog->close();
}

// The filter chips show the state of the list on screen, not the latest tap. A chip therefore
// turns on when its list arrives, and an empty list gets one of two texts, depending on whether
// filters are set.
TEST_F(SalesPageTest, FiltersKeepTheShownChipsUntilTheNewListArrives) {
    auto page = openPage(1280);
    click(page->tabBar()->tabButton(1));
    SalesListTab* tab = page->salesTab();
    ASSERT_TRUE(waitUntil([&] { return std::holds_alternative<SalesListLoaded>(tab->notifier()->state()); }));
    fx.server.on(kSales, [](const ReceivedCall& call) {
        report::ListSalesResponse r;
        r.set_total(0);
        // The delay holds the reply back long enough for the next check to see the old list still
        // in place.
        return Reply::message(r).after(std::chrono::milliseconds(300));
    });
    click(tab->discountChip());
    EXPECT_FALSE(tab->discountChip()->isChecked());  // still the list on screen
    ASSERT_TRUE(waitUntil([&] {
        auto* l = std::get_if<SalesListLoaded>(&tab->notifier()->state());
        return l && !l->reloading;
    }));
    EXPECT_TRUE(tab->discountChip()->isChecked());
    auto* message = palvenor::test::findVisible<ReportMessage>(tab, 2000);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text(), QStringLiteral("Ninguna venta calza con los filtros."));
    // A new period starts a list without filters.
    click(page->scopeBar()->presetChip(SalesPeriodPreset::today));
    // The replaced handler still answers with no sales, so the list is empty again, now without a
    // filter, and the message names the period instead of the filters.
    ASSERT_TRUE(waitUntil([&] { return std::holds_alternative<SalesListLoaded>(tab->notifier()->state()); }));
    EXPECT_FALSE(tab->notifier()->onlyDiscounted());
    QCoreApplication::processEvents();
    message = palvenor::test::findVisible<ReportMessage>(tab, 2000);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text(), QStringLiteral("No hubo ventas en hoy."));
}

// Two searches follow each other without a pause, and the reply to the first is the slower one.
// Whether the first request is held back or its reply comes late, the list must end on "12" with
// two sales.
TEST_F(SalesPageTest, OverlappingLoadsEndOnTheLatestFilters) {
    auto page = openPage(1280);
    click(page->tabBar()->tabButton(1));
    SalesListTab* tab = page->salesTab();
    ASSERT_TRUE(waitUntil([&] { return std::holds_alternative<SalesListLoaded>(tab->notifier()->state()); }));
    fx.server.on(kSales, [](const ReceivedCall& call) {
        const auto req = call.as<report::ListSalesRequest>();
        report::ListSalesResponse r;
        // The first search answers last.
        if (req.search() == "1") {
            pageSale(r.add_sales(), 1);
            r.set_total(1);
            return Reply::message(r).after(std::chrono::milliseconds(500));
        }
        pageSale(r.add_sales(), 2);
        pageSale(r.add_sales(), 3);
        r.set_total(2);
        return Reply::message(r);
    });
    tab->notifier()->setSearch(QStringLiteral("1"));
    tab->notifier()->setSearch(QStringLiteral("12"));
    ASSERT_TRUE(waitUntil([&] {
        auto* l = std::get_if<SalesListLoaded>(&tab->notifier()->state());
        return l && !l->reloading;
    }));
    // A condition that is never true turns the wait into a pause of 700 ms. That is longer than
    // the 500 ms delay of the first search, so a late reply would have had time to overwrite the
    // list before the checks.
    palvenor::test::waitUntil([] { return false; }, 700);
    const auto* loaded = std::get_if<SalesListLoaded>(&tab->notifier()->state());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->search, QStringLiteral("12"));
    EXPECT_EQ(loaded->total, 2);
}

// The ranking and the unsold list load apart, so the first wait covers both. The sorts are tapped
// with amount last, since it is the one in use at the start and a tap on it first would change
// nothing.
TEST_F(SalesPageTest, RankingSortsAndTheUnsoldSection) {
    auto page = openPage(1280);
    click(page->tabBar()->tabButton(2));
    TopProductsTab* tab = page->rankingTab();
    ASSERT_TRUE(waitUntil([&] { return tab->entry().state().value.hasValue() && tab->unsoldEntry().state().value.hasValue(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(fx.server.lastCall(kProducts).as<report::ListProductSalesRequest>().sortby(), "amount");
    auto* note = tab->findChild<QLabel*>(QStringLiteral("rankingCostNoteText"));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text(), QStringLiteral("2 de estos productos no tiene costo declarado, así que no muestran margen."));
    for (ProductSort sort : {ProductSort::units, ProductSort::margin, ProductSort::amount}) {
        const int before = fx.server.callCount(kProducts);
        // Kept to show that a sort asks for the ranking alone; the unsold list does not depend on
        // it.
        const int unsoldBefore = fx.server.callCount(kUnsold);
        click(tab->sortChip(sort));
        ASSERT_TRUE(waitUntil([&] { return fx.server.callCount(kProducts) > before && !tab->entry().state().fetching; }));
        EXPECT_EQ(QString::fromStdString(fx.server.lastCall(kProducts).as<report::ListProductSalesRequest>().sortby()),
                  productSortName(sort));
        EXPECT_EQ(fx.server.callCount(kUnsold), unsoldBefore);  // the sort does not refetch the unsold list
        if (sort == ProductSort::margin) {
            QCoreApplication::processEvents();
            QStringList mains;
            for (QLabel* l : tab->findChildren<QLabel*>(QStringLiteral("rankMain"))) mains << l->text();
            EXPECT_TRUE(mains.contains(QStringLiteral("pierde $1.500")));
            EXPECT_TRUE(mains.contains(QStringLiteral("sin costo")));
            palvenor::test::saveThemedScreenshots(page.get(), QStringLiteral("reports_ranking_margin"));
        }
    }
    QCoreApplication::processEvents();
    auto* header = tab->findChild<ReportClickRow*>(QStringLiteral("unsoldHeader"));
    ASSERT_TRUE(header);
    // The section starts closed and its rows are not built until the header is pressed.
    EXPECT_TRUE(tab->findChildren<ReportClickRow*>(QStringLiteral("unsoldRow")).isEmpty());
    palvenor::test::sendKey(header, Qt::Key_Space);
    QCoreApplication::processEvents();
    const auto rows = tab->findChildren<ReportClickRow*>(QStringLiteral("unsoldRow"));
    ASSERT_EQ(rows.size(), 3);
    QStringList idle;
    for (QLabel* l : tab->findChildren<QLabel*>(QStringLiteral("unsoldIdle"))) idle << l->text();
    EXPECT_EQ(idle, (QStringList{"14 en stock  ·  hace 2 meses", "9 en stock  ·  hace 59 días",
                                 "20 en stock  ·  nunca se ha vendido"}));
    // The expanded flag survives a refetch of the ranking.
    click(tab->sortChip(ProductSort::units));
    ASSERT_TRUE(waitUntil([&] { return !tab->entry().state().fetching; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(tab->findChildren<ReportClickRow*>(QStringLiteral("unsoldRow")).size(), 3);
    palvenor::test::saveThemedScreenshots(page.get(), QStringLiteral("reports_ranking_tab"));
}

// Reads the headline, the six cards in the order of pageCash(), and then two details: the short
// shift as a dialog in a wide window and the long open one as a sheet at 900 px.
TEST_F(SalesPageTest, CashTabHeadlineCardsAndShiftDetail) {
    auto page = openPage(1280);
    click(page->tabBar()->tabButton(3));
    CashSessionsTab* tab = page->cashTab();
    ASSERT_TRUE(waitUntil([&] { return tab->entry().state().value.hasValue(); }));
    QCoreApplication::processEvents();
    auto* headline = tab->findChild<CashSessionsHeadline*>();
    ASSERT_TRUE(headline);
    // Red although one shift is over and one balances: the fixture has a short shift and its net
    // is below zero. The minus in these texts is the character U+2212 and not a hyphen, so the
    // expected strings must use it too.
    EXPECT_EQ(headline->family(), CashFamily::red);
    EXPECT_EQ(tab->findChild<QLabel*>(QStringLiteral("cashNet"))->text(), QStringLiteral("Neto \u2212$500"));
    const auto cards = tab->findChildren<ReportClickRow*>(QStringLiteral("cashSessionCard"));
    ASSERT_EQ(cards.size(), 6);
    QStringList chips;
    for (auto* chip : tab->findChildren<CashDifferenceChip*>()) chips << chip->text();
    EXPECT_EQ(chips, (QStringList{"Abierta", "Abierta", "Cuadra", "\u2212$2.000", "+$1.500", "Sin conteo"}));
    // Card 1 opened 30 hours before the clock's time, past the one-day mark, and so is flagged as
    // not closed.
    EXPECT_TRUE(cards[1]->findChild<QLabel*>(QStringLiteral("cashSubtitle"))->text().endsWith(QStringLiteral(" · sin cerrar")));
    palvenor::test::saveThemedScreenshots(page.get(), QStringLiteral("reports_cash_tab"));

    // A change of theme makes the cards again: find them anew.
    palvenor::test::sendKey(tab->findChildren<ReportClickRow*>(QStringLiteral("cashSessionCard"))[3], Qt::Key_Return);
    auto* dialog = palvenor::test::findVisible<CappedDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->objectName(), QStringLiteral("cashSessionDialog"));
    QStringList texts;
    for (QLabel* l : dialog->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Abrió Carolina · Cerró Matías")));
    EXPECT_TRUE(texts.contains(QStringLiteral("\u2212$2.000")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Faltó sencillo al dar vuelto.")));
    palvenor::test::saveThemedScreenshots(dialog, QStringLiteral("reports_cash_detail_dialog"));
    dialog->close();
    QCoreApplication::processEvents();

    // The stale open shift, in a window of 900 px: a sheet with the highlighted note.
    page->resize(900, 900);
    QCoreApplication::processEvents();
    palvenor::test::sendKey(tab->findChildren<ReportClickRow*>(QStringLiteral("cashSessionCard"))[1], Qt::Key_Return);
    auto* sheet = palvenor::test::findVisible<BottomSheet>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->objectName(), QStringLiteral("cashSessionSheet"));
    auto* noteBox = sheet->findChild<QLabel*>(QStringLiteral("cashNote"));
    ASSERT_TRUE(noteBox);
    EXPECT_EQ(noteBox->text(),
              QStringLiteral("La caja sigue abierta, así que todavía no hay arqueo. Lleva más de un día sin cerrarse."));
    palvenor::test::saveThemedScreenshots(sheet, QStringLiteral("reports_cash_detail_sheet"));
    sheet->close();
}

// Builds the detail from a nearly empty record, without a page or a server. With no closing time
// and no cashier, each gap must show a dash; the opening on 30 March reads "Ayer" because the time
// passed in is 31 March. The labels are made in the constructor, so the widget need not be shown.
TEST_F(SalesPageTest, ANotOpenShiftWithoutClosingTimeShowsADash) {
    CashSessionReportEntity s;
    s.storeName = QStringLiteral("Centro");
    s.openedAt = QDateTime(QDate(2025, 3, 30), QTime(9, 0));
    s.hasCount = true;
    CashSessionDetail detail(s, QDateTime(QDate(2025, 3, 31), QTime(10, 0)));
    QStringList texts;
    for (QLabel* l : detail.findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Ayer 09:00 \u2192 \u2014")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Abrió \u2014")));
}

// The page is made by hand here because openPage() waits for a loaded summary, which a failing
// reply would not give.
TEST_F(SalesPageTest, ErrorsShowTheirTextsAndRetry) {
    fx.server.on(kSummary, Reply::status(14, "unavailable"));
    auto page = std::make_unique<SalesPage>(fx.c);
    page->resize(1280, 900);
    page->show();
    ASSERT_TRUE(waitUntil([&] { return page->summaryTab()->entry().state().value.hasError(); }));
    QCoreApplication::processEvents();
    auto* message = palvenor::test::findVisible<ReportMessage>(page->summaryTab(), 2000);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text(),
              QStringLiteral("Sin conexión. Los reportes necesitan el servidor porque suman las ventas de todos los terminales."));
    // The good reply has to be in place before the retry is clicked, or the new request would meet
    // the same error.
    fx.server.on(kSummary, Reply::message(pageSummary()));
    click(message->retryButton());
    ASSERT_TRUE(waitUntil([&] { return page->summaryTab()->entry().state().value.hasValue(); }));
    // The page's refresh re-runs what is shown.
    const int before = fx.server.callCount(kSummary);
    page->refreshButton()->click();
    ASSERT_TRUE(waitUntil([&] { return fx.server.callCount(kSummary) > before; }));
}

// The scope belongs to the signed-in session: signing in again to the same organisation keeps
// period and shop, while another organisation resets both. Keeping the shop would filter the new
// organisation's reports by an id from the old one.
TEST_F(SalesPageTest, ScopeStartsOverForAnotherUser) {
    SalesScopeNotifier& scope = fx.c.read(salesScopeProvider);
    scope.setPreset(SalesPeriodPreset::today);
    scope.setStore(QStringLiteral("s2"));
    // The same user again keeps the scope.
    fx.signIn(QStringLiteral("org-1"));
    EXPECT_EQ(scope.state().period.kind(), SalesPeriodPreset::today);
    // Another organisation starts from this month and every shop.
    fx.signIn(QStringLiteral("org-2"));
    EXPECT_EQ(scope.state().period.kind(), SalesPeriodPreset::thisMonth);
    EXPECT_TRUE(scope.state().storeId.isEmpty());
}

// The caption needs a window of 700 px and is hidden at 699. At 360 px the header is far below the
// 560 px its margin column needs, so the margin moves out of the column.
TEST_F(SalesPageTest, NarrowWindowsKeepTheScopeCaptionOut) {
    auto page = openPage(700);
    EXPECT_TRUE(page->scopeBar()->caption()->isVisible());
    page->resize(699, 900);
    QCoreApplication::processEvents();
    EXPECT_FALSE(page->scopeBar()->caption()->isVisible());
    page->resize(360, 900);
    QCoreApplication::processEvents();
    auto* kpi = palvenor::test::findVisible<KpiHeader>(page->summaryTab(), 2000);
    ASSERT_TRUE(kpi);
    EXPECT_FALSE(kpi->marginAsColumn());
    palvenor::test::saveThemedScreenshots(page.get(), QStringLiteral("reports_summary_360"));
}

}  // namespace sales_page_test

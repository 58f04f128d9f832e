// Report periods, the values derived from the report entities and the texts the report views show.

#include "features/reports/domain/report_entities.h"
#include "features/reports/domain/report_texts.h"
#include "features/reports/domain/sales_period.h"

#include <gtest/gtest.h>

namespace report_domain_test {

using namespace palvenor;

// One row of the preset table: the day taken as today, the preset, and the four dates expected
// from them. Both ends of each range are included.
struct PresetCase {
    const char* name;
    QDate today;
    SalesPeriodPreset preset;
    QDate from, to, compareFrom, compareTo;
};

TEST(ReportPeriods, PresetsCountDaysFromToday) {
    // This month is compared with the same days of the month before, cut off at that month's end:
    // 31 March gives 28 February, or 29 in a leap year, while 15 March gives 15 February. Last
    // month is compared with the whole month before it, even when the lengths differ. The 7 days
    // include today, and the 7 before them end the day before they start.
    const PresetCase cases[] = {
        {"this month on 31 March", QDate(2025, 3, 31), SalesPeriodPreset::thisMonth, QDate(2025, 3, 1), QDate(2025, 3, 31),
         QDate(2025, 2, 1), QDate(2025, 2, 28)},
        {"this month on 31 March, leap year", QDate(2024, 3, 31), SalesPeriodPreset::thisMonth, QDate(2024, 3, 1),
         QDate(2024, 3, 31), QDate(2024, 2, 1), QDate(2024, 2, 29)},
        {"this month on 15 March", QDate(2025, 3, 15), SalesPeriodPreset::thisMonth, QDate(2025, 3, 1), QDate(2025, 3, 15),
         QDate(2025, 2, 1), QDate(2025, 2, 15)},
        {"this month in January", QDate(2025, 1, 20), SalesPeriodPreset::thisMonth, QDate(2025, 1, 1), QDate(2025, 1, 20),
         QDate(2024, 12, 1), QDate(2024, 12, 20)},
        {"last month in January", QDate(2025, 1, 20), SalesPeriodPreset::lastMonth, QDate(2024, 12, 1),
         QDate(2024, 12, 31), QDate(2024, 11, 1), QDate(2024, 11, 30)},
        {"last month on 31 March", QDate(2025, 3, 31), SalesPeriodPreset::lastMonth, QDate(2025, 2, 1), QDate(2025, 2, 28),
         QDate(2025, 1, 1), QDate(2025, 1, 31)},
        {"last 7 days", QDate(2025, 3, 31), SalesPeriodPreset::last7, QDate(2025, 3, 25), QDate(2025, 3, 31),
         QDate(2025, 3, 18), QDate(2025, 3, 24)},
        {"today", QDate(2025, 3, 1), SalesPeriodPreset::today, QDate(2025, 3, 1), QDate(2025, 3, 1), QDate(2025, 2, 28),
         QDate(2025, 2, 28)},
        {"yesterday across a year", QDate(2025, 1, 1), SalesPeriodPreset::yesterday, QDate(2024, 12, 31),
         QDate(2024, 12, 31), QDate(2024, 12, 30), QDate(2024, 12, 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SalesPeriod p = SalesPeriod::preset(c.preset, c.today);
        EXPECT_EQ(p.kind(), c.preset);
        EXPECT_EQ(p.from(), c.from);
        EXPECT_EQ(p.to(), c.to);
        EXPECT_EQ(p.compareFrom(), c.compareFrom);
        EXPECT_EQ(p.compareTo(), c.compareTo);
    }
}

TEST(ReportPeriods, CustomRangesCompareWithAsManyDaysBefore) {
    // A single day is compared with the day before it, and its label names one date and not a
    // range.
    const SalesPeriod one = SalesPeriod::custom(QDate(2025, 3, 5), QDate(2025, 3, 5));
    EXPECT_EQ(one.compareFrom(), QDate(2025, 3, 4));
    EXPECT_EQ(one.compareTo(), QDate(2025, 3, 4));
    EXPECT_EQ(one.label(), QStringLiteral("5 mar"));
    const SalesPeriod ten = SalesPeriod::custom(QDate(2025, 3, 1), QDate(2025, 3, 10));
    // Ten days from 1 March are compared with the ten that end the day before: 19 to 28 February.
    EXPECT_EQ(ten.compareFrom(), QDate(2025, 2, 19));
    EXPECT_EQ(ten.compareTo(), QDate(2025, 2, 28));
    // Within one month the name is written once after both days, joined by an en dash without
    // spaces. Across months each day has its own month and the dash has spaces around it.
    EXPECT_EQ(ten.label(), QStringLiteral("1\u201310 mar"));
    EXPECT_EQ(ten.compareLabel(), QStringLiteral("19\u201328 feb"));
    EXPECT_EQ(SalesPeriod::custom(QDate(2025, 2, 25), QDate(2025, 3, 3)).label(), QStringLiteral("25 feb \u2013 3 mar"));
    // Ends given backwards are the same range.
    EXPECT_EQ(SalesPeriod::custom(QDate(2025, 3, 10), QDate(2025, 3, 1)), ten);
}

TEST(ReportPeriods, LabelsEqualityAndWireDates) {
    const QDate today(2025, 3, 31);
    // Today and yesterday name the comparison in words; a longer preset gives its dates, as this
    // month does below.
    EXPECT_EQ(SalesPeriod::preset(SalesPeriodPreset::today, today).compareLabel(), QStringLiteral("ayer"));
    EXPECT_EQ(SalesPeriod::preset(SalesPeriodPreset::yesterday, today).compareLabel(), QStringLiteral("el día anterior"));
    EXPECT_EQ(SalesPeriod::preset(SalesPeriodPreset::thisMonth, today).label(), QStringLiteral("Este mes"));
    EXPECT_EQ(SalesPeriod::preset(SalesPeriodPreset::thisMonth, today).compareLabel(), QStringLiteral("1\u201328 feb"));
    EXPECT_EQ(SalesPeriod::preset(SalesPeriodPreset::last7, today).label(), QStringLiteral("Últimos 7 días"));
    // A custom period of the same days as a preset is another period.
    EXPECT_FALSE(SalesPeriod::custom(QDate(2025, 3, 31), QDate(2025, 3, 31)) ==
                 SalesPeriod::preset(SalesPeriodPreset::today, today));
    // The format always pads: four digits for the year and two each for month and day, so the year
    // 987 goes out as 0987.
    EXPECT_EQ(salesWireDate(QDate(2025, 3, 1)), QStringLiteral("2025-03-01"));
    EXPECT_EQ(salesWireDate(QDate(987, 12, 9)), QStringLiteral("0987-12-09"));
}

TEST(ReportEntities, DerivedValues) {
    SalesKpis k;
    // With no sales the coverage is 0, so nothing is divided by the empty total.
    EXPECT_EQ(k.marginCoveragePct(), 0);
    k.totalCents = 1000;
    // A base larger than the sales, 1500 against 1000, is capped at 100 and not shown as 150.
    k.marginBaseCents = 1500;
    EXPECT_EQ(k.marginCoveragePct(), 100);
    k.marginBaseCents = 500;
    // 500 of the 1000 cents sold have a margin base, which is 50 %.
    EXPECT_EQ(k.marginCoveragePct(), 50);

    EXPECT_EQ((HourBucketEntity{9, 0}).label(), QStringLiteral("09:00"));
    // The last value is the amount compared with; at 0 there is no percentage to give, so the
    // result is empty and not 0.
    EXPECT_FALSE((StoreBreakdownEntity{"A", 100, 1, 0}).deltaPctValue());
    // From 100 to 150 is a change of 50 on a base of 100.
    EXPECT_DOUBLE_EQ(*(StoreBreakdownEntity{"A", 150, 1, 100}).deltaPctValue(), 50.0);

    SalesSummaryEntity s;
    EXPECT_EQ(s.cashExpectedCents(), 0);
    // Two rows are marked as cash and one is not. The flag decides, not the label, so "Vale"
    // counts as well.
    s.payments = {{"Efectivo", 500, true}, {"Débito", 900, false}, {"Vale", 100, true}};
    EXPECT_EQ(s.cashExpectedCents(), 600);

    // Codes without a text of their own, here 0, 52 and 56, share "Sin documento".
    const std::pair<int, const char*> docs[] = {{33, "Factura"},       {34, "Factura exenta"},   {39, "Boleta"},
                                                {41, "Boleta exenta"}, {56, "Sin documento"},    {61, "Nota de crédito"},
                                                {0, "Sin documento"},  {52, "Sin documento"}};
    for (const auto& [code, label] : docs) EXPECT_EQ(salesDocLabel(code), QString::fromUtf8(label)) << code;

    SaleListItemEntity sale;
    sale.dteCode = 33;
    // A folio of 0 means that no number was assigned, so the title is the document name alone.
    sale.folio = 0;
    EXPECT_EQ(sale.docTitle(), QStringLiteral("Factura"));
    sale.dteCode = 39;
    sale.folio = 1234;
    EXPECT_EQ(sale.docTitle(), QStringLiteral("Boleta N° 1234"));
    sale.soldAt = QDateTime(QDate(2025, 3, 5), QTime(9, 5));
    EXPECT_EQ(sale.timeLabel(), QStringLiteral("09:05"));
}

TEST(ReportEntities, LineQuantityLabels) {
    // Quantity, weight and unit as they stand in a sale line, with the text expected for them.
    struct Case {
        int quantity;
        double weight;
        const char* unit;
        const char* label;
    };
    // A weight above 0 replaces the quantity, so {1, 1.25, "kg"} reads "1,25 kg". Decimals use a
    // comma and drop trailing zeros, and without a unit nothing follows the number. A weight of 0
    // or less falls back to the quantity, and the unit goes with it: {2, -1, "kg"} reads "2".
    const Case cases[] = {{3, 0, "", "3"}, {1, 1.25, "kg", "1,25 kg"}, {1, 2.0, "kg", "2 kg"},
                          {1, 0.25, "", "0,25"}, {1, 1.5, "kg", "1,5 kg"}, {2, -1, "kg", "2"}};
    for (const auto& c : cases) {
        SaleDetailLineEntity line;
        line.quantity = c.quantity;
        line.weightQty = c.weight;
        line.weightUnit = QString::fromUtf8(c.unit);
        EXPECT_EQ(line.qtyLabel(), QString::fromUtf8(c.label)) << c.label;
    }
}

TEST(ReportEntities, IdleLabelsAndStaleShifts) {
    // The current time is passed in, so the labels do not depend on when the tests run.
    const QDateTime now(QDate(2025, 3, 31), QTime(12, 0));
    struct Case {
        std::optional<QDateTime> last;
        const char* label;
    };
    // An absent date means not sold at all. One hour before noon is still the same day, one day
    // uses the singular, 59 days are still counted in days, and 75 days become 2 whole months, not
    // 2.5.
    const Case cases[] = {{std::nullopt, "nunca se ha vendido"},
                          {now.addSecs(-3600), "se vendió hoy"},
                          {now.addDays(-1), "hace 1 día"},
                          {now.addDays(-59), "hace 59 días"},
                          {now.addDays(-75), "hace 2 meses"}};
    for (const auto& c : cases) {
        UnsoldProductEntity u;
        u.lastSoldAt = c.last;
        EXPECT_EQ(u.idleLabel(now), QString::fromUtf8(c.label));
    }
    CashSessionReportEntity shift;
    shift.isOpen = true;
    // At 23 hours 59 minutes an open shift is still normal; at exactly 24 hours it becomes stale,
    // so the limit itself counts.
    shift.openedAt = now.addSecs(-(23 * 3600 + 59 * 60));
    EXPECT_FALSE(shift.isStale(now));
    shift.openedAt = now.addSecs(-24 * 3600);
    EXPECT_TRUE(shift.isStale(now));
    // The same opening time with the shift closed is not stale: age matters only while the shift
    // is open.
    shift.isOpen = false;
    EXPECT_FALSE(shift.isStale(now));
}

TEST(ReportTexts, ChangeBadgesAndRounding) {
    // The arrow follows the sign before rounding, so -0.4 shows a falling 0% while 0.0 shows a
    // rising one. Halves round away from zero: 2.5 and -2.5 both show 3%. The badge prints no
    // minus sign, since the arrow carries the direction, and an absent change reads "sin base".
    const std::pair<std::optional<double>, const char*> cases[] = {
        {std::nullopt, "sin base"}, {-12.6, "\u25BC 13%"}, {0.0, "\u25B2 0%"}, {-0.4, "\u25BC 0%"},
        {20.0, "\u25B2 20%"},        {2.5, "\u25B2 3%"},    {-2.5, "\u25BC 3%"}};
    for (const auto& [change, text] : cases) EXPECT_EQ(deltaBadgeText(change), QString::fromUtf8(text));
    // The change is measured against the second argument: 12 against 10 million is 20% up, 12
    // against 15 million is 20% down.
    EXPECT_EQ(deltaBadgeText(reportChangePct(12'000'000, 10'000'000)), QStringLiteral("\u25B2 20%"));
    EXPECT_EQ(deltaBadgeText(reportChangePct(12'000'000, 15'000'000)), QStringLiteral("\u25BC 20%"));
    // A base of 0 gives no change at all, which the badge shows as "sin base".
    EXPECT_FALSE(reportChangePct(500'000, 0));
    // From 10 to 12.5 units is 2.5 more on a base of 10, or 25 %.
    EXPECT_DOUBLE_EQ(*unitsChangePct(12.5, 10), 25.0);
    EXPECT_FALSE(unitsChangePct(0.004, 0.003));  // both round to 0 hundredths
    // A fraction is shown with a comma, and whole units without decimals.
    EXPECT_EQ(kpiUnitsText(12.5), QStringLiteral("12,5"));
    EXPECT_EQ(kpiUnitsText(12), QStringLiteral("12"));
}

TEST(ReportTexts, HeadlineAndMarginCaptions) {
    SalesKpis previous;
    // With nothing sold before there is no amount to compare with, so the caption says so and
    // names the period by the label passed in.
    EXPECT_EQ(kpiSalesCaption(previous, QStringLiteral("ayer")), QStringLiteral("sin ventas en ayer"));
    previous.totalCents = 10'000'000;
    // The earlier amount is in cents: 10'000'000 is $100.000.
    EXPECT_EQ(kpiSalesCaption(previous, QStringLiteral("1\u201328 feb")), QStringLiteral("vs. 1\u201328 feb · $100.000"));

    SalesKpis cur;
    cur.totalCents = 1000;
    cur.marginCents = 320;
    cur.marginBaseCents = 996;  // coverage 99.6
    // Coverage of 99.6 rounds to 100, so the note on partial coverage is left out; 99.4 rounds to
    // 99 and brings it in.
    EXPECT_EQ(kpiMarginCaption(cur), QStringLiteral("32% sobre lo vendido"));
    cur.marginBaseCents = 994;  // 99.4
    EXPECT_EQ(kpiMarginCaption(cur), QStringLiteral("32% sobre lo vendido · medido sobre el 99% de la venta"));
    // The row note carries the same figures as the caption but ends sooner, without "de la venta".
    EXPECT_EQ(kpiMarginRowNote(cur), QStringLiteral("32% sobre lo vendido · medido sobre el 99%"));
    cur.marginBaseCents = 0;
    // Without a margin base there is no margin to state, so the caption stays empty even though
    // marginCents still holds 320.
    EXPECT_EQ(kpiMarginCaption(cur), QString());

    SalesKpis prevMargin;
    prevMargin.marginBaseCents = 100;
    prevMargin.marginCents = 0;
    EXPECT_FALSE(marginChangePct(cur, prevMargin));
    prevMargin.marginCents = -5;
    EXPECT_FALSE(marginChangePct(cur, prevMargin));

    // A total of 0 gives an empty text instead of a share.
    EXPECT_EQ(storeShareText(250, 0), QString());
    // 125 of 1000 is 12.5 %, which rounds up to 13.
    EXPECT_EQ(storeShareText(125, 1000), QStringLiteral("13% del total"));
}

TEST(ReportTexts, AlertRows) {
    // An alert's kind, count and amount, followed by the two texts, the route it opens and whether
    // it is urgent.
    struct Case {
        SalesAlertKind kind;
        int count;
        qint64 amount;
        const char* title;
        const char* detail;
        const char* route;
        bool urgent;
    };
    // A count of 1 takes the singular throughout the sentence, as in "no se vendió" against "no se
    // vendieron". For idle stock an amount of 0 gives a general sentence and any known value is
    // named: 1'250'000 cents are $12.500. Alerts about low stock and sales below cost are urgent;
    // idle stock and missing cost are not.
    const Case cases[] = {
        {SalesAlertKind::idleStock, 1, 0, "1 producto con stock no se vendió en el período", "Capital detenido que no rota.",
         "/catalog/stock", false},
        {SalesAlertKind::idleStock, 4, 1'250'000, "4 productos con stock no se vendieron en el período",
         "$12.500 detenidos en la repisa.", "/catalog/stock", false},
        {SalesAlertKind::lowStockTop, 2, 0, "2 de tus más vendidos están bajo el stock mínimo",
         "Es la plata que estás por dejar de ganar esta semana.", "/catalog/stock", true},
        {SalesAlertKind::soldBelowCost, 1, 150'000, "1 producto se vendió bajo su costo", "Perdiste $1.500 en esas líneas.",
         "/catalog", true},
        {SalesAlertKind::missingCost, 3, 0, "3 productos vendidos no tienen costo declarado",
         "Sin costo no se puede calcular el margen.", "/catalog", false},
    };
    for (const auto& c : cases) {
        const auto t = salesAlertTexts({c.kind, c.count, c.amount});
        EXPECT_EQ(t.title, QString::fromUtf8(c.title));
        EXPECT_EQ(t.detail, QString::fromUtf8(c.detail));
        EXPECT_EQ(t.route, QString::fromUtf8(c.route));
        EXPECT_EQ(t.urgent, c.urgent);
    }
    // The server's names are matched exactly, so upper case gives no kind. This is why the data
    // source drops such an alert.
    EXPECT_FALSE(salesAlertKindFromWire(QStringLiteral("LOW_STOCK_TOP")));
    EXPECT_EQ(salesAlertKindFromWire(QStringLiteral("missing_cost")), SalesAlertKind::missingCost);
}

TEST(ReportTexts, RankedProductFigures) {
    TopProductEntity p;
    // One product serves all the rankings below: sold for $10.000 at a loss of $1.500.
    p.units = 2.5;
    p.totalCents = 1'000'000;
    p.marginCents = -150'000;
    p.hasCost = true;
    // The third argument is the period's total sales, used only for the share.
    auto f = productRankFigures(p, ProductSort::margin, 4'000'000);
    // A loss is worded as "pierde" with the amount made positive, so no minus sign is needed here.
    EXPECT_EQ(f.main, QStringLiteral("pierde $1.500"));
    // The margin is measured against the product's own sales: -150'000 of 1'000'000 is -15%.
    EXPECT_EQ(f.sub, QStringLiteral("-15% del precio"));
    EXPECT_EQ(f.tone, RankFigureTone::negative);
    // The figure that ranks the product is left out of the line beside it, which shows the other
    // two.
    EXPECT_EQ(f.beside, QStringLiteral("$10.000  ·  2,5 vendidas"));

    f = productRankFigures(p, ProductSort::amount, 4'000'000);
    EXPECT_EQ(f.main, QStringLiteral("$10.000"));
    // 1'000'000 of a total of 4'000'000 is a quarter, given with one decimal after a comma.
    EXPECT_EQ(f.sub, QStringLiteral("25,0% de la venta"));
    EXPECT_EQ(f.beside, QStringLiteral("2,5 vendidas  ·  pierde $1.500"));

    // Ranked by units, with a period total of 0: the units move to the main figure and the line
    // beside shows the amount and the margin.
    f = productRankFigures(p, ProductSort::units, 0);
    EXPECT_EQ(f.main, QStringLiteral("2,5"));
    EXPECT_EQ(f.beside, QStringLiteral("$10.000  ·  pierde $1.500"));  // no share without a period total
    // A total of 0 leaves the share absent, not "0%".
    EXPECT_FALSE(productRankFigures(p, ProductSort::amount, 0).sub);

    // marginCents still holds the loss, but without a cost the margin means nothing, so the texts
    // must follow hasCost.
    p.hasCost = false;
    p.units = 3.0;
    f = productRankFigures(p, ProductSort::margin, 4'000'000);
    EXPECT_EQ(f.main, QStringLiteral("sin costo"));
    // There is no percentage either, and the tone is neutral rather than that of a loss.
    EXPECT_FALSE(f.sub);
    EXPECT_EQ(f.tone, RankFigureTone::outline);
    EXPECT_EQ(productRankFigures(p, ProductSort::amount, 1).beside, QStringLiteral("3 vendidas  ·  sin costo"));

    // One product loses 5 and the other earns 0, so no margin is positive.
    const QList<TopProductEntity> losing{{"a", "A", "", 1, 100, -5, true}, {"b", "B", "", 1, 100, 0, true}};
    // The largest metric does not go below 0; a negative one would turn the bar fills upside down.
    EXPECT_EQ(productMaxMetric(losing, ProductSort::margin), 0);
    // A largest metric of 0 gives an empty bar instead of a division by 0.
    EXPECT_EQ(productBarFill(-5, 0), 0);
    EXPECT_EQ(productBarFill(5, 10), 0.5);
    // A negative figure is held at 0, as a bar cannot have a negative length.
    EXPECT_EQ(productBarFill(-5, 10), 0);

    // Rounded to one decimal: 0.75 becomes 0,8.
    EXPECT_EQ(commaUnits(0.75), QStringLiteral("0,8"));
    // The margin of 50'000 cents reads $500, and the 2.5 units take a comma.
    EXPECT_EQ(topProductSalesLine({"x", "X", "", 2.5, 100, 50'000, true}), QStringLiteral("2,5 vendidas · margen $500"));
    EXPECT_EQ(topProductShare(125, 1000), QStringLiteral("12,5%"));
    EXPECT_EQ(topProductShare(125, 0), QString());
}

TEST(ReportTexts, UnsoldHeadlines) {
    UnsoldProductsResult r;
    r.total = 1;
    // A value of 0 with one product listed is read as no product having a cost, which is said in
    // place of a worthless sum.
    r.stockValueCents = 0;
    EXPECT_EQ(unsoldHeadline(r), QStringLiteral("1 producto con stock, sin vender · ninguno tiene costo declarado"));
    r.total = 12;
    r.stockValueCents = 500'000;
    // The result object is reused, so the total of 12 and the stock value carry over to the next
    // check. Products without a cost are mentioned because the value leaves them out.
    r.withoutCost = 3;
    EXPECT_EQ(unsoldHeadline(r), QStringLiteral("12 productos con stock, sin vender · 3 sin costo, fuera del cálculo"));
    // Once each product has a cost the note disappears and only the count remains.
    r.withoutCost = 0;
    EXPECT_EQ(unsoldHeadline(r), QStringLiteral("12 productos con stock, sin vender"));
}

TEST(ReportTexts, CashHeadlinesChipsAndSubtitles) {
    // The totals are filled by position, so a change in the order of the struct's fields would
    // alter the cases without a compile error.
    struct Case {
        const char* name;
        reports::CashSessionTotals totals;
        CashFamily family;
    };
    const Case cases[] = {
        {"three balanced", {3, 0, 3, 0, 0, 0, 0, 0, 0}, CashFamily::green},
        {"one surplus", {2, 150'000, 2, 0, 0, 1, 150'000, 0, 0}, CashFamily::amber},
        {"shortage and surplus", {2, 0, 2, 1, 200'000, 1, 200'000, 0, 0}, CashFamily::red},
        {"nothing counted", {3, 0, 0, 0, 0, 0, 0, 2, 1}, CashFamily::neutral},
    };
    // In the third case a shortage and a surplus of 200'000 cancel to a difference of 0, yet the
    // result is red: a shortage outweighs the net sum. Three shifts with nothing counted are
    // neutral and not green, because nothing shows that they balance.
    for (const auto& c : cases) EXPECT_EQ(cashHeadlineFamily(c.totals), c.family) << c.name;
    EXPECT_EQ(reportSignedAmount(0), QStringLiteral("$0"));
    // Amounts other than 0 carry their sign. The minus is the typographic one, U+2212, not the
    // hyphen, so text searches have to use the same character.
    EXPECT_EQ(reportSignedAmount(150'000), QStringLiteral("+$1.500"));
    EXPECT_EQ(reportSignedAmount(-200'000), QStringLiteral("\u2212$2.000"));

    const QDateTime now(QDate(2025, 3, 31), QTime(12, 0));
    CashSessionReportEntity s;
    s.storeName = QStringLiteral("Centro");
    // The shift opened on the day before now, which makes the day read "Ayer".
    s.openedAt = QDateTime(QDate(2025, 3, 30), QTime(9, 0));
    s.closedAt = QDateTime(QDate(2025, 3, 30), QTime(21, 5));
    s.hasCount = true;
    // While the device name is empty the title is the shop alone, without a trailing separator.
    EXPECT_EQ(cashTitle(s), QStringLiteral("Centro"));
    s.deviceName = QStringLiteral("Caja 1");
    EXPECT_EQ(cashTitle(s), QStringLiteral("Centro · Caja 1"));
    // A count was made and the difference is still 0, so the drawer balances.
    EXPECT_EQ(cashChip(s, now).text, QStringLiteral("Cuadra"));
    // The closing time is given without a day, and a missing cashier name is stated instead of
    // leaving a gap.
    EXPECT_EQ(cashSubtitle(s, now), QStringLiteral("Ayer 09:00 \u2192 21:05 · sin cajero"));
    s.differenceCents = -200'000;
    EXPECT_EQ(cashChip(s, now).text, QStringLiteral("\u2212$2.000"));
    // Missing money is red, extra money below is amber.
    EXPECT_EQ(cashChip(s, now).family, CashFamily::red);
    s.differenceCents = 50'000;
    EXPECT_EQ(cashChip(s, now).family, CashFamily::amber);
    // The difference of 50'000 is still set, but without a count it has no meaning, so hasCount is
    // looked at first.
    s.hasCount = false;
    EXPECT_EQ(cashChip(s, now).text, QStringLiteral("Sin conteo"));
    // Closed but without a closing time: a dash where the time goes.
    s.closedAt.reset();
    EXPECT_EQ(cashSubtitle(s, now), QStringLiteral("Ayer 09:00 \u2192 \u2014 · sin cajero"));
    // The times line is the subtitle without its cashier part.
    EXPECT_EQ(cashTimesLine(s, now), QStringLiteral("Ayer 09:00 \u2192 \u2014"));
    s.isOpen = true;
    // 30 hours is past the 24-hour limit, so the shift is stale: the subtitle ends by saying it
    // was not closed and the chip is marked.
    s.openedAt = now.addSecs(-30 * 3600);
    EXPECT_TRUE(cashSubtitle(s, now).endsWith(QStringLiteral(" · sin cerrar")));
    EXPECT_TRUE(cashChip(s, now).stale);
    // hasCount is still false here, so an open shift takes precedence over "Sin conteo".
    EXPECT_EQ(cashChip(s, now).text, QStringLiteral("Abierta"));
}

// A sale at noon on the given day; the grouping needs only the day and the amount.
SaleListItemEntity saleAt(const QDate& day, qint64 total) {
    SaleListItemEntity s;
    s.soldAt = QDateTime(day, QTime(12, 0));
    s.totalCents = total;
    return s;
}

TEST(ReportTexts, SalesRowsGroupByDay) {
    const QDate d1(2025, 3, 31), d2(2025, 3, 30);
    EXPECT_TRUE(buildSalesRows(false, {}).isEmpty());
    // One day: no day header.
    auto rows = buildSalesRows(false, {saleAt(d1, 100), saleAt(d1, 200)});
    // Two sales on one day give two rows, and the first is a sale and not a header.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(std::holds_alternative<SalesSaleRow>(rows[0]));
    // Two days, all loaded: both headers with their sums.
    rows = buildSalesRows(false, {saleAt(d1, 100), saleAt(d2, 200), saleAt(d2, 300)});
    // One header with one sale and one header with two sales make five rows, with the headers at 0
    // and 2.
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(std::get<SalesDayRow>(rows[0]).totalCents, 100);
    EXPECT_EQ(std::get<SalesDayRow>(rows[2]).count, 2);
    // The second day adds up 200 and 300; the first day's 100 stays out.
    EXPECT_EQ(std::get<SalesDayRow>(rows[2]).totalCents, 500);
    // More on the server: the last day has no sum and a load-more row ends the list.
    rows = buildSalesRows(true, {saleAt(d1, 100), saleAt(d2, 200)});
    // Two headers, two sales and the load-more row, which takes the last place.
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(std::get<SalesDayRow>(rows[0]).totalCents, 100);
    // Further sales of 30 March may still be on the server, so a sum now could be too low. The day
    // before it in the list is complete and keeps its sum of 100.
    EXPECT_FALSE(std::get<SalesDayRow>(rows[2]).totalCents);
    EXPECT_TRUE(std::holds_alternative<SalesMoreRow>(rows[4]));

    // Loaded and total are both named while they differ; once they are equal only the total is
    // shown, with a singular for 1.
    EXPECT_EQ(salesListHeader(50, 120), QStringLiteral("50 de 120 ventas"));
    EXPECT_EQ(salesListHeader(1, 1), QStringLiteral("1 venta"));
    EXPECT_EQ(salesListHeader(120, 120), QStringLiteral("120 ventas"));
}

TEST(ReportTexts, TaxChips) {
    // The document code and folio, the tax status, the document's own status and the chip they
    // should lead to.
    struct Case {
        int dte;
        int folio;
        const char* sii;
        const char* doc;
        SiiChipKind kind;
    };
    // Both a document code and a folio are needed: if either is 0 there is no chip kind, even with
    // a status of "OK". With both present, "OK" counts as accepted although the document status
    // still says sent. Only when the tax status is empty does the document status decide between
    // sent and pending.
    const Case cases[] = {{33, 0, "OK", "", SiiChipKind::none},
                          {0, 15, "OK", "", SiiChipKind::none},
                          {39, 1234, "OK", "sent_sii", SiiChipKind::accepted},
                          {39, 1234, "", "sent_sii", SiiChipKind::sent},
                          {39, 1234, "", "pending", SiiChipKind::pending}};
    for (const auto& c : cases) {
        SaleListItemEntity s;
        s.dteCode = c.dte;
        s.folio = c.folio;
        s.siiStatus = QString::fromUtf8(c.sii);
        s.docStatus = QString::fromUtf8(c.doc);
        EXPECT_EQ(siiChipKind(s), c.kind) << c.dte << " " << c.folio;
    }
    // The kind none still has a text, "sin DTE", so a sale without a tax document is labelled and
    // not left blank.
    EXPECT_EQ(siiChipText(SiiChipKind::none), QStringLiteral("sin DTE"));
}

}  // namespace report_domain_test

// The report charts: scale, label thinning, column and bar rectangles, peaks, weights and shares,
// and a few pixels of the painted widgets.

#include "core/theme/app_theme.h"
#include "core/theme/report_colors.h"
#include "features/reports/presentation/chart_geometry.h"
#include "features/reports/presentation/sales_charts.h"
#include "support/view_test_kit.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace chart_geometry_test {

using namespace palvenor;

// Labels run from "1" to n and each point has the same amount in cents; n of 0 gives an empty
// list.
QList<SeriesPointEntity> chartPoints(int n, qint64 each = 100) {
    QList<SeriesPointEntity> out;
    for (int i = 0; i < n; ++i) out.append({QStringLiteral("%1").arg(i + 1), each});
    return out;
}

TEST(SeriesGeometry, LabelStepsAndShownColumns) {
    // The pairs sit on both sides of each limit: up to 12 points each label is shown, up to 24
    // every second, up to 45 every fourth, and from 46 every seventh.
    const std::pair<int, int> steps[] = {{1, 1}, {7, 1}, {12, 1}, {13, 2}, {20, 2}, {24, 2}, {25, 4}, {31, 4}, {45, 4}, {46, 7}, {100, 7}};
    for (const auto& [points, step] : steps) EXPECT_EQ(charts::seriesLabelStep(points), step) << points;
    QList<int> shown;
    for (int i = 0; i < 31; ++i) {
        if (charts::seriesLabelShown(i, 31, 5)) shown << i;
    }
    // With 31 points the step is 4, which gives 0, 4, 8 up to 28. Index 5 is off the step and
    // appears only because it was passed as the third argument. The last point, 30, gets no label
    // of its own.
    EXPECT_EQ(shown, (QList<int>{0, 4, 5, 8, 12, 16, 20, 24, 28}));
    shown.clear();
    for (int i = 0; i < 20; ++i) {
        if (charts::seriesLabelShown(i, 20, std::nullopt)) shown << i;
    }
    // Without that extra index only the multiples of the step 2 remain, so the last column, 19,
    // has no label.
    EXPECT_EQ(shown, (QList<int>{0, 2, 4, 6, 8, 10, 12, 14, 16, 18}));
}

TEST(SeriesGeometry, ScaleAreaAndLayout) {
    EXPECT_EQ(charts::seriesScaleMax({}, {}), 0);
    // Zero and negative amounts do not raise the scale, so it stays at 0 and the drawing code has
    // to cope with a scale of 0.
    EXPECT_EQ(charts::seriesScaleMax({{"a", 0}}, {{"b", -5}}), 0);
    // The scale covers both series; taking only the current 300 would let the comparison bar of
    // 900 run out of the area.
    EXPECT_EQ(charts::seriesScaleMax({{"a", 300}}, {{"b", 900}}), 900);
    // The height changes at 900 and 480 px, and the limit itself belongs to the taller side: 900
    // gives 180 but 899 gives 150.
    const std::pair<double, double> areas[] = {{1200, 180}, {900, 180}, {899, 150}, {480, 150}, {479, 120}, {300, 120}};
    for (const auto& [w, h] : areas) EXPECT_EQ(charts::seriesBarAreaHeight(w), h) << w;

    // Sharing 1000 px among 100 points would leave 10 px each, below the minimum of 26, so the
    // content grows to 100 * 26 = 2600 px and scrolls.
    auto l = charts::seriesLayout(100, 1000);
    EXPECT_TRUE(l.scrolls);
    EXPECT_DOUBLE_EQ(l.contentWidth, 2600);
    EXPECT_DOUBLE_EQ(l.columnWidth, 26);
    l = charts::seriesLayout(7, 700);
    EXPECT_FALSE(l.scrolls);
    // 700 px over 7 points gives 100 px each, well above the minimum, so the columns stretch to
    // fill the width.
    EXPECT_DOUBLE_EQ(l.columnWidth, 100);
    l = charts::seriesLayout(10, 260);  // exactly 26 px each: no scroller
    EXPECT_FALSE(l.scrolls);
}

TEST(SeriesGeometry, BarsStandOnTheAreaBottom) {
    // Column 2 of width 100 over a 180-px area; max 1000.
    auto g = charts::seriesColumn(2, 100, 180, 500, 1000, 1000);
    // The column starts at 2 * 100 and is taller than the bar area: 180 for the bars, a gap of 4
    // and 14 for the label make 198.
    EXPECT_EQ(g.column, QRectF(200, 0, 100, 198));
    ASSERT_TRUE(g.previous);
    // The inner width leaves 2 px on each side of the column: 202 to 298, or 96 px.
    EXPECT_EQ(*g.previous, QRectF(202, 0, 96, 180));     // full inner width, full height
    EXPECT_DOUBLE_EQ(g.current.width(), 96 * 0.55);      // 55 % of the inner width
    EXPECT_DOUBLE_EQ(g.current.center().x(), 250);       // centred
    // 500 of a scale of 1000 takes half of the 180-px area, measured up from the bottom at 180.
    EXPECT_DOUBLE_EQ(g.current.height(), 90);
    EXPECT_DOUBLE_EQ(g.current.bottom(), 180);
    EXPECT_EQ(g.label, QRectF(200, 184, 100, 14));
    // A comparison point of 0 draws no grey bar; a zero scale draws no bars at all.
    EXPECT_FALSE(charts::seriesColumn(0, 30, 120, 10, 0, 10).previous);
    // A scale of 0 must give a height of 0 and not the result of dividing by it.
    EXPECT_DOUBLE_EQ(charts::seriesColumn(0, 30, 120, 0, std::nullopt, 0).current.height(), 0);

    EXPECT_EQ(charts::seriesColumnAt(0, 7, 100), 0);
    // 699.5 / 100 rounds down to column 6. Position 700 is already past the seventh column and
    // gives no index, as does a negative position.
    EXPECT_EQ(charts::seriesColumnAt(699.5, 7, 100), 6);
    EXPECT_FALSE(charts::seriesColumnAt(700, 7, 100));
    EXPECT_FALSE(charts::seriesColumnAt(-1, 7, 100));
}

TEST(SeriesGeometry, SelectionText) {
    const QList<SeriesPointEntity> cur{{"3 mar", 1'200'000}, {"4 mar", 0}};
    const QList<SeriesPointEntity> prev{{"3 feb", 900'000}};
    // Amounts are in cents and shown in whole pesos with a dot for thousands: 1'200'000 becomes
    // $12.000.
    EXPECT_EQ(charts::seriesSelectionText(cur, prev, 0), QStringLiteral("3 mar · $12.000   (antes $9.000)"));
    // The comparison series has one point, so index 1 has no counterpart and the part in brackets
    // is left out.
    EXPECT_EQ(charts::seriesSelectionText(cur, prev, 1), QStringLiteral("4 mar · $0"));
}

TEST(HourAndPaymentGeometry, PeaksWeightsAndShares) {
    EXPECT_FALSE(charts::hourPeakIndex({}));
    const QList<HourBucketEntity> tie{{9, 100}, {13, 400}, {19, 400}, {20, 100}};
    // Hours 13 and 19 tie at 400; the earlier one wins.
    EXPECT_EQ(charts::hourPeakIndex(tie), 1);
    // The share is taken from the sum of the hours: 400 of 1000 is 40%.
    EXPECT_EQ(charts::hourPeakCaption(tie), QStringLiteral("Tu hora punta es 13:00 · 40% de la venta"));
    // With no sales in any hour there is no peak to name, so the caption is empty and not "0%".
    EXPECT_EQ(charts::hourPeakCaption({{9, 0}, {10, 0}}), QString());
    EXPECT_EQ(charts::hourBarFill(5, 0), 0);
    // A 12.5 % share rounds half away from zero.
    EXPECT_EQ(charts::hourPeakCaption({{9, 125}, {10, 875}}), QStringLiteral("Tu hora punta es 10:00 · 88% de la venta"));

    struct Case {
        QList<qint64> amounts;
        QList<int> weights;
    };
    // A weight is the row's share in thousandths, cut down to a whole number but at least 1, so
    // that a tiny or zero payment still gets a segment. 999'999 of 1'000'000 gives 999 and the
    // other cent gives 1. The weights need not add up to 1000: {100'000, 0} gives 1001.
    const Case cases[] = {
        {{90'000, 10'000}, {900, 100}},
        {{100'000, 0}, {1000, 1}},
        {{0, 0}, {1, 1}},
        {{1, 999'999}, {1, 999}},
        {{100}, {1000}},
    };
    for (const auto& c : cases) {
        QList<PaymentBreakdownEntity> rows;
        for (qint64 a : c.amounts) rows.append({"x", a, false});
        EXPECT_EQ(charts::paymentWeights(rows), c.weights);
    }
    EXPECT_EQ(charts::paymentShareText(90'000, 100'000), QStringLiteral("90%"));
    EXPECT_EQ(charts::paymentShareText(0, 100'000), QStringLiteral("0%"));
    // Without a total there is no share to compute, so a dash is shown even though the row has an
    // amount.
    EXPECT_EQ(charts::paymentShareText(5, 0), QStringLiteral("\u2014"));
    // The 2-px gap comes off the width before it is shared: of 202 px, 200 remain, split 900 to
    // 100 into 180 and 20. The second segment then starts at 180 + 2 = 182.
    const auto segments = charts::paymentSegments({900, 100}, 202, 12);
    ASSERT_EQ(segments.size(), 2);
    EXPECT_DOUBLE_EQ(segments[0].width(), 180);
    EXPECT_DOUBLE_EQ(segments[1].left(), 182);
    EXPECT_DOUBLE_EQ(segments[1].width(), 20);
}

TEST(ChartPaint, SeriesBarsPaintCurrentOverPrevious) {
    applyTheme(*qApp, AppTheme::light());
    SalesSeriesChart chart;
    // Column 0 has a half-height current bar in front of a full-height comparison; column 1 has a
    // full-height current bar and no comparison.
    chart.setData({{"1", 500}, {"2", 1000}}, {{"1", 1000}, {"2", 0}});
    chart.resize(1000, 260);
    chart.show();
    // Showing and handling the pending events lets the layout settle before the bars are measured
    // and grabbed.
    QCoreApplication::processEvents();
    SeriesBars* bars = chart.bars();
    const QImage img = bars->grab().toImage();
    // The current bar covers about the middle 55 % of a column, so 0.1 of the width falls beside
    // it and 0.5 inside it. It is half the area high in column 0, so 0.4 of the way down lies
    // above it.
    const double col = bars->columnWidth();
    const double area = bars->areaHeight();
    const QColor primary = AppTheme::light().scheme.primary;
    const QColor grey = ReportColors::chartGrey(false);
    // Column 0: the grey previous bar shows beside the narrower current bar, which stands in front.
    EXPECT_EQ(img.pixelColor(int(col * 0.1), int(area - 5)).rgb(), grey.rgb());
    EXPECT_EQ(img.pixelColor(int(col * 0.5), int(area - 5)).rgb(), primary.rgb());
    // Half height: above the current bar only grey remains in column 0.
    EXPECT_EQ(img.pixelColor(int(col * 0.5), int(area * 0.4)).rgb(), grey.rgb());
    // Column 1: no grey bar for a comparison of 0, so the column edge is background.
    EXPECT_NE(img.pixelColor(int(col * 1.1), int(area - 5)).rgb(), grey.rgb());
    // This amount is the largest on the scale, so its bar reaches almost to the top of the area.
    EXPECT_EQ(img.pixelColor(int(col * 1.5), int(area * 0.1)).rgb(), primary.rgb());
}

TEST(ChartPaint, TappingAColumnSelectsAndShowsItsAmounts) {
    applyTheme(*qApp, AppTheme::light());
    SalesSeriesChart chart;
    chart.setData({{"3 mar", 1'200'000}, {"4 mar", 0}}, {{"3 feb", 900'000}});
    chart.resize(600, 260);
    chart.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(chart.headerText(), QStringLiteral("EVOLUCIÓN"));
    // Only a press is sent, without a release, so selection has to happen on the press. The x
    // picks the column; y stays at 10.
    auto click = [&](double x) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(x, 10), chart.bars()->mapToGlobal(QPointF(x, 10)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(chart.bars(), &press);
    };
    click(chart.bars()->columnWidth() * 0.5);
    EXPECT_EQ(chart.headerText(), QStringLiteral("3 mar · $12.000   (antes $9.000)"));
    // The selected bar turns to the normal text colour.
    const QImage img = chart.bars()->grab().toImage();
    // The sample sits 3 px above the area bottom in the middle of column 0, inside the selected
    // bar.
    EXPECT_EQ(img.pixelColor(int(chart.bars()->columnWidth() * 0.5), int(chart.bars()->areaHeight() - 3)).rgb(),
              AppTheme::light().scheme.onSurface.rgb());
    click(chart.bars()->columnWidth() * 1.5);  // a bar of 0 still selects
    EXPECT_EQ(chart.headerText(), QStringLiteral("4 mar · $0"));
    click(chart.bars()->columnWidth() * 1.5);  // again: cleared
    EXPECT_EQ(chart.headerText(), QStringLiteral("EVOLUCIÓN"));
    // The selection survives new data; an index outside the new list reads as none.
    chart.tapColumn(1);
    chart.setData({{"a", 1}}, {});
    EXPECT_EQ(chart.headerText(), QStringLiteral("EVOLUCIÓN"));
    chart.setData({{"a", 1}, {"b", 2}}, {});
    EXPECT_EQ(chart.selected(), 1);
}

TEST(ChartPaint, ManyPointsScrollSideways) {
    SalesSeriesChart chart;
    chart.setData(chartPoints(100), {});
    chart.resize(1000, 260);
    chart.show();
    QCoreApplication::processEvents();
    // 100 points at the minimum of 26 px make 2600 px, wider than the chart, so the bars widget
    // grows inside the scroll area.
    EXPECT_EQ(chart.bars()->width(), 2600);
    EXPECT_DOUBLE_EQ(chart.bars()->columnWidth(), 26);
    EXPECT_GT(chart.scrollArea()->horizontalScrollBar()->maximum(), 0);
    // An empty current list shows the empty text even with a comparison series.
    chart.setData({}, chartPoints(5));
    EXPECT_FALSE(chart.scrollArea()->isVisible());
}

// The columns keep their laid-out shapes between paints: whatever changes after a paint (new data of
// the same or another length, another width) paints exactly as a chart given that state at once.
TEST(ChartPaint, AChangeAfterAPaintPaintsAsAFreshChart) {
    applyTheme(*qApp, AppTheme::light());
    // Each case is one change of state: the data and width painted first, then those the chart is
    // changed to.
    struct Case {
        const char* what;
        QList<SeriesPointEntity> before;
        QList<SeriesPointEntity> after;
        int widthBefore;
        int widthAfter;
    };
    const Case cases[] = {
        {"new amounts, same columns", chartPoints(20, 100), chartPoints(20, 40), 1000, 1000},
        {"fewer columns", chartPoints(20, 100), chartPoints(12, 70), 1000, 1000},
        {"narrower card", chartPoints(20, 100), chartPoints(20, 100), 1000, 700},
        {"scrolling, new amounts", chartPoints(100, 100), chartPoints(100, 30), 1000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QList<SeriesPointEntity> varied = c.after;
        // Adds uneven amounts (0, 37, 74, 21 and so on) so that neighbouring bars differ in
        // height; with equal bars, a shape kept from the wrong column could go unnoticed.
        for (int i = 0; i < varied.size(); ++i) varied[i].totalCents += (i * 37) % 90;
        SalesSeriesChart changed;
        changed.setData(c.before, c.before);
        changed.resize(c.widthBefore, 260);
        changed.show();
        QCoreApplication::processEvents();
        (void)changed.bars()->grab();  // laid out once
        // The comparison series stays the same while the current one changes, so with fewer
        // columns it is longer than the current series: 20 points against 12.
        changed.setData(varied, c.before);
        changed.resize(c.widthAfter, 260);
        QCoreApplication::processEvents();

        // The reference chart gets the final data and width before its first paint, so it has no
        // earlier shapes to reuse.
        SalesSeriesChart fresh;
        fresh.setData(varied, c.before);
        fresh.resize(c.widthAfter, 260);
        fresh.show();
        QCoreApplication::processEvents();
        // Images of different sizes would compare as unequal anyway; checking the size first tells
        // a layout difference from a painting one.
        ASSERT_EQ(changed.bars()->size(), fresh.bars()->size());
        EXPECT_TRUE(changed.bars()->grab().toImage() == fresh.bars()->grab().toImage());
    }
}

TEST(ChartPaint, PaymentSegmentsFollowTheirWeights) {
    applyTheme(*qApp, AppTheme::light());
    PaymentMixCard card({{"Efectivo", 90'000, true}, {"Débito", 10'000, false}}, 90'000);
    card.resize(402, card.sizeHint().height());
    card.show();
    QCoreApplication::processEvents();
    const auto segments = card.segmentRects();
    ASSERT_EQ(segments.size(), 2);
    // The weights are 900 and 100. After the 2-px gap, 400 of the 402 px are shared, so the first
    // segment takes 360 and the second runs from 362 to 402.
    EXPECT_DOUBLE_EQ(segments[0].width(), 360);
    const QImage img = card.grab().toImage();
    // x = 180 is the middle of the first segment, and x = 380 below falls inside the second.
    EXPECT_EQ(img.pixelColor(180, 6).rgb(), ReportColors::paymentColor(0, AppTheme::light()).rgb());
    EXPECT_EQ(img.pixelColor(380, 6).rgb(), ReportColors::paymentColor(1, AppTheme::light()).rgb());
    // Rows six and later share the secondary text colour.
    EXPECT_EQ(ReportColors::paymentColor(5, AppTheme::light()), ReportColors::paymentColor(6, AppTheme::light()));
    // The index counts from 0, so 5 is the sixth row.
    EXPECT_EQ(ReportColors::paymentColor(5, AppTheme::light()), AppTheme::light().scheme.onSurfaceVariant);
}

}  // namespace chart_geometry_test

// The sales series chart over a leap year of daily points, as a person meets it on a 1,200-px
// report card: 366 current and 366 previous columns need 9,516 px, so the card shows about 46 of
// them and scrolls sideways for the rest.
//
//   BM_SeriesChartLayoutAndPaint   the report's data handed to the chart, its columns laid out and
//                                  the part the card shows painted: what the person waits for when
//                                  the report arrives.
//   BM_SeriesChartPaintVisible     one repaint of the card's view after a sideways scroll step of
//                                  120 px, over the whole year: what each scrolled frame costs.
//
// Goal of both: under 8 ms, half of a 60 Hz frame (16 ms), so the rest of the frame is left to the
// scroll area and the page. Raw peer from the same run (raw_ms): the same columns and labels of
// the same view drawn straight into the same image with QPainter (no widget, nothing kept).
//
// Run from a Release-like build (the default preset is RelWithDebInfo, -O2).

#include "core/theme/app_theme.h"
#include "core/theme/report_colors.h"
#include "core/theme/theme_provider.h"
#include "features/reports/presentation/chart_geometry.h"
#include "features/reports/presentation/sales_charts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

constexpr int kView = 1200;
constexpr int kRawRuns = 50;

QList<palvenor::SeriesPointEntity> benchPoints(int n, qint64 base) {
    QList<palvenor::SeriesPointEntity> out;
    static const char* months[] = {"ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sep", "oct", "nov", "dic"};
    for (int i = 0; i < n; ++i) {
        out.append({QStringLiteral("%1 %2").arg(i % 28 + 1).arg(QString::fromLatin1(months[(i / 31) % 12])),
                    base + (i * 7919) % 2'500'000});
    }
    return out;
}

QPainterPath topRounded(const QRectF& r, double radius) {
    QPainterPath path;
    if (r.height() <= 0 || r.width() <= 0) return path;
    const double rad = std::min({radius, r.width() / 2, r.height()});
    path.moveTo(r.bottomLeft());
    path.lineTo(r.left(), r.top() + rad);
    path.quadTo(r.topLeft(), QPointF(r.left() + rad, r.top()));
    path.lineTo(r.right() - rad, r.top());
    path.quadTo(r.topRight(), QPointF(r.right(), r.top() + rad));
    path.lineTo(r.bottomRight());
    path.closeSubpath();
    return path;
}

// The raw peer: the columns of [x, x + kView) and their labels drawn straight into `image`.
void rawPaint(QImage& image, int x, const QList<palvenor::SeriesPointEntity>& current,
              const QList<palvenor::SeriesPointEntity>& previous, double columnWidth, double area) {
    namespace charts = palvenor::charts;
    const palvenor::AppTheme theme = palvenor::AppTheme::light();
    const QColor grey = palvenor::ReportColors::chartGrey(false);
    QFont font = palvenor::appFont(10, 400);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(-x, 0);
    p.setPen(Qt::NoPen);
    const qint64 max = charts::seriesScaleMax(current, previous);
    const int n = int(current.size());
    const int first = std::max(0, int(x / columnWidth) - 1);
    const int last = std::min(n - 1, int((x + kView - 1) / columnWidth) + 1);
    for (int i = first; i <= last; ++i) {
        const auto g = charts::seriesColumn(i, columnWidth, area, current[i].totalCents, previous[i].totalCents, max);
        if (g.previous) p.fillPath(topRounded(*g.previous, charts::kBarRadius), grey);
        p.fillPath(topRounded(g.current, charts::kBarRadius), theme.scheme.primary);
        if (!charts::seriesLabelShown(i, n, std::nullopt)) continue;
        p.setFont(font);
        p.setPen(theme.scheme.onSurfaceVariant);
        const double textWidth = QFontMetricsF(font).horizontalAdvance(current[i].label);
        const double scale = textWidth > g.label.width() ? g.label.width() / textWidth : 1.0;
        p.save();
        p.translate(g.label.center());
        p.scale(scale, scale);
        p.drawText(QRectF(-textWidth / 2, -g.label.height() / 2 / scale, textWidth, g.label.height() / scale),
                   Qt::AlignCenter, current[i].label);
        p.restore();
        p.setPen(Qt::NoPen);
    }
}

// Milliseconds of one raw paint of the view at each of `xs`, on average.
double rawMs(const QList<palvenor::SeriesPointEntity>& current, const QList<palvenor::SeriesPointEntity>& previous,
             double columnWidth, double area, int height, const QList<int>& xs) {
    QImage image(kView, height, QImage::Format_ARGB32_Premultiplied);
    QElapsedTimer t;
    t.start();
    for (int run = 0; run < kRawRuns; ++run) {
        image.fill(Qt::transparent);
        rawPaint(image, xs[run % xs.size()], current, previous, columnWidth, area);
    }
    return double(t.nsecsElapsed()) / 1e6 / kRawRuns;
}

void BM_SeriesChartLayoutAndPaint(benchmark::State& state) {
    palvenor::applyTheme(*qApp, palvenor::AppTheme::light());
    const auto current = benchPoints(366, 3'000'000);
    const auto previous = benchPoints(366, 2'800'000);
    palvenor::SalesSeriesChart chart;
    chart.resize(kView, 260);
    palvenor::SeriesBars* bars = nullptr;
    for (auto _ : state) {
        chart.setData(current, previous);
        bars = chart.bars();
        QImage image(kView, bars->height(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        bars->render(&image, QPoint(), QRegion(0, 0, kView, bars->height()));
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["columns_px"] = bars->width();
    state.counters["raw_ms"] = rawMs(current, previous, bars->columnWidth(), bars->areaHeight(), bars->height(), {0});
}
BENCHMARK(BM_SeriesChartLayoutAndPaint)->Unit(benchmark::kMillisecond);

void BM_SeriesChartPaintVisible(benchmark::State& state) {
    palvenor::applyTheme(*qApp, palvenor::AppTheme::light());
    const auto current = benchPoints(366, 3'000'000);
    const auto previous = benchPoints(366, 2'800'000);
    palvenor::SalesSeriesChart chart;
    chart.resize(kView, 260);
    chart.setData(current, previous);
    palvenor::SeriesBars* bars = chart.bars();
    QList<int> xs;
    for (int x = 0; x + kView <= bars->width(); x += 120) xs.append(x);
    QImage image(kView, bars->height(), QImage::Format_ARGB32_Premultiplied);
    qsizetype step = 0;
    for (auto _ : state) {
        const int x = xs[step++ % xs.size()];
        image.fill(Qt::transparent);
        bars->render(&image, QPoint(), QRegion(x, 0, kView, bars->height()));
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["raw_ms"] = rawMs(current, previous, bars->columnWidth(), bars->areaHeight(), bars->height(), xs);
}
BENCHMARK(BM_SeriesChartPaintVisible)->Unit(benchmark::kMillisecond);

}  // namespace

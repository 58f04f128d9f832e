// The sales series chart over a leap year of daily points.
//
//   BM_SeriesChartLayoutAndPaint   366 current and 366 previous points handed to the chart, its
//                                  columns laid out for a 1,200-px card (they need 9,516 px, so
//                                  they scroll sideways) and every column painted into an image.
//                                  Goal: under 8 ms per run.
//   BM_SeriesChartPaintVisible     one repaint of the columns in view, as scrolling asks for.
//
// Run from a Release-like build (the default preset is RelWithDebInfo, -O2).

#include "core/theme/app_theme.h"
#include "core/theme/theme_provider.h"
#include "features/reports/presentation/sales_charts.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

QList<palvenor::SeriesPointEntity> benchPoints(int n, qint64 base) {
    QList<palvenor::SeriesPointEntity> out;
    static const char* months[] = {"ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sep", "oct", "nov", "dic"};
    for (int i = 0; i < n; ++i) {
        out.append({QStringLiteral("%1 %2").arg(i % 28 + 1).arg(QString::fromLatin1(months[(i / 31) % 12])),
                    base + (i * 7919) % 2'500'000});
    }
    return out;
}

void BM_SeriesChartLayoutAndPaint(benchmark::State& state) {
    palvenor::applyTheme(*qApp, palvenor::AppTheme::light());
    const auto current = benchPoints(366, 3'000'000);
    const auto previous = benchPoints(366, 2'800'000);
    palvenor::SalesSeriesChart chart;
    chart.resize(1200, 260);
    for (auto _ : state) {
        chart.setData(current, previous);
        palvenor::SeriesBars* bars = chart.bars();
        QImage image(bars->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        bars->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["columns_px"] = chart.bars()->width();
}
BENCHMARK(BM_SeriesChartLayoutAndPaint)->Unit(benchmark::kMillisecond);

void BM_SeriesChartPaintVisible(benchmark::State& state) {
    palvenor::applyTheme(*qApp, palvenor::AppTheme::light());
    palvenor::SalesSeriesChart chart;
    chart.resize(1200, 260);
    chart.setData(benchPoints(366, 3'000'000), benchPoints(366, 2'800'000));
    palvenor::SeriesBars* bars = chart.bars();
    QImage image(1200, bars->height(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        bars->render(&image, QPoint(), QRegion(0, 0, 1200, bars->height()));
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_SeriesChartPaintVisible)->Unit(benchmark::kMillisecond);

}  // namespace

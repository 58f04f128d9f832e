/*
 * Turns report totals into the scales, rectangles and short texts the charts draw, without
 * touching a widget or a painter. For the series chart, seriesLayout settles the column width,
 * seriesColumn places the bars on the scale from seriesScaleMax, and seriesColumnAt maps a click
 * back to an index with that same width. For payments, paymentWeights feeds paymentSegments. The
 * functions keep no state, so the caller must pass matching widths, scales and lists from one to
 * the next.
 */
#include "features/reports/presentation/chart_geometry.h"

#include "core/utils/price_formatter.h"
#include "features/reports/domain/report_texts.h"

#include <algorithm>
#include <cmath>

namespace palvenor::charts {

qint64 seriesScaleMax(const QList<SeriesPointEntity>& current, const QList<SeriesPointEntity>& previous) {
    qint64 max = 0;
    for (const auto& p : current) max = std::max(max, p.totalCents);
    for (const auto& p : previous) max = std::max(max, p.totalCents);
    return max;
}

int seriesLabelStep(int points) {
    if (points <= 12) return 1;
    if (points <= 24) return 2;
    if (points <= 45) return 4;
    return 7;
}

// With 30 points the step is 4, so labels 0, 4, 8 and so on up to 28 appear; a selected column 5
// shows its label as well.
bool seriesLabelShown(int index, int points, std::optional<int> selected) {
    return index % seriesLabelStep(points) == 0 || (selected && *selected == index);
}

double seriesBarAreaHeight(double availableWidth) {
    if (availableWidth >= 900) return 180;
    if (availableWidth >= 480) return 150;
    return 120;
}

SeriesLayout seriesLayout(int points, double availableWidth) {
    SeriesLayout l;
    if (points <= 0) return l;
    const double needed = points * kMinColumnWidth;
    // 31 points need 31 × 26 = 806 px: a width of 600 scrolls at 26 px a column, while 1240
    // stretches the columns to 40 px.
    if (availableWidth < needed) {
        l.contentWidth = needed;
        l.scrolls = true;
    } else {
        l.contentWidth = availableWidth;
    }
    l.columnWidth = l.contentWidth / points;
    return l;
}

SeriesColumnGeometry seriesColumn(int index, double columnWidth, double areaHeight, qint64 currentTotal,
                                  std::optional<qint64> previousTotal, qint64 max) {
    SeriesColumnGeometry g;
    const double x = index * columnWidth;
    g.column = QRectF(x, 0, columnWidth, areaHeight + kLabelGap + kLabelHeight);
    const double innerX = x + kColumnGap;
    const double innerW = std::max(0.0, columnWidth - 2 * kColumnGap);
    // y grows downwards, so a bar starts at areaHeight - h. A negative total counts as 0, and a
    // scale of 0 gives no height instead of a division by zero.
    auto heightOf = [&](qint64 v) { return max > 0 ? areaHeight * double(std::max<qint64>(v, 0)) / double(max) : 0.0; };
    if (previousTotal && *previousTotal > 0) {
        const double h = heightOf(*previousTotal);
        g.previous = QRectF(innerX, areaHeight - h, innerW, h);
    }
    // A 26 px column leaves 22 px inside its gaps; the current bar takes 12.1 px of them, centred,
    // so the wider previous bar stays visible on both sides.
    const double w = innerW * kCurrentBarShare;
    const double h = heightOf(currentTotal);
    g.current = QRectF(innerX + (innerW - w) / 2, areaHeight - h, w, h);
    g.label = QRectF(x, areaHeight + kLabelGap, columnWidth, kLabelHeight);
    return g;
}

std::optional<int> seriesColumnAt(double x, int points, double columnWidth) {
    // x < 0 has to be refused before the cast: int() truncates towards zero, so -0.5 would land in
    // column 0.
    if (points <= 0 || columnWidth <= 0 || x < 0) return std::nullopt;
    const int i = int(x / columnWidth);
    if (i >= points) return std::nullopt;
    return i;
}

QString seriesSelectionText(const QList<SeriesPointEntity>& current, const QList<SeriesPointEntity>& previous,
                            int selected) {
    const auto& p = current.at(selected);
    QString text = p.label + QStringLiteral(" · ") + formatCLP(p.totalCents);
    // The previous list may be shorter than the current one, but `selected` must be a valid index
    // of `current`.
    if (selected < previous.size()) {
        text += QStringLiteral("   (antes ") + formatCLP(previous.at(selected).totalCents) + QLatin1Char(')');
    }
    return text;
}

std::optional<int> hourPeakIndex(const QList<HourBucketEntity>& hours) {
    if (hours.isEmpty()) return std::nullopt;
    int peak = 0;
    for (int i = 1; i < hours.size(); ++i) {
        if (hours[i].totalCents > hours[peak].totalCents) peak = i;
    }
    return peak;
}

double hourBarFill(qint64 total, qint64 max) {
    if (max <= 0) return 0;
    return std::clamp(double(total) / double(max), 0.0, 1.0);
}

QString hourPeakCaption(const QList<HourBucketEntity>& hours) {
    qint64 total = 0;
    for (const auto& h : hours) total += h.totalCents;
    const auto peak = hourPeakIndex(hours);
    if (total < 1 || !peak) return {};
    const auto& p = hours.at(*peak);
    return QStringLiteral("Tu hora punta es ") + p.label() + QStringLiteral(" · ") +
           QString::number(reportRound(double(p.totalCents) / double(total) * 100.0)) + QStringLiteral("% de la venta");
}

QList<int> paymentWeights(const QList<PaymentBreakdownEntity>& rows) {
    qint64 total = 0;
    for (const auto& r : rows) total += r.amountCents;
    QList<int> weights;
    for (const auto& r : rows) {
        if (total <= 0) {
            weights.append(1);
        } else {
            // Integer division gives 3 out of 9003 a weight of 0; the lower bound of 1 keeps it in
            // the bar. The weights therefore need not add up to 1000.
            weights.append(int(std::clamp<qint64>(r.amountCents * 1000 / total, 1, 1000)));
        }
    }
    return weights;
}

QString paymentShareText(qint64 amount, qint64 total) {
    if (total <= 0) return QStringLiteral("\u2014");
    return QString::number(reportRound(double(amount) / double(total) * 100.0)) + QLatin1Char('%');
}

QList<QRectF> paymentSegments(const QList<int>& weights, double width, double height) {
    QList<QRectF> out;
    if (weights.isEmpty()) return out;
    double sum = 0;
    for (int w : weights) sum += w;
    // Gaps come off first: weights 900 and 100 over 302 px share 300 px, giving 270 px at x = 0
    // and 30 px at x = 272.
    const double free = std::max(0.0, width - 2.0 * (weights.size() - 1));
    double x = 0;
    for (int w : weights) {
        const double segment = free * w / sum;
        out.append(QRectF(x, 0, segment, height));
        x += segment + 2;
    }
    return out;
}

}  // namespace palvenor::charts

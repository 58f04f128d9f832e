#pragma once

#include "features/reports/domain/report_entities.h"

#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

namespace palvenor::charts {

// Series chart.
inline constexpr double kMinColumnWidth = 26;
inline constexpr double kColumnGap = 2;        // each side of a column
inline constexpr double kCurrentBarShare = 0.55;
inline constexpr double kBarRadius = 3;
inline constexpr double kLabelGap = 4;
inline constexpr double kLabelHeight = 14;

// The scale: the largest total of both lists, 0 when none is above 0.
qint64 seriesScaleMax(const QList<SeriesPointEntity>& current, const QList<SeriesPointEntity>& previous);
// 1 up to 12 points, 2 up to 24, 4 up to 45, else 7.
int seriesLabelStep(int points);
bool seriesLabelShown(int index, int points, std::optional<int> selected);
// 180 from 900 px of width, 150 from 480, else 120.
double seriesBarAreaHeight(double availableWidth);

struct SeriesLayout {
    double contentWidth = 0;  // width the columns take
    double columnWidth = 0;
    bool scrolls = false;
};
// Columns fill the width, or take 26 px each in a sideways scroller when that is wider.
SeriesLayout seriesLayout(int points, double availableWidth);

struct SeriesColumnGeometry {
    QRectF column;                   // the whole tappable column
    QRectF current;                  // may be empty (height 0)
    std::optional<QRectF> previous;  // only when the comparison point is above 0
    QRectF label;
};
// Column `index` of a chart whose bar area is `areaHeight` high, starting at y = 0.
SeriesColumnGeometry seriesColumn(int index, double columnWidth, double areaHeight, qint64 currentTotal,
                                  std::optional<qint64> previousTotal, qint64 max);
// The column under x, or none outside the columns.
std::optional<int> seriesColumnAt(double x, int points, double columnWidth);
// The header text with a selection: "lun 3 · $12.000   (antes $9.000)".
QString seriesSelectionText(const QList<SeriesPointEntity>& current, const QList<SeriesPointEntity>& previous,
                            int selected);

// Hour chart.
// The first bucket with the largest total; none for an empty list.
std::optional<int> hourPeakIndex(const QList<HourBucketEntity>& hours);
double hourBarFill(qint64 total, qint64 max);
// "Tu hora punta es 13:00 · 18% de la venta", or empty when nothing sold.
QString hourPeakCaption(const QList<HourBucketEntity>& hours);

// Payment mix.
// Flex weights: amount × 1000 ÷ total within 1..1000, or 1 each when the total is not above 0.
QList<int> paymentWeights(const QList<PaymentBreakdownEntity>& rows);
// "90%", or "—" when the total is not above 0.
QString paymentShareText(qint64 amount, qint64 total);
// The segments' rectangles across `width` with 2 px between them.
QList<QRectF> paymentSegments(const QList<int>& weights, double width, double height);

}  // namespace palvenor::charts

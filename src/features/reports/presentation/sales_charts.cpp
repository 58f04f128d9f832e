/*
 * Draws the sales report's charts: the sales series, the hour profile, the payment mix and the
 * list of top products. The first three are painted by hand, while the product list is built from
 * ordinary widgets. In the series chart, setData() and resizing lead to relayout(), which sizes
 * SeriesBars and empties its column cache; painting fills that cache again as columns come into
 * view. A press in SeriesBars goes back to tapColumn(), which updates the header and repaints.
 * SeriesBars reads the chart's lists directly, so new lists must come in through setData().
 */
#include "features/reports/presentation/sales_charts.h"

#include "core/theme/report_colors.h"
#include "core/utils/price_formatter.h"
#include "core/widgets/shared/widget_theme.h"
#include "features/reports/domain/report_texts.h"
#include "features/reports/presentation/chart_geometry.h"
#include "features/reports/presentation/report_widgets.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace palvenor {

namespace {

const QString kChartEmptyText = QStringLiteral("Sin ventas en el período");

QFont chartFont(int px, int weight = 400, bool tabular = false) {
    QFont f = appFont(px, weight);
    Q_UNUSED(tabular);  // font features (tabular figures) come with Qt 6.6; this Qt draws them proportional
    return f;
}

// A rectangle with rounded top corners and a square bottom.
QPainterPath chartTopRounded(const QRectF& r, double radius) {
    QPainterPath path;
    // A bar without height or width yields an empty path, which fills nothing and which
    // paintEvent() can test with isEmpty().
    if (r.height() <= 0 || r.width() <= 0) return path;
    // The radius shrinks with the bar so the two corners cannot overlap or reach below the base: a
    // bar 12 px wide and 2 px high gets a radius of 2 instead of 3.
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

// A legend entry: an 8-px dot and its label.
QWidget* chartLegendEntry(const QColor& color, const QString& text) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* dot = new QLabel;
    dot->setFixedSize(8, 8);
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(cssColor(color)));
    row->addWidget(dot);
    row->addWidget(reportLabel(text, 11, 400, QStringLiteral("muted")));
    return box;
}

}  // namespace

SalesSeriesChart::SalesSeriesChart(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("salesSeriesChart"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_empty = reportLabel(kChartEmptyText, 12, 400, QStringLiteral("muted"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setFixedHeight(140);
    column->addWidget(m_empty);

    // The empty text and the chart box are siblings in one column; setData() shows one and hides
    // the other.
    m_chartBox = new QWidget;
    auto* box = new QVBoxLayout(m_chartBox);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(12);
    auto* header = new QHBoxLayout;
    m_header = new QLabel;
    m_header->setObjectName(QStringLiteral("seriesHeader"));
    header->addWidget(m_header, 1);
    const AppTheme& theme = widgetTheme(this);
    header->addWidget(chartLegendEntry(theme.scheme.primary, QStringLiteral("Actual")));
    header->addSpacing(8);
    header->addWidget(chartLegendEntry(ReportColors::chartGrey(theme.isDark), QStringLiteral("Anterior")));
    box->addLayout(header);
    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The bars keep the size relayout() gives them. With a resizable widget the scroll area would
    // impose its own size on them and a long series could not keep its computed width.
    m_scroll->setWidgetResizable(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_bars = new SeriesBars(this);
    m_scroll->setWidget(m_bars);
    box->addWidget(m_scroll);
    column->addWidget(m_chartBox);
    // Has to stay last: it sets the first visibility and runs relayout() and updateHeader(), which
    // use the header, the scroll area and the bars created above.
    setData({}, {});
}

// The selected index outlives a change of data. If it falls beyond the new list, selected()
// reports none and the header returns to its title; if it still fits, the same position stays
// selected with the new figures. relayout() runs even when the width is unchanged, because it is
// what discards the columns laid out for the old data.
void SalesSeriesChart::setData(QList<SeriesPointEntity> current, QList<SeriesPointEntity> previous) {
    m_current = std::move(current);
    m_previous = std::move(previous);
    m_empty->setVisible(m_current.isEmpty());
    m_chartBox->setVisible(!m_current.isEmpty());
    relayout();
    updateHeader();
}

// A second tap on the selected column clears the selection. The bars need only a repaint, not a
// new layout: the selection changes colours and labels, never the cached shapes.
void SalesSeriesChart::tapColumn(int index) {
    if (m_selected && *m_selected == index) {
        m_selected.reset();
    } else {
        m_selected = index;
    }
    updateHeader();
    m_bars->update();
}

std::optional<int> SalesSeriesChart::selected() const {
    // m_selected may hold an index from earlier, longer data. Checking it here protects
    // seriesSelectionText(), which reads the current list at that position.
    if (m_selected && *m_selected >= 0 && *m_selected < m_current.size()) return m_selected;
    return std::nullopt;
}

QString SalesSeriesChart::headerText() const {
    return m_header->text();
}

void SalesSeriesChart::updateHeader() {
    const AppTheme& theme = widgetTheme(this);
    if (const auto sel = selected()) {
        m_header->setText(charts::seriesSelectionText(m_current, m_previous, *sel));
        m_header->setFont(chartFont(12, 600, true));
        m_header->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; font-weight: 600;")
                                    .arg(cssColor(theme.scheme.onSurface)));
    } else {
        m_header->setText(QStringLiteral("EVOLUCIÓN"));
        m_header->setFont(chartFont(11, 700));
        m_header->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; font-weight: 700; letter-spacing: 0.6px;")
                                    .arg(cssColor(theme.scheme.onSurfaceVariant)));
    }
}

void SalesSeriesChart::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

// Column width and bar height both depend on the chart's width. At 600 px with 31 points the area
// is 150 px high, the bars widget 150 + 4 + 14 = 168 px high and 806 px wide, and the chart
// scrolls. With no points the column width is 0, and paintEvent() then draws nothing.
void SalesSeriesChart::relayout() {
    const double available = width();
    const auto layout = charts::seriesLayout(int(m_current.size()), available);
    const double area = charts::seriesBarAreaHeight(available);
    m_bars->setGeometryOf(layout.columnWidth, area);
    const int barsHeight = int(area + charts::kLabelGap + charts::kLabelHeight);
    // Rounding the width up keeps a fraction of a pixel from being cut off the last column.
    m_bars->resize(int(std::ceil(layout.contentWidth)), barsHeight);
    // The scroll bar takes its height from the scroll area, so that height is added when the
    // columns scroll; otherwise the bar would cover the labels under the columns.
    const int scrollBar = layout.scrolls ? m_scroll->horizontalScrollBar()->sizeHint().height() : 0;
    m_scroll->setFixedHeight(barsHeight + scrollBar);
}

SeriesBars::SeriesBars(SalesSeriesChart* chart)
    : QWidget(nullptr), m_chart(chart), m_labelFont(chartFont(10, 400, true)), m_selectedLabelFont(chartFont(10, 700, true)) {
    setObjectName(QStringLiteral("seriesBars"));
    setCursor(Qt::PointingHandCursor);
}

void SeriesBars::setGeometryOf(double columnWidth, double areaHeight) {
    m_columnWidth = columnWidth;
    m_areaHeight = areaHeight;
    // Called for new data too (the chart lays itself out again), so nothing laid out survives it.
    m_laid.assign(size_t(m_chart->m_current.size()), LaidColumn{});
    update();
}

// Lays a column out the first time it is painted and returns the stored result afterwards. `max`
// is not part of the cache, so the scale may change only together with a reset through
// setGeometryOf(). The reference is valid until m_laid is assigned again, and `index` must lie
// within the current list.
const SeriesBars::LaidColumn& SeriesBars::laidColumn(int index, qint64 max) {
    LaidColumn& laid = m_laid[size_t(index)];
    if (laid.ready) return laid;
    const auto& current = m_chart->m_current;
    const auto& previous = m_chart->m_previous;
    std::optional<qint64> prev;
    // Without a comparison point `prev` stays empty, no previous bar is laid out, and paintEvent()
    // skips the empty path.
    if (index < previous.size()) prev = previous[index].totalCents;
    const auto g = charts::seriesColumn(index, m_columnWidth, m_areaHeight, current[index].totalCents, prev, max);
    laid.current = chartTopRounded(g.current, charts::kBarRadius);
    if (g.previous) laid.previous = chartTopRounded(*g.previous, charts::kBarRadius);
    laid.label = g.label;
    // Only the labels shown without a selection are measured here, since measuring text for hidden
    // ones would be wasted. A label that appears just because its column is selected is measured
    // while painting.
    if (charts::seriesLabelShown(index, int(current.size()), std::nullopt)) {
        laid.labelWidth = QFontMetricsF(m_labelFont).horizontalAdvance(current[index].label);
    }
    laid.ready = true;
    return laid;
}

void SeriesBars::paintEvent(QPaintEvent* event) {
    const auto& current = m_chart->m_current;
    // The width test also guards the divisions by m_columnWidth below.
    if (current.isEmpty() || m_columnWidth <= 0) return;
    if (m_laid.size() != size_t(current.size())) m_laid.assign(size_t(current.size()), LaidColumn{});
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTheme& theme = widgetTheme(m_chart);
    const QColor grey = ReportColors::chartGrey(theme.isDark);
    // The scale covers both whole lists, not just the columns being repainted, so a partial
    // repaint uses the same heights as a full one.
    const qint64 max = charts::seriesScaleMax(current, m_chart->m_previous);
    const auto selected = m_chart->selected();
    const int n = int(current.size());
    const QRect dirty = event->rect();
    // Only columns touching the dirty area are drawn, with one more on each side to cover rounding
    // at the edges. With 26 px columns and a dirty span from 260 to 519, columns 9 to 20 are
    // painted, or fewer where the series ends sooner.
    const int first = std::max(0, int(dirty.left() / m_columnWidth) - 1);
    const int last = std::min(n - 1, int(dirty.right() / m_columnWidth) + 1);
    p.setPen(Qt::NoPen);
    for (int i = first; i <= last; ++i) {
        const LaidColumn& laid = laidColumn(i, max);
        // The previous bar goes first; the current one is narrower and is painted over it.
        if (!laid.previous.isEmpty()) p.fillPath(laid.previous, grey);
        const bool isSelected = selected && *selected == i;
        p.fillPath(laid.current, isSelected ? theme.scheme.onSurface : theme.scheme.primary);
        // Tested after the bars are filled, so a column without a label still shows its bars.
        if (!charts::seriesLabelShown(i, n, selected)) continue;
        const QFont& font = isSelected ? m_selectedLabelFont : m_labelFont;
        p.setFont(font);
        p.setPen(isSelected ? theme.scheme.onSurface : theme.scheme.onSurfaceVariant);
        // The stored width belongs to the regular font. A selected label is drawn in the bold one
        // and has to be measured again, as does a label with no stored width.
        const double textWidth = isSelected || laid.labelWidth <= 0
                                     ? QFontMetricsF(font).horizontalAdvance(current[i].label)
                                     : laid.labelWidth;
        const QRectF& label = laid.label;
        // Text wider than its column is shrunk, not clipped: a 40 px label in a 26 px column is
        // scaled by 0.65.
        const double scale = textWidth > label.width() && textWidth > 0 ? label.width() / textWidth : 1.0;
        if (scale < 1.0) {
            p.save();
            // Moving the origin to the label's centre before scaling makes the text shrink around
            // that point. The rectangle is given in unscaled units, so its height is divided by
            // the scale: 14 / 0.65 is about 21.5, which comes out as 14 px again.
            p.translate(label.center());
            p.scale(scale, scale);
            p.drawText(QRectF(-textWidth / 2, -label.height() / 2 / scale, textWidth, label.height() / scale),
                       Qt::AlignCenter, current[i].label);
            p.restore();
        } else {
            p.drawText(label, Qt::AlignCenter, current[i].label);
        }
        p.setPen(Qt::NoPen);
    }
}

void SeriesBars::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The position is relative to the bars widget itself, so it already allows for how far the
    // series has been scrolled.
    const auto index = charts::seriesColumnAt(event->position().x(), int(m_chart->m_current.size()), m_columnWidth);
    if (index) m_chart->tapColumn(*index);
}

// ---- hours ---------------------------------------------------------------

namespace {
// Rows are 24 px apart, 16 for the row and 8 for the gap. sizeHint() and paintEvent() both compute
// from these values; changing the arithmetic in one requires the same change in the other.
constexpr int kHourRow = 16;
constexpr int kHourGap = 8;
constexpr int kHourLabelColumn = 44;
constexpr int kHourAmountColumn = 78;
constexpr int kHourBar = 14;
}  // namespace

HourProfileChart::HourProfileChart(QList<HourBucketEntity> hours, QWidget* parent)
    : QWidget(parent), m_hours(std::move(hours)) {
    setObjectName(QStringLiteral("hourProfileChart"));
    // The fixed vertical policy holds the chart at the height from sizeHint(), so that height must
    // cover everything painted.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString HourProfileChart::captionText() const {
    return charts::hourPeakCaption(m_hours);
}

QSize HourProfileChart::sizeHint() const {
    if (m_hours.isEmpty()) return QSize(240, 20);
    const int rows = int(m_hours.size());
    // Ten hours need 160 px of rows, 72 of gaps, 4 before the caption and 18 for it: 254 px. The
    // caption's space is reserved even when there is nothing to say in it.
    return QSize(320, rows * kHourRow + (rows - 1) * kHourGap + 4 + 18);
}

void HourProfileChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTheme& theme = widgetTheme(this);
    const QColor muted = theme.scheme.onSurfaceVariant;
    if (m_hours.isEmpty()) {
        p.setFont(chartFont(12));
        p.setPen(muted);
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, kChartEmptyText);
        return;
    }
    qint64 max = 0;
    for (const auto& h : m_hours) max = std::max(max, h.totalCents);
    const auto peak = charts::hourPeakIndex(m_hours);
    const int peakHour = peak ? m_hours[*peak].hour : -1;
    const double barLeft = kHourLabelColumn;
    // What is left for the bar after the hour, an 8 px gap and the amount: 190 px of a 320 px
    // widget, and 0 rather than a negative width when the widget is too narrow.
    const double barWidth = std::max(0, width() - kHourLabelColumn - 8 - kHourAmountColumn);
    QColor faded = theme.scheme.primary;
    faded.setAlphaF(0.45);
    for (int i = 0; i < m_hours.size(); ++i) {
        const auto& h = m_hours[i];
        // The peak is matched by its hour, so buckets need distinct hours for a single row to
        // stand out. With no total above 0, no row is highlighted.
        const bool isPeak = h.hour == peakHour && max > 0;
        const double y = i * (kHourRow + kHourGap);
        const QFont font = chartFont(12, isPeak ? 700 : 400, true);
        p.setFont(font);
        p.setPen(isPeak ? theme.scheme.onSurface : muted);
        p.drawText(QRectF(0, y, kHourLabelColumn, kHourRow), Qt::AlignLeft | Qt::AlignVCenter, h.label());
        p.drawText(QRectF(width() - kHourAmountColumn, y, kHourAmountColumn, kHourRow), Qt::AlignRight | Qt::AlignVCenter,
                   formatCLP(h.totalCents));
        // A 14 px bar in a 16 px row starts 1 px down, level with the text beside it.
        const QRectF track(barLeft, y + (kHourRow - kHourBar) / 2.0, barWidth, kHourBar);
        p.setPen(Qt::NoPen);
        p.setBrush(ReportColors::surfaceHighest(theme));
        p.drawRoundedRect(track, kHourBar / 2.0, kHourBar / 2.0);
        // An hour with half the largest total fills half the track, 95 of 190 px; an hour without
        // sales shows the bare track.
        const double fill = charts::hourBarFill(h.totalCents, max) * barWidth;
        if (fill > 0) {
            p.setBrush(isPeak ? theme.scheme.primary : faded);
            p.drawRoundedRect(QRectF(track.left(), track.top(), fill, kHourBar), kHourBar / 2.0, kHourBar / 2.0);
        }
    }
    const QString caption = captionText();
    if (!caption.isEmpty()) {
        // Starts 4 px under the last row, at 236 for ten hours, and its 18 px end exactly at the
        // height sizeHint() asked for.
        const double y = m_hours.size() * kHourRow + (m_hours.size() - 1) * kHourGap + 4;
        p.setFont(chartFont(12));
        p.setPen(muted);
        p.drawText(QRectF(0, y, width(), 18), Qt::AlignLeft | Qt::AlignVCenter, caption);
    }
}

// ---- payments ------------------------------------------------------------

namespace {
constexpr int kPayBar = 12;
constexpr int kPayLine = 18;
constexpr int kPayLineGap = 8;
constexpr int kPayAmountColumn = 84;
}  // namespace

PaymentMixCard::PaymentMixCard(QList<PaymentBreakdownEntity> rows, qint64 cashExpectedCents, QWidget* parent)
    : QWidget(parent), m_rows(std::move(rows)), m_cashExpected(cashExpectedCents) {
    setObjectName(QStringLiteral("paymentMixCard"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize PaymentMixCard::sizeHint() const {
    if (m_rows.isEmpty()) return QSize(240, 20);
    const int n = int(m_rows.size());
    // Three payment rows give 12 + 16 + 54 + 16 + 24 + 22 = 144 px: bar, space, rows, gaps, the
    // space around the divider and the cash line. paintEvent() walks down the same steps.
    return QSize(320, kPayBar + 16 + n * kPayLine + (n - 1) * kPayLineGap + 24 + 22);
}

QRectF PaymentMixCard::barRect() const {
    return QRectF(0, 0, width(), kPayBar);
}

QList<QRectF> PaymentMixCard::segmentRects() const {
    return charts::paymentSegments(charts::paymentWeights(m_rows), width(), kPayBar);
}

void PaymentMixCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTheme& theme = widgetTheme(this);
    const QColor muted = theme.scheme.onSurfaceVariant;
    // Without payments the message replaces the whole card, including the expected cash line,
    // which is why sizeHint() asks for just 20 px.
    if (m_rows.isEmpty()) {
        p.setFont(chartFont(12));
        p.setPen(muted);
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Sin pagos registrados en el período"));
        return;
    }
    qint64 total = 0;
    for (const auto& r : m_rows) total += r.amountCents;
    // The stacked bar: segments clipped to one fully rounded bar.
    QPainterPath clip;
    clip.addRoundedRect(barRect(), kPayBar / 2.0, kPayBar / 2.0);
    p.save();
    p.setClipPath(clip);
    const auto segments = segmentRects();
    // Segment i and the dot of row i take their colour from the same index. This works because
    // paymentWeights() returns one weight per row, in row order.
    for (int i = 0; i < segments.size(); ++i) p.fillRect(segments[i], ReportColors::paymentColor(i, theme));
    p.restore();
    double y = kPayBar + 16;
    for (int i = 0; i < m_rows.size(); ++i) {
        const auto& r = m_rows[i];
        p.setPen(Qt::NoPen);
        p.setBrush(ReportColors::paymentColor(i, theme));
        p.drawEllipse(QRectF(0, y + (kPayLine - 10) / 2.0, 10, 10));
        // The percentage comes from the real amounts, not from the segment weights, so the minimum
        // weight given to tiny payments does not distort it.
        const QString share = charts::paymentShareText(r.amountCents, total);
        const QFont shareFont = chartFont(12, 400, true);
        const double shareWidth = QFontMetricsF(shareFont).horizontalAdvance(share);
        const double amountLeft = width() - kPayAmountColumn;
        // The row is laid out from the right. At 320 px the amount starts at 236; a 24 px share
        // then starts at 200, and the label gets 200 - 18 - 8 = 174 px, ending 8 px before it.
        const double shareLeft = amountLeft - 12 - shareWidth;
        const QFont labelFont = chartFont(12);
        p.setFont(labelFont);
        p.setPen(theme.scheme.onSurface);
        // Never negative, so a narrow card squeezes the label to nothing before the figures lose
        // their places.
        const double labelWidth = std::max(0.0, shareLeft - 18 - 8);
        p.drawText(QRectF(18, y, labelWidth, kPayLine), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(labelFont).elidedText(r.label, Qt::ElideRight, labelWidth));
        p.setFont(shareFont);
        p.setPen(muted);
        p.drawText(QRectF(shareLeft, y, shareWidth, kPayLine), Qt::AlignRight | Qt::AlignVCenter, share);
        p.setFont(chartFont(13, 600, true));
        p.setPen(theme.scheme.onSurface);
        p.drawText(QRectF(amountLeft, y, kPayAmountColumn, kPayLine), Qt::AlignRight | Qt::AlignVCenter,
                   formatCLP(r.amountCents));
        y += kPayLine + kPayLineGap;
    }
    // Takes back the gap added after the last row. With three rows y goes from 106 to 98, the
    // divider lands at 110 and the cash line runs from 122 to 144, the bottom of the size hint.
    y -= kPayLineGap;
    p.setPen(QPen(theme.scheme.outlineVariant, 1));
    p.drawLine(QPointF(0, y + 12), QPointF(width(), y + 12));
    y += 24;
    paintMaterialIcon(p, QRectF(0, y, 20, 22), QStringLiteral("savings"), muted, 18);
    p.setFont(chartFont(13));
    p.setPen(theme.scheme.onSurface);
    p.drawText(QRectF(28, y, width() - 28 - 120, 22), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Efectivo esperado en caja"));
    p.setFont(chartFont(14, 700, true));
    p.drawText(QRectF(width() - 160, y, 160, 22), Qt::AlignRight | Qt::AlignVCenter, formatCLP(m_cashExpected));
}

// ---- top products ----------------------------------------------------------

TopProductsCard::TopProductsCard(const QList<TopProductEntity>& products, qint64 periodTotalCents,
                                 std::function<void(const TopProductEntity&)> onChoose, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("topProductsCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const AppTheme& theme = widgetTheme(this);
    if (products.isEmpty()) {
        column->addWidget(reportLabel(QStringLiteral("Sin ventas de productos en el período"), 12, 400, QStringLiteral("muted")));
        return;
    }
    int withoutCost = 0;
    for (int i = 0; i < products.size(); ++i) {
        const TopProductEntity& product = products[i];
        if (!product.hasCost) ++withoutCost;
        if (i > 0) {
            auto* line = new QFrame;
            line->setFixedHeight(1);
            QColor c = theme.scheme.outlineVariant;
            c.setAlphaF(0.5);
            line->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(c)));
            column->addWidget(line);
        }
        auto* row = new ReportClickRow;
        row->setObjectName(QStringLiteral("topProductRow"));
        // The selector names the row, so the hover background and the rounding do not spread to
        // the labels inside it.
        row->setStyleSheet(QStringLiteral("#topProductRow { border-radius: 8px; } #topProductRow:hover { background: %1; }")
                               .arg(cssColor(theme.hoverOverlay)));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(4, 8, 4, 8);
        h->setSpacing(8);
        auto* rank = reportLabel(QString::number(i + 1), 13, 700, QStringLiteral("muted"));
        rank->setFixedWidth(20);
        h->addWidget(rank, 0, Qt::AlignTop);
        auto* middle = new QVBoxLayout;
        middle->setSpacing(2);
        auto* name = reportLabel(product.name, 14, 600);
        name->setMinimumWidth(40);
        // An ignored width hint stops a long product name from widening the card: the name takes
        // the space left in the row, and the tooltip still gives it in full.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        name->setToolTip(product.name);
        middle->addWidget(name);
        auto* sales = reportLabel(topProductSalesLine(product), 12);
        sales->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // The accent colour is kept for products with a declared cost; the rest use the muted one
        // and are counted for the note below the list.
        setLabelColor(sales, product.hasCost ? theme.scheme.primary : theme.scheme.onSurfaceVariant);
        middle->addWidget(sales);
        h->addLayout(middle, 1);
        auto* right = new QVBoxLayout;
        right->setSpacing(2);
        auto* amount = reportLabel(formatCLP(product.totalCents), 14, 700);
        amount->setAlignment(Qt::AlignRight);
        right->addWidget(amount);
        // The share is worked out against the period total passed in, not against the sum of the
        // listed products, so the column need not add up to 100%.
        auto* share = reportLabel(topProductShare(product.totalCents, periodTotalCents), 12, 400, QStringLiteral("muted"));
        share->setAlignment(Qt::AlignRight);
        right->addWidget(share);
        auto* rightBox = new QWidget;
        rightBox->setLayout(right);
        right->setContentsMargins(0, 0, 0, 0);
        // A fixed width lines up the amounts of successive rows and leaves the remainder to the
        // name.
        rightBox->setFixedWidth(92);
        h->addWidget(rightBox);
        // The handler and the product are captured by value, so a click still works after the
        // caller's list is gone. With an empty handler the click does nothing.
        QObject::connect(row, &ReportClickRow::clicked, this, [onChoose, product] {
            if (onChoose) onChoose(product);
        });
        column->addWidget(row);
    }
    // The note appears only when at least one listed product has no cost, and its number counts
    // these products alone.
    if (withoutCost > 0) {
        column->addSpacing(12);
        auto* note = new QHBoxLayout;
        note->setSpacing(4);
        note->addWidget(reportIcon(QStringLiteral("info_outline"), theme.scheme.onSurfaceVariant, 16), 0, Qt::AlignTop);
        auto* text = reportLabel(QString::number(withoutCost) +
                                     QStringLiteral(" de estos productos no tiene costo declarado: no se puede saber cuánto te dejan."),
                                 12, 400, QStringLiteral("muted"));
        text->setWordWrap(true);
        note->addWidget(text, 1);
        column->addLayout(note);
    }
}

}  // namespace palvenor

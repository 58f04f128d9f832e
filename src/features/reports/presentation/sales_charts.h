#pragma once

#include "features/reports/domain/report_entities.h"

#include <QList>
#include <QWidget>

#include <QFont>
#include <QPainterPath>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QScrollArea;

namespace palvenor {

class SeriesBars;

// The period's sales per bucket against the comparison period: current bars over grey
// previous bars, thinned labels, a tap selecting a column (its amounts go to the header).
class SalesSeriesChart : public QWidget {
    Q_OBJECT
public:
    explicit SalesSeriesChart(QWidget* parent = nullptr);

    // The selection survives new data.
    void setData(QList<SeriesPointEntity> current, QList<SeriesPointEntity> previous);
    // A column index, or none to clear; the same index again clears it.
    void tapColumn(int index);

    std::optional<int> selected() const;
    QString headerText() const;
    QScrollArea* scrollArea() const { return m_scroll; }
    SeriesBars* bars() const { return m_bars; }
    const QList<SeriesPointEntity>& current() const { return m_current; }
    const QList<SeriesPointEntity>& previous() const { return m_previous; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class SeriesBars;
    void relayout();
    void updateHeader();

    QList<SeriesPointEntity> m_current;
    QList<SeriesPointEntity> m_previous;
    std::optional<int> m_selected;
    QWidget* m_chartBox;
    QLabel* m_empty;
    QLabel* m_header;
    QScrollArea* m_scroll;
    SeriesBars* m_bars;
};

// The painted columns of the series chart (inside its sideways scroller).
class SeriesBars : public QWidget {
    Q_OBJECT
public:
    explicit SeriesBars(SalesSeriesChart* chart);
    double columnWidth() const { return m_columnWidth; }
    double areaHeight() const { return m_areaHeight; }
    void setGeometryOf(double columnWidth, double areaHeight);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // A column as painted: its bars' shapes and its label's place and natural width.
    struct LaidColumn {
        bool ready = false;
        QPainterPath current;
        QPainterPath previous;  // empty without a comparison bar
        QRectF label;
        double labelWidth = 0;  // in the normal label font
    };
    const LaidColumn& laidColumn(int index, qint64 max);

    SalesSeriesChart* m_chart;
    double m_columnWidth = 0;
    double m_areaHeight = 0;
    // Laid out on first paint and kept until the data or the geometry change: a sideways scroll
    // repaints the same columns again and again.
    std::vector<LaidColumn> m_laid;
    QFont m_labelFont;
    QFont m_selectedLabelFont;
};

// Sales by hour of day: one bar per bucket, the peak hour emphasised, and its share below.
class HourProfileChart : public QWidget {
    Q_OBJECT
public:
    explicit HourProfileChart(QList<HourBucketEntity> hours, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return QSize(200, sizeHint().height()); }
    bool hasHeightForWidth() const override { return false; }
    QString captionText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<HourBucketEntity> m_hours;
};

// The split by payment kind: the stacked bar, one line per kind and the cash expected.
class PaymentMixCard : public QWidget {
    Q_OBJECT
public:
    PaymentMixCard(QList<PaymentBreakdownEntity> rows, qint64 cashExpectedCents, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return QSize(200, sizeHint().height()); }
    QList<QRectF> segmentRects() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF barRect() const;
    QList<PaymentBreakdownEntity> m_rows;
    qint64 m_cashExpected;
};

// The best sellers with rank, sales line and share; choosing one runs the action.
class TopProductsCard : public QWidget {
    Q_OBJECT
public:
    TopProductsCard(const QList<TopProductEntity>& products, qint64 periodTotalCents,
                    std::function<void(const TopProductEntity&)> onChoose, QWidget* parent = nullptr);
};

}  // namespace palvenor

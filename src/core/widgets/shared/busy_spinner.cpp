/*
 * Draws a rotating arc whose angle a timer advances, with each tick asking for a repaint. The
 * timer runs between the show and hide events, so a hidden spinner causes no wakeups.
 */
#include "core/widgets/shared/busy_spinner.h"

#include "core/widgets/shared/widget_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace palvenor {

BusySpinner::BusySpinner(int size, qreal stroke, QWidget* parent) : QWidget(parent), m_stroke(stroke) {
    setFixedSize(size, size);
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // 8 degrees every 16 ms is 45 ticks, or about 0.72 s, for a full turn.
        m_angle = (m_angle + 8) % 360;
        update();
    });
}

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(foregroundRole()), m_stroke);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // The pen is centred on the arc's outline, so without an inset half the stroke would be cut
    // off at the widget's edge.
    const qreal inset = m_stroke;
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // Qt counts arcs in sixteenths of a degree, counter-clockwise, so the negated angle turns
    // clockwise.
    p.drawArc(r, -m_angle * 16, 270 * 16);
}

void BusySpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_timer.start();
}

void BusySpinner::hideEvent(QHideEvent* event) {
    m_timer.stop();
    QWidget::hideEvent(event);
}

QWidget* busyPage(QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* column = new QVBoxLayout(page);
    column->addStretch(1);
    column->addWidget(new BusySpinner(32, 3, page), 0, Qt::AlignCenter);
    column->addStretch(1);
    return page;
}

}  // namespace palvenor

/*
 * Builds a row of chips that scrolls sideways inside a fixed-height strip, with an optional button
 * beside it that does not scroll. An event filter on the scroll area's viewport turns vertical
 * wheel movement into movement of the horizontal scroll bar, and passes on what it does not use.
 * The chips are put in the row before its height is measured, because the strip takes that height
 * once, in the constructor.
 */
#include "core/widgets/shared/filter_chip_bar.h"

#include "core/widgets/shared/widget_theme.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

namespace palvenor {

namespace {

class SidewaysWheel : public QObject {
public:
    explicit SidewaysWheel(QScrollArea* area) : QObject(area), m_area(area) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        auto* wheel = static_cast<QWheelEvent*>(event);
        // Touchpads may report exact pixels, which are used as they are; otherwise the wheel's
        // angle is scaled by the bar's step.
        const QPoint delta = wheel->pixelDelta().isNull() ? wheel->angleDelta() : wheel->pixelDelta();
        if (qAbs(delta.y()) <= qAbs(delta.x())) return false;
        QScrollBar* bar = m_area->horizontalScrollBar();
        // With nothing to scroll, the event goes on, so a page around the row can still use the
        // wheel.
        if (bar->maximum() <= bar->minimum()) return false;
        // A notch (120) moves the row by three of its steps, as a vertical list would.
        const int step = wheel->pixelDelta().isNull() ? delta.y() * bar->singleStep() * 3 / 120 : delta.y();
        // A positive delta lowers the value, towards the row's start: with a step of 20, a delta
        // of 120 moves it by 120 * 20 * 3 / 120 = 60.
        bar->setValue(bar->value() - step);
        wheel->accept();
        return true;
    }

private:
    QScrollArea* m_area;
};

}  // namespace

void keepChipLabelWhole(QPushButton* chip) {
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // In the chip's own style sheet: a minimum set in code is replaced by the theme's each time the
    // chip is polished (a theme switch), and the layout then squeezed the chip below its label.
    const int label = QFontMetrics(appFont(13, 700)).horizontalAdvance(chip->text()) + 2;
    chip->setStyleSheet(QStringLiteral("min-width: %1px;").arg(label));
}

void scrollSidewaysByWheel(QScrollArea* area) {
    area->viewport()->installEventFilter(new SidewaysWheel(area));
}

FilterChipBar::FilterChipBar(const QList<QWidget*>& chips, QAbstractButton* trailing, QMargins padding, QWidget* parent)
    : QWidget(parent), m_scroll(new QScrollArea(this)), m_row(new QWidget), m_trailing(trailing) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_row->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(padding);
    row->setSpacing(kGap);
    for (QWidget* chip : chips) {
        if (chip) row->addWidget(chip);
    }
    row->addStretch(1);
    m_scroll->setWidget(m_row);
    // setWidget turns the background fill on, so it is switched off again after it.
    m_row->setAutoFillBackground(false);
    m_scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_scroll->setFixedHeight(m_row->sizeHint().height());
    outer->addWidget(m_scroll, 1);
    scrollSidewaysByWheel(m_scroll);
    if (trailing) {
        trailing->setParent(this);
        outer->addWidget(trailing, 0, Qt::AlignVCenter);
    }
}

}  // namespace palvenor

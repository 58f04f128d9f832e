/*
 * Draws a row of pills of which one is selected, shrunk as a whole when there is less room than it
 * wants. naturalPillRects is the one source of geometry: the size hint, the scale, hit testing and
 * painting all start from it. Clicks and keys only emit changed(); the selection moves when the
 * owner calls setSelected, which also starts the fade. Icons depend on the window's width, so the
 * control watches its window and asks for a new layout when the answer changes.
 */
#include "core/widgets/shared/pill_segmented_control.h"

#include "core/theme/app_theme.h"
#include "core/theme/pill_segmented_theme.h"
#include "core/widgets/shared/widget_theme.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>

namespace palvenor {

PillSegmentedControl::PillSegmentedControl(QList<PillItem> items, QVariant selected, QWidget* parent)
    : QWidget(parent), m_items(std::move(items)), m_selected(std::move(selected)), m_animation(new QVariantAnimation(this)) {
    // Maximum lets a layout make the control narrower than its hint but not wider; scale() deals
    // with the narrower case.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // A choice the keyboard must reach as well as the mouse (a product's kind, a sale by weight).
    setFocusPolicy(Qt::StrongFocus);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_progress = v.toReal();
        update();
    });
}

PillSegmentedTheme PillSegmentedControl::pillTheme() const {
    return widgetTheme(this).pill();
}

void PillSegmentedControl::setSelected(const QVariant& value) {
    if (value == m_selected) return;
    // The old index has to be read before m_selected changes, as selectedIndex() looks the value
    // up. An equal value returned above, so setting it again does not restart the fade.
    m_previousIndex = selectedIndex();
    m_selected = value;
    m_animation->stop();
    m_animation->setDuration(pillTheme().animationDurationMs);
    m_progress = 0;
    m_animation->start();
    update();
}

// Gives the first match, or -1 when no item has the value; then no pill is drawn as selected and
// an arrow key goes to the first one.
int PillSegmentedControl::selectedIndex() const {
    for (int i = 0; i < m_items.size(); ++i) {
        if (m_items[i].value == m_selected) return i;
    }
    return -1;
}

bool PillSegmentedControl::showsIcons() const {
    return window()->width() >= kIconMinWindowWidth;
}

QList<QRectF> PillSegmentedControl::naturalPillRects() const {
    const PillSegmentedTheme t = pillTheme();
    const bool icons = showsIcons();
    QList<QRectF> rects;
    qreal x = kTrackPadding;
    // Measured at the selected pill's weight for every item, though the others are drawn at 600,
    // so the pills do not change width when the selection moves.
    const QFontMetricsF fm(appFont(t.labelFontSize, 700));
    const qreal contentHeight = std::max<qreal>(fm.height(), icons ? t.iconSize : 0);
    const qreal h = contentHeight + 2 * t.pillPaddingV;
    for (const PillItem& item : m_items) {
        qreal w = 2 * t.pillPaddingH + fm.horizontalAdvance(item.label);
        if (icons && !item.icon.isEmpty()) w += t.iconSize + kIconGap;
        // Widths are rounded up and the pills touch: one of 61.3 takes 62, and the next starts 62
        // further on.
        rects << QRectF(x, kTrackPadding, std::ceil(w), h);
        x += std::ceil(w);
    }
    return rects;
}

QSizeF PillSegmentedControl::naturalSize() const {
    const QList<QRectF> rects = naturalPillRects();
    if (rects.isEmpty()) return QSizeF(2 * kTrackPadding, 2 * kTrackPadding);
    return QSizeF(rects.last().right() + kTrackPadding, rects.first().height() + 2 * kTrackPadding);
}

// A control 300 wide with a natural width of 400 gets 0.75. Extra width gives 1, so the pills are
// not enlarged.
qreal PillSegmentedControl::scale() const {
    const QSizeF natural = naturalSize();
    if (natural.width() <= 0 || width() >= natural.width()) return 1;
    return width() / natural.width();
}

// In widget coordinates, for comparing with mouse positions: at a scale of 0.75, a pill at 100 and
// 80 wide is found at 75 and 60 wide. paintEvent scales its painter and uses the natural
// rectangles, as these would be scaled twice.
QRectF PillSegmentedControl::pillRect(int index) const {
    const QList<QRectF> rects = naturalPillRects();
    if (index < 0 || index >= rects.size()) return {};
    const qreal s = scale();
    const QRectF r = rects[index];
    return QRectF(r.x() * s, r.y() * s, r.width() * s, r.height() * s);
}

QSize PillSegmentedControl::sizeHint() const {
    // Remembers whether this hint counted the icons, so that showEvent and eventFilter can tell
    // when it no longer holds.
    m_measuredWithIcons = showsIcons();
    return naturalSize().toSize();
}

void PillSegmentedControl::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Built before it was placed in its window, it was measured against its own width.
    if (window() != m_watchedWindow) {
        // The control may have moved to another window since it was last shown, so the filter
        // moves along. When it is a window itself there is nothing else to watch.
        if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = window();
        if (m_watchedWindow != this) m_watchedWindow->installEventFilter(this);
    }
    if (showsIcons() != m_measuredWithIcons) updateGeometry();
}

bool PillSegmentedControl::eventFilter(QObject* watched, QEvent* event) {
    // Asks for a new layout only when the width crosses the icon threshold, not at each resize of
    // the window.
    if (watched == m_watchedWindow && event->type() == QEvent::Resize && showsIcons() != m_measuredWithIcons) {
        updateGeometry();
    }
    return QWidget::eventFilter(watched, event);
}

QSize PillSegmentedControl::minimumSizeHint() const {
    // Without a minimum, a tight layout can squeeze the control below its hint and leave the
    // fitting to scale().
    return QSize(0, 0);
}

void PillSegmentedControl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    update();
}

void PillSegmentedControl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPointF at = event->position();
    for (int i = 0; i < m_items.size(); ++i) {
        // A point on the edge shared by two pills counts for the left one, which is tested first.
        // A click on the track outside the pills, or on the selected pill, emits nothing.
        if (!pillRect(i).contains(at)) continue;
        if (m_items[i].value != m_selected) Q_EMIT changed(m_items[i].value);
        return;
    }
}

void PillSegmentedControl::keyPressEvent(QKeyEvent* event) {
    // Combinations with these modifiers go to the base class, which leaves them for the parent, so
    // shortcuts such as Alt+Left are not taken as a change of pill.
    if (m_items.isEmpty() || event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int current = selectedIndex();
    int next = -1;
    switch (event->key()) {
    case Qt::Key_Left:
    // The arrows stop at the ends instead of wrapping: with three items and the last one current,
    // Right gives min(2, 3) = 2 and no signal follows.
    case Qt::Key_Up: next = current < 0 ? 0 : std::max(0, current - 1); break;
    case Qt::Key_Right:
    case Qt::Key_Down: next = current < 0 ? 0 : std::min(int(m_items.size()) - 1, current + 1); break;
    case Qt::Key_Home: next = 0; break;
    case Qt::Key_End: next = int(m_items.size()) - 1; break;
    default: QWidget::keyPressEvent(event); return;
    }
    // The key counts as handled even when the selection stays, so an arrow pressed at either end
    // does not travel on to the parent.
    event->accept();
    if (next != current) Q_EMIT changed(m_items[next].value);
}

void PillSegmentedControl::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void PillSegmentedControl::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void PillSegmentedControl::paintEvent(QPaintEvent*) {
    const PillSegmentedTheme t = pillTheme();
    const QSizeF natural = naturalSize();
    const qreal s = scale();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // From here on everything is drawn in natural coordinates, and the painter shrinks texts,
    // icons and borders together.
    painter.scale(s, s);

    // Half a pixel in from each side, so the border's 1 pixel pen stays within the bounds.
    const QRectF track = QRectF(QPointF(0, 0), natural).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(t.trackBorderColor, 1));
    painter.setBrush(t.trackColor);
    painter.drawRoundedRect(track, t.trackRadius, t.trackRadius);
    if (hasFocus()) {
        // The same ring as a focused button's, inside the track so the layout does not move.
        painter.setPen(QPen(widgetTheme(this).scheme.primary, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(QPointF(0, 0), natural).adjusted(1, 1, -1, -1), t.trackRadius, t.trackRadius);
    }

    const bool icons = showsIcons();
    const QList<QRectF> rects = naturalPillRects();
    const int selected = selectedIndex();
    for (int i = 0; i < rects.size(); ++i) {
        // The new selection fades in while the previous one fades out.
        qreal emphasis = 0;
        // At a progress of 0.25 the new pill is drawn at 0.25 and the previous one at 0.75. A
        // previous index of -1 matches no pill, so then only the new one fades.
        if (i == selected) emphasis = m_progress;
        if (i == m_previousIndex && i != selected) emphasis = 1 - m_progress;
        const QRectF r = rects[i];
        if (emphasis > 0) {
            painter.setPen(Qt::NoPen);
            for (const BoxShadow& shadow : t.selectedShadows) {
                QColor c = shadow.color;
                c.setAlphaF(c.alphaF() * emphasis);
                painter.setBrush(c);
                // The shadow is a solid shape, moved by its offset and grown by its spread on each
                // side: a spread of 2 turns 80 by 30 into 84 by 34. It is painted before the fill,
                // which goes on top.
                painter.drawRoundedRect(r.translated(shadow.offset).adjusted(-shadow.spreadRadius, -shadow.spreadRadius,
                                                                             shadow.spreadRadius, shadow.spreadRadius),
                                        t.pillRadius, t.pillRadius);
            }
            QColor fill = t.selectedFill;
            fill.setAlphaF(fill.alphaF() * emphasis);
            painter.setBrush(fill);
            painter.drawRoundedRect(r, t.pillRadius, t.pillRadius);
        }
        const bool isSelected = i == selected;
        // Text colour and weight change at once with the selection; only the fill and its shadows
        // fade.
        const QColor fg = isSelected ? t.selectedForeground : t.unselectedForeground;
        const QFont font = appFont(t.labelFontSize, isSelected ? 700 : 600);
        const QFontMetricsF fm(font);
        // Measured again in the font really used, so a lighter label is centred by its own width:
        // 60 of content in a pill of 100 starts 20 in.
        qreal contentWidth = fm.horizontalAdvance(m_items[i].label);
        const bool icon = icons && !m_items[i].icon.isEmpty();
        if (icon) contentWidth += t.iconSize + kIconGap;
        qreal x = r.center().x() - contentWidth / 2;
        if (icon) {
            paintMaterialIcon(painter, QRectF(x, r.center().y() - t.iconSize / 2, t.iconSize, t.iconSize),
                              m_items[i].icon, fg, int(t.iconSize));
            x += t.iconSize + kIconGap;
        }
        painter.setPen(fg);
        painter.setFont(font);
        painter.drawText(QRectF(x, r.top(), r.right() - x, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                         m_items[i].label);
    }
}

}  // namespace palvenor

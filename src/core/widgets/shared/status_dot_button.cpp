/*
 * Draws a tool button in three layers: the style's own panel, the icon, and a status dot over the
 * icon's corner. Colours are looked up at each paint, so setTone() only stores the tone and asks
 * for a repaint.
 */
#include "core/widgets/shared/status_dot_button.h"

#include "core/widgets/shared/widget_theme.h"

#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace palvenor {

StatusDotButton::StatusDotButton(const QString& icon, const QString& tooltip, StatusDotTone tone, QWidget* parent)
    : QToolButton(parent), m_icon(icon), m_tone(tone) {
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
}

void StatusDotButton::setTone(StatusDotTone tone) {
    if (tone == m_tone) return;
    m_tone = tone;
    update();
}

QRectF StatusDotButton::iconRect() const {
    return QRectF((width() - kIconSize) / 2.0, (height() - kIconSize) / 2.0, kIconSize, kIconSize);
}

QRectF StatusDotButton::dotRect() const {
    const QRectF icon = iconRect();
    // In a 40 by 40 button the icon spans 10 to 30 both ways, so the dot spans 24 to 32 across and
    // 8 to 16 down.
    return QRectF(icon.right() + 2 - kDotSize, icon.top() - 2, kDotSize, kDotSize);
}

QColor StatusDotButton::dotColor() const {
    return StatusColors::dot(m_tone, widgetTheme(this).isDark);
}

void StatusDotButton::paintEvent(QPaintEvent*) {
    QStylePainter sp(this);
    QStyleOptionToolButton opt;
    initStyleOption(&opt);
    // Icon and text are emptied so that the style draws only the panel with its hover and pressed
    // states.
    opt.icon = QIcon();
    opt.text.clear();
    sp.drawComplexControl(QStyle::CC_ToolButton, opt);

    const AppTheme& theme = widgetTheme(this);
    QPainter& painter = sp;
    painter.setRenderHint(QPainter::Antialiasing);
    paintMaterialIcon(painter, iconRect(), m_icon, theme.appBar.foreground, kIconSize);
    // The ring sets the dot apart from the icon in the bar's colour, or in the surface colour when
    // the bar's is not valid.
    const QColor ring = theme.appBar.background.isValid() ? theme.appBar.background : theme.scheme.surface;
    painter.setPen(QPen(ring, 1.5));
    painter.setBrush(dotColor());
    painter.drawEllipse(dotRect());
}

}  // namespace palvenor

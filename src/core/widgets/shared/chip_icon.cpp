/*
 * Paints one icon in a colour that follows the selected state. The colour is looked up at each
 * paint instead of being stored, so a repaint is enough to pick up a new state or theme.
 */
#include "core/widgets/shared/chip_icon.h"

#include "core/widgets/shared/widget_theme.h"

#include <QPainter>

namespace palvenor {

ChipIcon::ChipIcon(const QString& icon, bool selected, int size, QWidget* parent)
    : QWidget(parent), m_icon(icon), m_selected(selected), m_size(size) {
    setFixedSize(size, size);
    // Clicks on the icon reach the widget beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ChipIcon::setSelected(bool selected) {
    if (selected == m_selected) return;
    m_selected = selected;
    update();
}

QColor ChipIcon::color() const {
    const ColorScheme& s = widgetTheme(this).scheme;
    return m_selected ? s.primary : s.onSurfaceVariant;
}

void ChipIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintMaterialIcon(painter, rect(), m_icon, color(), m_size);
}

}  // namespace palvenor

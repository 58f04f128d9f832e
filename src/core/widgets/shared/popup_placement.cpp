/*
 * Works out where a popup opens around an anchor and opens a menu there, with all geometry in
 * global coordinates.
 */
#include "core/widgets/shared/popup_placement.h"

#include <QMenu>
#include <QScreen>
#include <QWidget>

namespace palvenor {

QPoint popupTopLeftInside(QSize size, QRect anchor, QRect bounds) {
    const int right = bounds.x() + bounds.width();
    const int bottom = bounds.y() + bounds.height();
    int x = anchor.x();
    // Right-aligned when too wide; the clamp below then favours the left edge.
    if (x + size.width() > right) x = anchor.x() + anchor.width() - size.width();
    x = qMax(bounds.x(), qMin(x, right - size.width()));
    int y = anchor.y() + anchor.height();
    if (y + size.height() > bottom) {
        const int above = anchor.y() - size.height();
        // In bounds 0 to 600, a 400-high menu at an anchor from 300 to 330 fits neither way and
        // starts at 200.
        y = above >= bounds.y() ? above : bottom - size.height();
    }
    y = qMax(bounds.y(), y);
    return {x, y};
}

void popupMenuInsideWindow(QMenu* menu, QWidget* anchor) {
    QWidget* window = anchor->window();
    QRect bounds(window->mapToGlobal(QPoint(0, 0)), window->size());
    if (QScreen* screen = anchor->screen()) bounds &= screen->availableGeometry();
    const QRect at(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    // Style applied first, so sizeHint() is final.
    menu->ensurePolished();
    menu->popup(popupTopLeftInside(menu->sizeHint(), at, bounds));
}

}  // namespace palvenor

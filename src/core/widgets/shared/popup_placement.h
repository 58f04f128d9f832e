#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QMenu;
class QWidget;

namespace palvenor {

// Where a popup of `size` opens for an anchor (both in global coordinates) so it stays inside
// `bounds`: below the anchor from its left edge; ending at the anchor's right edge when it would
// pass the right of the bounds; above the anchor when there is no room below; pushed inside
// whatever remains.
QPoint popupTopLeftInside(QSize size, QRect anchor, QRect bounds);

// Opens the menu under the anchor, kept inside the anchor's window (and its screen): Qt keeps a
// popup only on the screen, so a menu of a button near the window's edge ran past it.
void popupMenuInsideWindow(QMenu* menu, QWidget* anchor);

}  // namespace palvenor

/*
 * Scrolls a grid of many tiles while keeping widgets only for those in or near the view.
 * PosTileLayout does the arithmetic from index to rectangle and from scroll position to index
 * range. PosLazyTileArea keeps the built cells by index and sizes its canvas for the full content,
 * so the scroll bar also covers tiles not built. The public calls that change content or geometry
 * end in fill(), as do scrolling and resizing; it drops cells out of range and asks the factory
 * for the absent ones.
 */
#include "features/pos/presentation/widgets/pos_lazy_tiles.h"

#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>
#include <utility>
#include <cmath>

namespace palvenor {

double PosTileLayout::contentHeight(int count) const {
    const int rows = rowCount(count);
    // Without rows the formula below would subtract one spacing. With 3 rows of 100, spacing 10
    // and margins of 5 it gives 5 + 300 + 20 + 5 = 330.
    if (rows == 0) return marginTop + marginBottom;
    return marginTop + rows * cellHeight + (rows - 1) * spacing + marginBottom;
}

QRectF PosTileLayout::cellRect(int index) const {
    // At least one column, so the division is defined. With 3 columns, index 7 lands in row 2,
    // column 1.
    const int cols = std::max(1, columns);
    const int row = index / cols;
    const int col = index % cols;
    return {marginLeft + col * (cellWidth + spacing), marginTop + row * (cellHeight + spacing), cellWidth, cellHeight};
}

// Returns the first and last index, both included; {0, -1} means none, so a loop over it does not
// run. With 20 tiles in 3 columns, height 100, spacing 10 and top margin 5, the span 230 to 560
// covers rows 2 to 5, so indexes 6 to 17. Rounding down with floor matters for a bottom above the
// first row: it gives row -1, and so an empty range.
std::pair<int, int> PosTileLayout::visibleRange(int count, double top, double bottom) const {
    if (count <= 0 || cellHeight <= 0) return {0, -1};
    const int cols = std::max(1, columns);
    const double pitch = cellHeight + spacing;
    const int firstRow = std::max(0, static_cast<int>(std::floor((top - marginTop) / pitch)));
    const int lastRow = std::min(rowCount(count) - 1, static_cast<int>(std::floor((bottom - marginTop) / pitch)));
    if (lastRow < firstRow) return {0, -1};
    return {firstRow * cols, std::min(count - 1, lastRow * cols + cols - 1)};
}

PosLazyTileArea::PosLazyTileArea(QWidget* parent) : QScrollArea(parent), m_canvas(new QWidget) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    setWidget(m_canvas);
    // After setWidget, which turns filling on: the panel behind shows through, not the window's grey.
    m_canvas->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    m_scroll = new QPropertyAnimation(verticalScrollBar(), "value", this);
}

void PosLazyTileArea::reset(int count, const PosTileLayout& layout) {
    // Later, not now: a theme change polishes a list of widgets taken before this runs.
    for (QWidget* cell : std::as_const(m_cells)) {
        cell->hide();
        cell->deleteLater();
    }
    m_cells.clear();
    m_count = std::max(0, count);
    // Count and layout are stored before the canvas is resized, because a shrinking canvas can
    // move the scroll bar and so run fill() at once.
    m_layout = layout;
    m_canvas->resize(viewport()->width(), static_cast<int>(std::ceil(m_layout.contentHeight(m_count))));
    fill();
}

// For a change of geometry only: the cells are kept and moved to their new rectangles, and the
// count stays.
void PosLazyTileArea::relayout(const PosTileLayout& layout) {
    m_layout = layout;
    m_canvas->resize(viewport()->width(), static_cast<int>(std::ceil(m_layout.contentHeight(m_count))));
    for (auto it = m_cells.cbegin(); it != m_cells.cend(); ++it) {
        it.value()->setGeometry(m_layout.cellRect(it.key()).toAlignedRect());
    }
    fill();
}

// Shows new content from the top, reusing built cells. The rebinder returns true when it has
// fitted a cell to its index; a refused cell, or one past the new count, is dropped and fill()
// makes a new one where needed.
void PosLazyTileArea::rebind(int count, const PosTileLayout& layout, const Rebinder& rebinder) {
    // A glide still running would overwrite the scroll position set to 0 below.
    m_scroll->stop();
    m_count = std::max(0, count);
    m_layout = layout;
    m_canvas->resize(viewport()->width(), static_cast<int>(std::ceil(m_layout.contentHeight(m_count))));
    verticalScrollBar()->setValue(0);
    for (auto it = m_cells.begin(); it != m_cells.end();) {
        if (it.key() < m_count && rebinder(it.key(), it.value())) {
            it.value()->setGeometry(m_layout.cellRect(it.key()).toAlignedRect());
            it.value()->update();
            ++it;
        } else {
            it.value()->hide();
            it.value()->deleteLater();
            it = m_cells.erase(it);
        }
    }
    fill();
}

// Replaces only the cells the caller calls stale; count, layout and scroll position stay.
void PosLazyTileArea::remake(const std::function<bool(int index, QWidget* cell)>& stale) {
    for (auto it = m_cells.begin(); it != m_cells.end();) {
        if (stale(it.key(), it.value())) {
            it.value()->hide();
            it.value()->deleteLater();
            it = m_cells.erase(it);
        } else {
            ++it;
        }
    }
    fill();
}

QList<int> PosLazyTileArea::builtIndexes() const {
    QList<int> indexes = m_cells.keys();
    std::sort(indexes.begin(), indexes.end());
    return indexes;
}

void PosLazyTileArea::forEachCell(const std::function<void(int, QWidget*)>& f) const {
    for (auto it = m_cells.cbegin(); it != m_cells.cend(); ++it) f(it.key(), it.value());
}

// Can be called at any time: when nothing has changed, cells already built are left alone. With
// the bar at 1000 and a view 600 high, it keeps the rows between 400 and 2200.
void PosLazyTileArea::fill() {
    if (!m_factory) return;
    const double top = verticalScrollBar()->value();
    const double screen = std::max(1, viewport()->height());
    // One screen of margin each way, so a short scroll finds its cells built.
    const auto [first, last] = m_layout.visibleRange(m_count, top - screen, top + 2 * screen);
    for (auto it = m_cells.begin(); it != m_cells.end();) {
        if (it.key() < first || it.key() > last) {
            it.value()->hide();
            it.value()->deleteLater();
            it = m_cells.erase(it);
        } else {
            ++it;
        }
    }
    for (int i = first; i <= last; ++i) {
        if (m_cells.contains(i)) continue;
        QWidget* cell = m_factory(i, m_canvas);
        // An index for which the factory gives nothing is not recorded, so the next fill() asks
        // for it again.
        if (!cell) continue;
        cell->setGeometry(m_layout.cellRect(i).toAlignedRect());
        cell->show();
        m_cells.insert(i, cell);
    }
}

// Scrolls just far enough to show the cell: with the bar at 200 and a view of 600, a cell ending
// at 850 moves the bar to 250. The direction decides which edge is checked first, which matters
// for a cell taller than the view: moving down aligns its bottom, moving up its top.
void PosLazyTileArea::revealCell(int index, bool movingDown, int animateMs) {
    if (index < 0 || index >= m_count) return;
    const QRectF cell = m_layout.cellRect(index);
    QScrollBar* bar = verticalScrollBar();
    const int viewHeight = viewport()->height();
    int target = bar->value();
    if (movingDown) {
        if (cell.bottom() > bar->value() + viewHeight) target = static_cast<int>(std::ceil(cell.bottom() - viewHeight));
        else if (cell.top() < bar->value()) target = static_cast<int>(cell.top());
    } else {
        if (cell.top() < bar->value()) target = static_cast<int>(cell.top());
        else if (cell.bottom() > bar->value() + viewHeight) target = static_cast<int>(std::ceil(cell.bottom() - viewHeight));
    }
    target = std::clamp(target, bar->minimum(), bar->maximum());
    if (target == bar->value()) return;
    m_scroll->stop();
    if (animateMs <= 0) {
        bar->setValue(target);
        return;
    }
    m_scroll->setDuration(animateMs);
    m_scroll->setStartValue(bar->value());
    m_scroll->setEndValue(target);
    m_scroll->start();
}

void PosLazyTileArea::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    const int width = viewport()->width();
    // The area does not size its canvas itself, so the width follows here; the height stays until
    // a new layout is given.
    m_canvas->resize(width, m_canvas->height());
    if (width != m_lastWidth) {
        // Stored before the signal, so a resize to the same width caused by a listener does not
        // emit it again.
        m_lastWidth = width;
        Q_EMIT viewportWidthChanged(width);
    }
    fill();
}

void PosLazyTileArea::scrollContentsBy(int dx, int dy) {
    QScrollArea::scrollContentsBy(dx, dy);
    // The wheel, the bar and the glide all pass through here, so cells are built while the content
    // moves.
    fill();
}

}  // namespace palvenor

#pragma once

#include <QHash>
#include <QScrollArea>

#include <functional>

class QPropertyAnimation;

namespace palvenor {

// Where the cells of a lazily built list or grid go: columns, cell size, gaps and the free margins
// around them.
struct PosTileLayout {
    int columns = 1;
    double cellWidth = 0;
    double cellHeight = 0;
    double spacing = 0;   // between rows and between columns
    double marginLeft = 0;
    double marginTop = 0;
    double marginRight = 0;
    double marginBottom = 0;

    int rowCount(int count) const { return columns > 0 ? (count + columns - 1) / columns : 0; }
    double contentHeight(int count) const;
    QRectF cellRect(int index) const;
    // The first and last index whose cell meets the band [top, bottom); first > last when none.
    std::pair<int, int> visibleRange(int count, double top, double bottom) const;
};

// A vertically scrolling area whose cells are widgets made only while they are in view (plus one
// screen of margin above and below): a list of 10,000 items costs the few cells on screen. Cells
// that scroll away are deleted; the factory makes them again when they come back.
class PosLazyTileArea : public QScrollArea {
    Q_OBJECT
public:
    using Factory = std::function<QWidget*(int index, QWidget* parent)>;

    explicit PosLazyTileArea(QWidget* parent = nullptr);

    void setFactory(Factory factory) { m_factory = std::move(factory); }
    // Drops every cell and lays out count items anew.
    void reset(int count, const PosTileLayout& layout);
    // Keeps the cells, moving them to a new layout (a change of width).
    void relayout(const PosTileLayout& layout);
    // Lays out count items anew from the top, keeping the built cells the rebinder could point at
    // their index's new item (it answers false for one it cannot); the rest are dropped and the
    // missing ones made. Cheaper than reset when the items change but the cells look alike.
    using Rebinder = std::function<bool(int index, QWidget* cell)>;
    void rebind(int count, const PosTileLayout& layout, const Rebinder& rebinder);

    // Makes again, in place and without scrolling, the built cells that `stale` picks.
    void remake(const std::function<bool(int index, QWidget* cell)>& stale);

    int count() const { return m_count; }
    const PosTileLayout& tileLayout() const { return m_layout; }
    // The cell shown for an index, or null when it is not built.
    QWidget* cellAt(int index) const { return m_cells.value(index); }
    int builtCount() const { return static_cast<int>(m_cells.size()); }
    QList<int> builtIndexes() const;
    // Calls f on every built cell.
    void forEachCell(const std::function<void(int, QWidget*)>& f) const;

    // Scrolls so the cell is in view: kept at the bottom edge when moving down, the top when up;
    // animated over the given milliseconds (0: at once).
    void revealCell(int index, bool movingDown, int animateMs = 0);

Q_SIGNALS:
    // The viewport's width changed; the owner may hand in a new layout.
    void viewportWidthChanged(int width);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void fill();

    Factory m_factory;
    PosTileLayout m_layout;
    int m_count = 0;
    QWidget* m_canvas;
    QHash<int, QWidget*> m_cells;
    QPropertyAnimation* m_scroll = nullptr;
    int m_lastWidth = -1;
};

}  // namespace palvenor

#pragma once

#include <QListView>
#include <QScrollBar>

namespace palvenor {

// A list view whose viewport margins its owner sets (the outer margin of a grid), and which can
// scroll on past its last row by a given room, so a floating button over the list's bottom
// corner never covers that row once scrolled to the end.
class MarginListView : public QListView {
public:
    using QListView::QListView;
    using QListView::setViewportMargins;

    void setBottomRoom(int pixels) {
        if (pixels == m_bottomRoom) return;
        m_bottomRoom = pixels;
        updateGeometries();
    }
    int bottomRoom() const { return m_bottomRoom; }

protected:
    void updateGeometries() override {
        QScrollBar* bar = verticalScrollBar();
        const int before = bar->value();
        QListView::updateGeometries();
        if (m_bottomRoom <= 0) return;
        const int reach = contentsSize().height() + m_bottomRoom - viewport()->height();
        if (reach > bar->maximum()) bar->setMaximum(reach);
        // The base class clamps the position to its own range first: a list scrolled into the
        // room would drop back under the button at every relayout (a theme switch).
        if (before > bar->value()) bar->setValue(qMin(before, bar->maximum()));
    }

private:
    int m_bottomRoom = 0;
};

}  // namespace palvenor

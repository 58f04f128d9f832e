#pragma once

#include <QListView>

namespace palvenor {

// A list view whose viewport margins its owner sets: room under the last row for a floating
// button, or the outer margin of a grid.
class MarginListView : public QListView {
public:
    using QListView::QListView;
    using QListView::setViewportMargins;
};

}  // namespace palvenor

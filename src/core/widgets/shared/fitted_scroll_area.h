#pragma once

#include <QScrollArea>

namespace palvenor {

// A scroll area that asks for its content's whole present size, so the dialog or panel holding it
// grows with the content up to the room it has and scrolls only beyond that. QScrollArea's own
// hint keeps the content's first size for good and stops at 24 lines of text.
class FittedScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override {
        const QWidget* content = widget();
        if (!content) return QScrollArea::sizeHint();
        const int frame = 2 * frameWidth();
        QSize inner = content->sizeHint();
        // Wrapped text is as tall as the width it really has makes it, once shown.
        if (content->hasHeightForWidth() && isVisible() && viewport()->width() > 0) {
            inner.setHeight(qMax(inner.height(), content->heightForWidth(viewport()->width())));
        }
        // Two pixels over: wrapped text's fractional line heights round differently in the layout,
        // and a pixel short brings in a scroll bar for nothing.
        return {inner.width() + frame, inner.height() + frame + 2};
    }
    QSize minimumSizeHint() const override { return {100, 120}; }
};

}  // namespace palvenor

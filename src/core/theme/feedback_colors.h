#pragma once

#include <QColor>

namespace palvenor {

// The fixed colours of the feedback bars that report how an operation ended, the same in both
// themes, with white text on them: green for a clean result, amber for one with warnings.
// Errors use the theme's own error bar.
struct FeedbackColors {
    static QColor success() { return QColor::fromRgba(0xFF188038); }
    static QColor warning() { return QColor::fromRgba(0xFFB45309); }
    static QColor onBar() { return QColor::fromRgba(0xFFFFFFFF); }
};

}  // namespace palvenor

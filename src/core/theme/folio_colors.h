#pragma once

#include "core/theme/seed_scheme.h"

#include <QColor>

namespace palvenor {

// How many free folios a range or a document type has left: none, below a tenth of its total,
// or enough.
enum class FolioFreeLevel { none, low, ok };

// Colours of the free-folio pill and of a range's usage bar.
struct FolioColors {
    static QColor badgeText(FolioFreeLevel level, const ColorScheme& scheme);
    static QColor badgeFill(FolioFreeLevel level, const ColorScheme& scheme);
    // Red when used up, amber when low, blue otherwise.
    static QColor usageBar(FolioFreeLevel level, bool dark);
};

}  // namespace palvenor

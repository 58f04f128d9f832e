#pragma once

#include "core/theme/seed_scheme.h"

#include <QColor>

namespace palvenor {

// The colours of a stock level (ok, warning, critical = 0, 1, 2): accent for icons and the border
// of a selected card, background of pills and cards, text on that background. Critical takes the
// scheme's error colours.
struct StockLevelColors {
    QColor accent;
    QColor background;
    QColor text;
};
StockLevelColors stockLevelColors(int level, const ColorScheme& scheme, bool dark);

// The arrow and figures of a movement into stock (green) in the product's history.
QColor stockEntryColor(bool dark);
// The icon colours of the adjustment types: entries green, exits red.
QColor adjustmentIconColor(bool entry, bool dark);

}  // namespace palvenor

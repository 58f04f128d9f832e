/*
 * Picks stock colours by level or by direction of movement. Levels 0 and 1 use constants chosen by
 * dark and ignore the scheme, while the critical level uses the scheme and ignores dark, so
 * callers must pass a flag that matches the scheme.
 */
#include "core/theme/stock_colors.h"

namespace palvenor {

StockLevelColors stockLevelColors(int level, const ColorScheme& scheme, bool dark) {
    switch (level) {
    case 0:
        return dark ? StockLevelColors{QColor::fromRgba(0xFF81C995), QColor::fromRgba(0xFF0F2B1A), QColor::fromRgba(0xFF81C995)}
                    : StockLevelColors{QColor::fromRgba(0xFF188038), QColor::fromRgba(0xFFE6F4EA), QColor::fromRgba(0xFF0D652D)};
    case 1:
        return dark ? StockLevelColors{QColor::fromRgba(0xFFE0A33A), QColor::fromRgba(0xFF3A2A0C), QColor::fromRgba(0xFFE0A33A)}
                    : StockLevelColors{QColor::fromRgba(0xFFB45309), QColor::fromRgba(0xFFF8E7D0), QColor::fromRgba(0xFF6D3F00)};
    // Reached by 2 and by any unknown level, so an unexpected value shows as critical rather than
    // as fine.
    default: {
        const QColor background = scheme.errorContainer.isValid() ? scheme.errorContainer : scheme.error;
        const QColor text = scheme.onErrorContainer.isValid() ? scheme.onErrorContainer : scheme.onError;
        return {scheme.error, background, text};
    }
    }
}

QColor stockEntryColor(bool dark) {
    return QColor::fromRgba(dark ? 0xFF81C995 : 0xFF188038);
}

QColor adjustmentIconColor(bool entry, bool dark) {
    if (entry) return stockEntryColor(dark);
    return QColor::fromRgba(dark ? 0xFFF0857A : 0xFFB3261E);
}

}  // namespace palvenor

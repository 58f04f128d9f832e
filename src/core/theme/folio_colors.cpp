#include "core/theme/folio_colors.h"

namespace palvenor {

QColor FolioColors::badgeText(FolioFreeLevel level, const ColorScheme& scheme) {
    const bool dark = scheme.isDark;
    switch (level) {
    case FolioFreeLevel::ok: return QColor::fromRgba(dark ? 0xFFE3E7EC : 0xFF1F232A);
    // On the pale amber the amber of the bar read at 4.1:1: the darker amber text of the warning pill.
    case FolioFreeLevel::low: return QColor::fromRgba(dark ? 0xFFE0A33A : 0xFF6D3F00);
    case FolioFreeLevel::none: break;
    }
    // On the dark error container the light red read at 3.7:1: the container's own text colour.
    return dark ? scheme.onErrorContainer : QColor::fromRgba(0xFFB3261E);
}

QColor FolioColors::badgeFill(FolioFreeLevel level, const ColorScheme& scheme) {
    const bool dark = scheme.isDark;
    switch (level) {
    case FolioFreeLevel::ok: return QColor::fromRgba(dark ? 0xFF303641 : 0xFFE8EBEF);
    case FolioFreeLevel::low: return QColor::fromRgba(dark ? 0xFF3A2A0C : 0xFFF8E7D0);
    case FolioFreeLevel::none: break;
    }
    return scheme.errorContainer;
}

QColor FolioColors::usageBar(FolioFreeLevel level, bool dark) {
    switch (level) {
    case FolioFreeLevel::ok: return QColor::fromRgba(dark ? 0xFF3B82E8 : 0xFF1A73E8);
    case FolioFreeLevel::low: return QColor::fromRgba(dark ? 0xFFE0A33A : 0xFFB45309);
    case FolioFreeLevel::none: break;
    }
    return QColor::fromRgba(dark ? 0xFFF0857A : 0xFFB3261E);
}

}  // namespace palvenor

/*
 * Maps a notification severity to two roles of the given scheme, and a brightness flag to the
 * fixed banner shades, with no state kept.
 */
#include "core/theme/notification_colors.h"

namespace palvenor {

SeverityColors notificationSeverityColors(int severity, const ColorScheme& scheme) {
    switch (severity) {
    case 0:
        return {scheme.error, scheme.errorContainer};
    case 1:
        return {scheme.tertiary.isValid() ? scheme.tertiary : scheme.secondary, scheme.tertiaryContainer};
    // Anything other than 0 or 1, negative values included, takes the info colours.
    default:
        return {scheme.primary, scheme.primaryContainer};
    }
}

UnassignedBannerColors unassignedEventsBannerColors(bool dark) {
    if (dark) return {QColor::fromRgb(0x3A, 0x2A, 0x0C), QColor::fromRgb(0xE0, 0xA3, 0x3A)};
    return {QColor::fromRgb(0xF8, 0xE7, 0xD0), QColor::fromRgb(0x6D, 0x3F, 0x00)};
}

}  // namespace palvenor

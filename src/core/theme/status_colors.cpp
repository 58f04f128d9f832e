/*
 * Looks up status colours by tone, as fixed opaque shades except where the scheme decides. dot()
 * takes brightness as a flag, while the two pill functions read it from the scheme. The switches
 * have no default: the error tone breaks out to the last return, which also serves a value outside
 * the enum.
 */
#include "core/theme/status_colors.h"

namespace palvenor {

QColor StatusColors::dot(StatusDotTone tone, bool dark) {
    switch (tone) {
    case StatusDotTone::ok:
        return QColor::fromRgba(dark ? 0xFF81C995 : 0xFF188038);
    case StatusDotTone::warning:
        return QColor::fromRgba(dark ? 0xFFE0A33A : 0xFFB45309);
    case StatusDotTone::neutral:
        return QColor::fromRgba(dark ? 0xFF9CA5B3 : 0xFF5F6877);
    case StatusDotTone::error:
        break;
    }
    return QColor::fromRgba(dark ? 0xFFF0857A : 0xFFB3261E);
}

QColor StatusColors::pillBackground(StatusDotTone tone, const ColorScheme& scheme) {
    const bool dark = scheme.isDark;
    switch (tone) {
    case StatusDotTone::ok:
        return QColor::fromRgba(dark ? 0xFF0F2B1A : 0xFFE6F4EA);
    case StatusDotTone::warning:
        return QColor::fromRgba(dark ? 0xFF3A2A0C : 0xFFF8E7D0);
    case StatusDotTone::neutral:
        return QColor::fromRgba(dark ? 0xFF303641 : 0xFFE8EBEF);
    case StatusDotTone::error:
        break;
    }
    return scheme.errorContainer.isValid() ? scheme.errorContainer : scheme.error;
}

QColor StatusColors::pillForeground(StatusDotTone tone, const ColorScheme& scheme) {
    const bool dark = scheme.isDark;
    switch (tone) {
    case StatusDotTone::ok:
        return QColor::fromRgba(dark ? 0xFF81C995 : 0xFF0D652D);
    case StatusDotTone::warning:
        return QColor::fromRgba(dark ? 0xFFE0A33A : 0xFF6D3F00);
    case StatusDotTone::neutral:
        return scheme.onSurface;
    case StatusDotTone::error:
        break;
    }
    // Tests errorContainer, not onErrorContainer, so that it makes the same choice as
    // pillBackground(): onErrorContainer goes with the container, onError with the plain error
    // fill.
    return scheme.errorContainer.isValid() ? scheme.onErrorContainer : scheme.onError;
}

}  // namespace palvenor

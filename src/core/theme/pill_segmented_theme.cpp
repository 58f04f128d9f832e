/*
 * Supplies two ready-made sets of pill control colours and blends between sets. light() and dark()
 * fill in only colours and shadows, so radii, paddings and font sizes keep the struct's defaults.
 * lerp() builds a new value from two sets and leaves both untouched, passing its colours through
 * lerpColor(), which other code can call on its own.
 */
#include "core/theme/pill_segmented_theme.h"

#include <algorithm>
#include <cmath>

namespace palvenor {

PillSegmentedTheme PillSegmentedTheme::light() {
    PillSegmentedTheme t;
    // fromRgba reads 0xAARRGGBB and keeps the alpha: 0x1F is 31 of 255, about 12 %, so the track
    // tints whatever lies below it. fromRgb would drop the alpha and paint it solid.
    t.trackColor = QColor::fromRgba(0x1F201E1D);
    t.trackBorderColor = QColor::fromRgba(0x00000000);
    t.selectedFill = QColor::fromRgba(0xFFFFFFFF);
    t.selectedForeground = QColor::fromRgba(0xFF1A73E8);
    // A shade darker than the muted grey: over the grey track on the page grey, that read at 4.2:1.
    t.unselectedForeground = QColor::fromRgba(0xFF566070);
    t.selectedShadows = {BoxShadow{QColor::fromRgba(0x1A000000), QPointF(0, 1), 3, 0}};
    return t;
}

PillSegmentedTheme PillSegmentedTheme::dark() {
    PillSegmentedTheme t;
    t.trackColor = QColor::fromRgba(0x14FFFFFF);
    t.trackBorderColor = QColor::fromRgba(0x38FFFFFF);
    t.selectedFill = QColor::fromRgba(0xFFFFFFFF);
    t.selectedForeground = QColor::fromRgba(0xFF1A73E8);
    t.unselectedForeground = QColor::fromRgba(0xBFFFFFFF);
    t.selectedShadows = {BoxShadow{QColor::fromRgba(0x33000000), QPointF(0, 1), 3, 0}};
    return t;
}

QColor lerpColor(const QColor& a, const QColor& b, double t) {
    // Clamped before rounding, so a t outside 0..1 cannot hand QColor an invalid channel. From 0
    // to 255 at t = 0.5 gives 127.5, which rounds to 128.
    auto mix = [t](int x, int y) { return int(std::lround(std::clamp(x + (y - x) * t, 0.0, 255.0))); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()), mix(a.alpha(), b.alpha()));
}

PillSegmentedTheme PillSegmentedTheme::lerp(const PillSegmentedTheme* other, double t) const {
    if (!other) return *this;
    // An undefined t behaves as the far end, as the shadows do.
    const double k = std::isnan(t) ? 1.0 : t;
    // Sizes are not clamped: with t = 2 a radius going from 8 to 12 becomes 16.
    auto num = [k](qreal a, qreal b) { return a + (b - a) * k; };
    PillSegmentedTheme out;
    out.trackColor = lerpColor(trackColor, other->trackColor, k);
    out.trackBorderColor = lerpColor(trackBorderColor, other->trackBorderColor, k);
    out.selectedFill = lerpColor(selectedFill, other->selectedFill, k);
    out.selectedForeground = lerpColor(selectedForeground, other->selectedForeground, k);
    out.unselectedForeground = lerpColor(unselectedForeground, other->unselectedForeground, k);
    out.selectedShadows = t < 0.5 ? selectedShadows : other->selectedShadows;
    out.pillRadius = num(pillRadius, other->pillRadius);
    out.trackRadius = num(trackRadius, other->trackRadius);
    out.pillPaddingH = num(pillPaddingH, other->pillPaddingH);
    out.pillPaddingV = num(pillPaddingV, other->pillPaddingV);
    out.iconSize = num(iconSize, other->iconSize);
    out.labelFontSize = num(labelFontSize, other->labelFontSize);
    out.animationDurationMs = 150;
    return out;
}

}  // namespace palvenor

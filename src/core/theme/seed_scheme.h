#pragma once

#include <QColor>
#include <QRgb>

namespace palvenor {

// The colour roles of a theme. Built from a seed colour by colorSchemeFromSeed, then the
// brand roles are replaced by AppTheme.
struct ColorScheme {
    bool isDark = false;
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor background, onBackground;
    QColor surface, onSurface, surfaceVariant, onSurfaceVariant;
    QColor outline, outlineVariant;
    QColor shadow, scrim;
    QColor inverseSurface, onInverseSurface, inversePrimary;

    friend bool operator==(const ColorScheme&, const ColorScheme&) = default;
};

// A colour of the given CIE LCh hue (degrees), chroma and tone (L*, 0..100). The chroma is
// reduced until the colour fits in sRGB, so the tone is kept exactly.
QColor toneColor(double hue, double chroma, double tone);

// CIE L*, C* and h (degrees) of an sRGB colour.
struct Lch {
    double l = 0;
    double c = 0;
    double h = 0;
};
Lch toLch(const QColor& color);

// A complete scheme derived from a seed colour: tonal palettes of the seed's hue (primary,
// secondary with little chroma, neutrals), a tertiary palette 60 degrees on, and a red error
// palette; light schemes take dark tones for accents and light ones for containers, dark
// schemes the reverse. Pure and deterministic.
ColorScheme colorSchemeFromSeed(QRgb seed, bool dark);

}  // namespace palvenor

/*
 * Turns a seed colour into a full set of colour roles by way of CIE LCh. toLch() reads the seed's
 * hue and chroma, colorSchemeFromSeed() makes palettes from them, and each role asks a palette for
 * one tone. toneColor() then goes back through lchToLinear(), inGamut() and fromLinear() to an
 * sRGB colour. The forward and inverse steps must keep matching white points, thresholds and
 * matrices, or a colour would not survive the round trip.
 */
#include "core/theme/seed_scheme.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace palvenor {

namespace {

// D65 reference white.
constexpr double kXn = 0.95047;
constexpr double kYn = 1.0;
constexpr double kZn = 1.08883;

double toLinear(double c) {
    // The sRGB curve is a straight line near black and a power above it. 0.04045 / 12.92 is the
    // 0.0031308 at which toGamma(), the inverse, changes branch.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double toGamma(double c) {
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

double labF(double t) {
    constexpr double e = 216.0 / 24389.0;
    constexpr double k = 24389.0 / 27.0;
    // Below the limit (about 0.00886) a straight line replaces the cube root, whose slope would
    // grow without bound near 0. For t = 0 it gives 16/116, which toLch() turns into L* 0.
    return t > e ? std::cbrt(t) : (k * t + 16.0) / 116.0;
}

double labFInv(double f) {
    constexpr double e = 216.0 / 24389.0;
    constexpr double k = 24389.0 / 27.0;
    const double f3 = f * f * f;
    // The branch is chosen on the cube, since that is the t which labF() compared with e.
    return f3 > e ? f3 : (116.0 * f - 16.0) / k;
}

struct Rgb {
    double r, g, b;  // linear
};

Rgb lchToLinear(double l, double c, double hDeg) {
    const double h = hDeg * std::numbers::pi / 180.0;
    const double a = c * std::cos(h);
    const double b = c * std::sin(h);
    // Lightness alone sets fy; a and b only shift fx and fz away from it. With no chroma the three
    // are equal and the result is a grey: tone 50 gives 66/116 cubed, about 0.184 in each channel,
    // or 119 after fromLinear().
    const double fy = (l + 16.0) / 116.0;
    const double fx = fy + a / 500.0;
    const double fz = fy - b / 200.0;
    const double x = kXn * labFInv(fx);
    const double y = kYn * labFInv(fy);
    const double z = kZn * labFInv(fz);
    // Left unclamped, since inGamut() recognises a colour that sRGB cannot show by a channel below
    // 0 or above 1.
    return {3.2404542 * x - 1.5371385 * y - 0.4985314 * z, -0.9692660 * x + 1.8760108 * y + 0.0415560 * z,
            0.0556434 * x - 0.2040259 * y + 1.0572252 * z};
}

bool inGamut(const Rgb& c) {
    // The tolerance absorbs rounding error at the edge of sRGB; fromLinear() clamps the tiny
    // excess away.
    constexpr double eps = 1e-9;
    return c.r >= -eps && c.r <= 1 + eps && c.g >= -eps && c.g <= 1 + eps && c.b >= -eps && c.b <= 1 + eps;
}

QColor fromLinear(const Rgb& c) {
    auto channel = [](double v) { return int(std::lround(std::clamp(toGamma(std::clamp(v, 0.0, 1.0)), 0.0, 1.0) * 255.0)); };
    return QColor(channel(c.r), channel(c.g), channel(c.b));
}

double normalizeHue(double h) {
    h = std::fmod(h, 360.0);
    // fmod keeps the sign, so -30 needs the added turn to become 330, while 390 is already 30.
    return h < 0 ? h + 360.0 : h;
}

struct Palette {
    double hue;
    double chroma;
    QColor tone(double t) const { return toneColor(hue, chroma, t); }
};

}  // namespace

Lch toLch(const QColor& color) {
    const double r = toLinear(color.redF());
    const double g = toLinear(color.greenF());
    const double b = toLinear(color.blueF());
    const double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
    const double fx = labF(x / kXn);
    const double fy = labF(y / kYn);
    const double fz = labF(z / kZn);
    const double l = 116.0 * fy - 16.0;
    const double a = 500.0 * (fx - fy);
    const double bb = 200.0 * (fy - fz);
    return {l, std::hypot(a, bb), normalizeHue(std::atan2(bb, a) * 180.0 / std::numbers::pi)};
}

QColor toneColor(double hue, double chroma, double tone) {
    tone = std::clamp(tone, 0.0, 100.0);
    // Black and white leave no room for chroma, so both ends are returned without a search.
    if (tone <= 0.0) return QColor(0, 0, 0);
    if (tone >= 100.0) return QColor(255, 255, 255);
    Rgb best = lchToLinear(tone, 0.0, hue);
    if (inGamut(lchToLinear(tone, chroma, hue))) return fromLinear(lchToLinear(tone, chroma, hue));
    // Bisects for the largest chroma that fits: lo is the side that fits (0 is the grey in best),
    // hi the side that failed. From 48 the first trial is 24, then 36 if that fits or 12 if not.
    // Forty halvings leave a gap far below one 8-bit step.
    double lo = 0.0, hi = std::max(chroma, 0.0);
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2.0;
        const Rgb c = lchToLinear(tone, mid, hue);
        if (inGamut(c)) {
            lo = mid;
            best = c;
        } else {
            hi = mid;
        }
    }
    return fromLinear(best);
}

ColorScheme colorSchemeFromSeed(QRgb seed, bool dark) {
    const Lch s = toLch(QColor::fromRgb(seed));
    // A dull seed is raised to chroma 48 so that the primary palette stays colourful; a stronger
    // seed keeps its own.
    const Palette p{s.h, std::max(s.c, 48.0)};
    const Palette sec{s.h, 16.0};
    const Palette ter{normalizeHue(s.h + 60.0), 24.0};
    const Palette n{s.h, 4.0};
    const Palette nv{s.h, 8.0};
    // The error hue comes from a fixed red, so it does not follow the seed.
    const Palette e{toLch(QColor(0xBA, 0x1A, 0x1A)).h, 84.0};

    ColorScheme c;
    c.isDark = dark;
    if (!dark) {
        // A role and its "on" partner lie far apart in tone so that text stays readable: tone 40
        // has a luminance of about 0.113, which against white gives 1.05 / 0.163, about 6.5:1.
        c.primary = p.tone(40), c.onPrimary = p.tone(100), c.primaryContainer = p.tone(90), c.onPrimaryContainer = p.tone(10);
        c.secondary = sec.tone(40), c.onSecondary = sec.tone(100), c.secondaryContainer = sec.tone(90),
        c.onSecondaryContainer = sec.tone(10);
        c.tertiary = ter.tone(40), c.onTertiary = ter.tone(100), c.tertiaryContainer = ter.tone(90),
        c.onTertiaryContainer = ter.tone(10);
        c.error = e.tone(40), c.onError = e.tone(100), c.errorContainer = e.tone(90), c.onErrorContainer = e.tone(10);
        c.background = n.tone(99), c.onBackground = n.tone(10);
        c.surface = n.tone(99), c.onSurface = n.tone(10), c.surfaceVariant = nv.tone(90), c.onSurfaceVariant = nv.tone(30);
        c.outline = nv.tone(50), c.outlineVariant = nv.tone(80);
        c.inverseSurface = n.tone(20), c.onInverseSurface = n.tone(95), c.inversePrimary = p.tone(80);
    } else {
        // The same palettes with the tones turned round: accents at 80 carry text at 20, and
        // containers at 30 carry text at 90.
        c.primary = p.tone(80), c.onPrimary = p.tone(20), c.primaryContainer = p.tone(30), c.onPrimaryContainer = p.tone(90);
        c.secondary = sec.tone(80), c.onSecondary = sec.tone(20), c.secondaryContainer = sec.tone(30),
        c.onSecondaryContainer = sec.tone(90);
        c.tertiary = ter.tone(80), c.onTertiary = ter.tone(20), c.tertiaryContainer = ter.tone(30),
        c.onTertiaryContainer = ter.tone(90);
        c.error = e.tone(80), c.onError = e.tone(20), c.errorContainer = e.tone(30), c.onErrorContainer = e.tone(90);
        c.background = n.tone(10), c.onBackground = n.tone(90);
        c.surface = n.tone(10), c.onSurface = n.tone(90), c.surfaceVariant = nv.tone(30), c.onSurfaceVariant = nv.tone(80);
        c.outline = nv.tone(60), c.outlineVariant = nv.tone(30);
        c.inverseSurface = n.tone(90), c.onInverseSurface = n.tone(20), c.inversePrimary = p.tone(40);
    }
    c.shadow = n.tone(0);
    c.scrim = n.tone(0);
    return c;
}

}  // namespace palvenor

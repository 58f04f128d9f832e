/*
 * Turns a dark or light flag into one AppTheme value and then renders that value for Qt. Its brand
 * colours are laid over a scheme generated from a seed and spread to the per-widget parts, so a
 * theme is complete before anything reads it. From there palette() serves what the platform style
 * paints, styleSheet() serves widgets picked by type or by their `pvRole` and `variant`
 * properties, and BoxDecoration and the shadow helpers serve code that paints by itself. Text
 * styles are small values that become either a QFont or sheet text. There is no shared mutable
 * state: each call builds its result from its arguments or from the theme it is called on.
 */
#include "core/theme/app_theme.h"

#include "core/theme/disabled_colors.h"
#include "core/theme/material_icons.h"

#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace palvenor {

namespace {

// fromRgba keeps the top byte as alpha, where QColor's constructor from a QRgb ignores it. The
// dialog shadow 0x14000000 depends on this: its alpha is 20 of 255, about 8 %, and without it the
// shadow would be solid black.
QColor argb(QRgb value) {
    return QColor::fromRgba(value);
}

// The opacity replaces the colour's own alpha; the two are not multiplied.
QColor withOpacity(const QColor& c, double opacity) {
    QColor out = c;
    out.setAlphaF(float(opacity));
    return out;
}

// The colour of an overlay of the given opacity drawn over a base.
QColor blend(const QColor& base, const QColor& overlay, double opacity) {
    // The overlay's own alpha is dropped and the base's put in its place, so only `opacity` sets
    // the weight and the result stays as opaque as the base. An overlay that already carries an
    // alpha is therefore not thinned twice.
    return lerpColor(base, QColor(overlay.red(), overlay.green(), overlay.blue(), base.alpha()), opacity);
}

// Rounds to whole pixels, so 1.5 becomes 2px and 0.4 becomes 0px. A length that needs its
// fraction, such as letter spacing, must not go through here.
QString px(qreal v) {
    return QString::number(std::lround(v)) + QStringLiteral("px");
}

// The generated scheme comes first and the brand values replace part of it. Both branches set the
// same ten roles, so a role added to one belongs in the other as well. Roles set in neither, such
// as error, secondaryContainer, tertiary and shadow, keep the value generated from the seed and
// are read further down by the palette and the sheet.
ColorScheme brandScheme(bool dark) {
    ColorScheme s = colorSchemeFromSeed(brand::kSeed, dark);
    if (!dark) {
        s.primary = argb(0xFF1A73E8);
        s.onPrimary = argb(0xFFFFFFFF);
        s.primaryContainer = argb(0xFFE8F0FE);
        // The brand blue read at 3.9:1 on its pale container: a darker blue of the same hue.
        s.onPrimaryContainer = argb(0xFF1967D2);
        s.surface = argb(0xFFFFFFFF);
        s.onSurface = argb(0xFF1F232A);
        s.onSurfaceVariant = argb(0xFF5F6877);
        // The neutral chip and badge fill: the muted text reads on it at 4.5:1 (4.4 on the
        // generated grey).
        s.surfaceVariant = argb(0xFFE8EBEF);
        s.outline = argb(0xFFDADCE0);
        s.outlineVariant = argb(0xFFEDF0F3);
    } else {
        s.primary = argb(0xFF8AB4F8);
        s.onPrimary = argb(0xFF14284B);
        s.primaryContainer = argb(0xFF14284B);
        s.onPrimaryContainer = argb(0xFFAECBFA);
        s.surface = argb(0xFF262B35);
        s.onSurface = argb(0xFFF1F3F5);
        s.onSurfaceVariant = argb(0xFF9CA5B3);
        // As in light mode: the generated grey left the muted text at 3.8:1.
        s.surfaceVariant = argb(0xFF303641);
        s.outline = argb(0xFF3A404C);
        s.outlineVariant = argb(0xFF2E333D);
    }
    return s;
}

// Filled buttons keep the brand colour in dark mode instead of the lighter dark primary.
ButtonTheme filledButtonTheme(const ColorScheme& s, bool brandColours) {
    ButtonTheme b;
    b.background = brandColours ? argb(brand::kSeed) : s.primary;
    b.foreground = brandColours ? argb(0xFFFFFFFF) : s.onPrimary;
    b.radius = AppRadius::buttonBR;
    b.minWidth = 0;
    b.minHeight = 48;
    b.paddingH = 24;
    b.paddingV = 0;
    b.text = AppTextStyles::button();
    return b;
}

// Order matters here: the scheme is set first because most parts copy from it through `s`, and
// pageBackground, dialog.background and tabBar.indicator are each set before the line that copies
// them. The parts hold copies, so a later change to `scheme` alone does not reach them;
// dialogPage() reassigns each part it changes for that reason.
AppTheme build(bool dark) {
    AppTheme t;
    t.isDark = dark;
    t.scheme = brandScheme(dark);
    const ColorScheme& s = t.scheme;
    t.pageBackground = argb(dark ? brand::kDarkPageBackground : brand::kLightPageBackground);
    // The overlays are translucent, so a widget without a fill shows its surface through them.
    // focusOverlay is also the pressed colour of unfilled buttons, and the alpha of hoverOverlay
    // is used again as the weight of the chip's hover blend.
    t.hoverOverlay = dark ? withOpacity(argb(0xFF8AB4F8), 0.08) : withOpacity(argb(0xFF1A73E8), 0.06);
    t.focusOverlay = dark ? withOpacity(argb(0xFF8AB4F8), 0.14) : withOpacity(argb(0xFF1A73E8), 0.1);
    t.fontFamily = QString::fromLatin1(brand::kFontFamily);
    t.pillSegmented = dark ? PillSegmentedTheme::dark() : PillSegmentedTheme::light();

    // The same two values as onSurface in brandScheme(). Other literals below repeat scheme roles
    // too, such as the unselected tab label (onSurfaceVariant) and the disabled input border
    // (outlineVariant), so a change in the scheme has to be made here as well.
    const QColor foreground = argb(dark ? 0xFFF1F3F5 : 0xFF1F232A);
    t.appBar.background = t.pageBackground;
    t.appBar.foreground = foreground;
    t.appBar.titleStyle = AppTextStyles::pageTitle().withColor(foreground);

    t.snackBar.background = argb(dark ? 0xFF3A404C : 0xFF1F232A);
    t.snackBar.content = TextStyle{14, 400, argb(dark ? 0xFFF1F3F5 : 0xFFFFFFFF)};
    t.snackBar.actionText = argb(0xFFAECBFA);

    t.card.color = s.surface;
    // Only the light theme sets an edge here. The sheet writes `border: none` for a card whose
    // border is empty.
    if (!dark) {
        t.card.border = argb(brand::kLightPanelBorder);
        t.card.borderWidth = 1;
    }

    t.dialog.background = argb(dark ? brand::kDarkRaisedSurface : brand::kLightPageBackground);
    t.dialog.shadow = argb(0x14000000);
    t.bottomSheet.background = t.dialog.background;
    t.bottomSheet.shadow = argb(0x14000000);

    // `dark` is passed as brandColours: the light theme takes primary and onPrimary from the
    // scheme, the dark one the seed colour with white text.
    t.filledButton = filledButtonTheme(s, dark);

    t.outlinedButton.foreground = s.primary;
    t.outlinedButton.border = s.outline;
    t.outlinedButton.borderWidth = 1;
    t.outlinedButton.minHeight = 48;
    t.outlinedButton.paddingH = 24;
    t.outlinedButton.text = AppTextStyles::button();

    t.textButton.foreground = s.primary;
    t.textButton.minHeight = 40;
    t.textButton.paddingH = 12;
    t.textButton.text = AppTextStyles::button().withSize(14);

    t.chip.background = s.surface;
    t.chip.selectedBackground = s.primaryContainer;
    t.chip.selectedBorder = argb(dark ? 0xFF8AB4F8 : 0xFF1A73E8);
    t.chip.label = TextStyle{13, 600, s.onSurface};
    t.chip.selectedLabel = TextStyle{13, 700, s.onSurface};

    t.tabBar.indicator = argb(dark ? 0xFFAECBFA : 0xFF1A73E8);
    t.tabBar.selectedLabel = t.tabBar.indicator;
    t.tabBar.unselectedLabel = argb(dark ? 0xFF9CA5B3 : 0xFF5F6877);
    t.tabBar.divider = s.outline;
    t.tabBar.selectedLabelStyle = TextStyle{14, 700};
    t.tabBar.unselectedLabelStyle = TextStyle{14, 500};

    t.divider.color = s.outline;

    t.input.fill = argb(dark ? brand::kDarkPageBackground : 0xFFFFFFFF);
    t.input.border = argb(dark ? 0xFF4B5361 : 0xFFC5CBD3);
    t.input.focusedBorder = argb(0xFF1A73E8);
    t.input.errorBorder = s.error;
    t.input.disabledBorder = argb(dark ? 0xFF2E333D : 0xFFEDF0F3);

    t.segmentedButton.border = argb(dark ? 0xFF4B5361 : 0xFFC5CBD3);
    t.segmentedButton.text = AppTextStyles::button().withSize(14);

    t.floatingActionLabel = AppTextStyles::button();
    return t;
}

// Writes a button's base rule and then its states in the order hover, focus, pressed, disabled.
// These states weigh the same in a Qt style sheet, so for a property that two of them set the
// later rule wins: a focused button that is pressed takes the pressed fill but keeps the ring,
// because the pressed rule sets no border.
QString buttonCss(const QString& selector, const ButtonTheme& b, const AppTheme& t) {
    // Every button keeps a 2-pixel border (transparent, or its outline) so the keyboard focus
    // shows as a ring without moving the label; the platform's dotted focus frame is off.
    constexpr qreal ring = 2;
    // A button without an outline reserves the ring's full width as a transparent border; an
    // outlined one starts at its own width and gives up padding when the ring appears.
    const qreal baseBorder = b.border ? b.borderWidth : ring;
    // The label keeps its place: border plus padding stays what the theme gives.
    const qreal insetV = b.borderWidth + b.paddingV;
    // Traced for the outlined button, with a border of 1 and a paddingH of 24: the inset is 25,
    // split as 1 + 24 at rest and 2 + 23 in focus, so the label does not move sideways.
    const qreal insetH = b.borderWidth + b.paddingH;
    const QString edge = px(baseBorder) + QStringLiteral(" solid ") +
                         (b.border ? cssColor(*b.border) : QStringLiteral("transparent"));
    QString css;
    // A sheet's min-height measures the content without the border, so both edges are taken off
    // the theme's height: 48 with a 1-pixel outline gives 46, and with the 2-pixel transparent
    // border 44. The multi-argument arg() fills all nine places in one pass, so inserted text is
    // not scanned again for place marks.
    css += selector + QStringLiteral(" { background: %1; color: %2; border: %3; border-radius: %4; "
                                     "min-width: %5; min-height: %6; padding: %7 %8; outline: none; %9 }\n")
                          .arg(b.background ? cssColor(*b.background) : QStringLiteral("transparent"),
                               cssColor(b.foreground), edge, px(b.radius), px(b.minWidth),
                               px(b.minHeight - 2 * baseBorder), px(std::max<qreal>(0, insetV - baseBorder)),
                               px(std::max<qreal>(0, insetH - baseBorder)), b.text.css());
    // Bounded at zero because a theme may ask for a smaller inset than the ring is wide, and
    // padding cannot be negative.
    const qreal padV = std::max<qreal>(0, insetV - ring);
    const qreal padH = std::max<qreal>(0, insetH - ring);
    // A filled button mixes 8 % of its text colour into the fill, or 12 % when pressed, so the
    // shift follows whatever colours the button has. A background in the sheet replaces the fill
    // and is not laid over it, hence the blended colour; unfilled buttons can use the translucent
    // overlays as they are.
    const QColor hover = b.background ? blend(*b.background, b.foreground, 0.08) : t.hoverOverlay;
    const QColor pressed = b.background ? blend(*b.background, b.foreground, 0.12) : t.focusOverlay;
    // The ring: the text colour around a filled button, the primary colour elsewhere.
    const QColor focusRing = b.background ? t.scheme.onSurface : t.scheme.primary;
    css += selector + QStringLiteral(":hover { background: %1; }\n").arg(cssColor(hover));
    css += selector + QStringLiteral(":focus { background: %1; border: %2 solid %3; padding: %4 %5; }\n")
                          .arg(cssColor(b.background ? hover : t.focusOverlay), px(ring), cssColor(focusRing), px(padV),
                               px(padH));
    css += selector + QStringLiteral(":pressed { background: %1; }\n").arg(cssColor(pressed));
    // Only fill and text change, so a disabled outlined button keeps the outline of its base rule.
    css += selector + QStringLiteral(":disabled { background: %1; color: %2; }\n")
                          .arg(b.background ? cssColor(disabledFill(t)) : QStringLiteral("transparent"),
                               cssColor(disabledText(t)));
    return css;
}

}  // namespace

// ---- fonts and text styles ---------------------------------------------------

QStringList appFontFamilies() {
    // Qt tries the families in this order, so the system font only serves when neither of the
    // first two provides the glyph.
    QStringList families{QString::fromLatin1(brand::kFontFamily), QStringLiteral("DM Sans")};
    // The font database needs a QGuiApplication. With none, or with only a QCoreApplication, the
    // cast gives null and the list ends after the two fixed names instead of failing.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const QString fallback = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        if (!fallback.isEmpty() && !families.contains(fallback)) families << fallback;
    }
    return families;
}

QFont appFont(qreal pixelSize, int weight) {
    QFont f;
    f.setFamilies(appFontFamilies());
    f.setStyleHint(QFont::SansSerif);
    // QFont refuses a pixel size of zero or less, so anything that rounds to less than 1 becomes
    // 1.
    f.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    f.setWeight(QFont::Weight(weight));
    return f;
}

// This and the with… methods below change a copy and return it, so calls can be chained and the
// style they start from stays as it was.
TextStyle TextStyle::tabular() const {
    TextStyle s = *this;
    s.tabularFigures = true;
    return s;
}

TextStyle TextStyle::withSize(qreal px) const {
    TextStyle s = *this;
    s.size = px;
    return s;
}

TextStyle TextStyle::withWeight(int w) const {
    TextStyle s = *this;
    s.weight = w;
    return s;
}

TextStyle TextStyle::withColor(const QColor& c) const {
    TextStyle s = *this;
    s.color = c;
    return s;
}

// A QFont has no colour, so `color` is lost on this path; code that paints with the font must set
// its pen from the style. The size is rounded to a whole pixel by appFont().
QFont TextStyle::font() const {
    QFont f = appFont(size, weight);
    if (letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    // Gives all digits the same width, so figures line up in a column and do not shift as they
    // change. QFont::setFeature exists from Qt 6.7; built with an older Qt, the font keeps its
    // usual digits.
    if (tabularFigures) f.setFeature(QFont::Tag("tnum"), 1);
#endif
    return f;
}

// Carries size, weight, letter spacing and colour only. Tabular figures are not written, so a
// label that needs them must be given font(). A style without a colour writes none, and the text
// then takes the colour of another matching rule or of the palette.
QString TextStyle::css() const {
    QString out = QStringLiteral("font-size: %1; font-weight: %2;").arg(px(size)).arg(weight);
    // Not passed through px(), which would turn 0.66 into a whole pixel.
    if (letterSpacing != 0) out += QStringLiteral(" letter-spacing: %1px;").arg(letterSpacing);
    if (color) out += QStringLiteral(" color: %1;").arg(cssColor(*color));
    return out;
}

TextStyle AppTextStyles::sectionLabel() {
    // The grey is the light scheme's onSurfaceVariant, fixed here. AppTheme::sectionLabelText()
    // swaps in the colour of the theme in force, so widgets should get this style from there.
    return TextStyle{11, 600, argb(0xFF5F6877), 0.66};
}
TextStyle AppTextStyles::productSub() {
    return TextStyle{12, 400};
}
TextStyle AppTextStyles::productName() {
    return TextStyle{14, 600};
}
TextStyle AppTextStyles::productTileName() {
    // Neither font() nor css() carries the last value, 1.3; code that lays out the text has to
    // read it from the style.
    return TextStyle{14, 400, std::nullopt, 0, 1.3};
}
TextStyle AppTextStyles::productBrand() {
    return TextStyle{14, 300, argb(0xFF5F6877)};
}
TextStyle AppTextStyles::button() {
    return TextStyle{16, 500};
}
TextStyle AppTextStyles::headerTitle() {
    return TextStyle{16, 600};
}
TextStyle AppTextStyles::price() {
    return TextStyle{15, 700}.tabular();
}
TextStyle AppTextStyles::productTilePrice() {
    return TextStyle{17, 700}.tabular();
}
TextStyle AppTextStyles::pageTitle() {
    return TextStyle{22, 800, std::nullopt, 0, 1.1};
}
TextStyle AppTextStyles::totalDisplay() {
    return TextStyle{40, 800}.tabular();
}

// ---- decorations and shadows -------------------------------------------------

QString BoxDecoration::css() const {
    return QStringLiteral("background: %1; border: %2; border-radius: %3;")
        .arg(fill ? cssColor(*fill) : QStringLiteral("transparent"),
             borderColor ? px(borderWidth) + QStringLiteral(" solid ") + cssColor(*borderColor) : QStringLiteral("none"),
             px(radius));
}

// Draws the same box as css() for code that paints by itself. The painter's pen, brush and hints
// are put back at the end.
void BoxDecoration::paint(QPainter& painter, const QRectF& rect) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Qt centres a stroke on its path, so the path moves in by half the border to keep the whole
    // stroke inside `rect`. A border of 1 on a 100 × 40 box gives a path of 99 × 39 starting at
    // 0.5, 0.5.
    const qreal inset = borderColor ? borderWidth / 2.0 : 0.0;
    const QRectF r = rect.adjusted(inset, inset, -inset, -inset);
    // A radius above half the shorter side would bend the corners into each other. With a radius
    // of 12 and a path 19 high it drops to 9.5, which gives round ends.
    const qreal rad = std::min(radius, std::min(r.width(), r.height()) / 2.0);
    painter.setPen(borderColor ? QPen(*borderColor, borderWidth) : QPen(Qt::NoPen));
    painter.setBrush(fill ? QBrush(*fill) : QBrush(Qt::NoBrush));
    painter.drawRoundedRect(r, rad, rad);
    painter.restore();
}

// The one source of the panel's edge: panelEdge() is this without its fill. panelFill() repeats
// the surface and the radius of 12, so a fill and an edge drawn separately over the same rectangle
// match; change the radius in both places.
BoxDecoration AppDecorations::panel(const AppTheme& theme) {
    BoxDecoration d;
    d.fill = theme.scheme.surface;
    if (!theme.isDark) {
        d.borderColor = argb(brand::kLightPanelBorder);
        d.borderWidth = 1;
    }
    d.radius = 12;
    return d;
}

BoxDecoration AppDecorations::panelEdge(const AppTheme& theme) {
    BoxDecoration d = panel(theme);
    d.fill.reset();
    return d;
}

BoxDecoration AppDecorations::panelFill(const AppTheme& theme) {
    BoxDecoration d;
    d.fill = theme.scheme.surface;
    d.radius = 12;
    return d;
}

// A black shadow 8 pixels down with a blur of 24 and no spread. On dark surfaces it needs far more
// opacity to show, 0.35 against 0.06.
QList<BoxShadow> AppShadows::soft(bool dark) {
    QColor c(0, 0, 0);
    c.setAlphaF(dark ? 0.35f : 0.06f);
    return {BoxShadow{c, QPointF(0, 8), 24, 0}};
}

// QGraphicsDropShadowEffect has no spread, so the spread is added to the blur and only widens the
// soft edge. `parent` owns the effect; with a null parent the caller does until it is installed
// with setGraphicsEffect(), which takes ownership. A widget holds one effect at a time, and
// installing this one deletes the one before.
QGraphicsDropShadowEffect* makeShadowEffect(const BoxShadow& shadow, QObject* parent) {
    auto* effect = new QGraphicsDropShadowEffect(parent);
    effect->setColor(shadow.color);
    effect->setOffset(shadow.offset);
    effect->setBlurRadius(shadow.blurRadius + shadow.spreadRadius);
    return effect;
}

// ---- themes ------------------------------------------------------------------

AppTheme AppTheme::light() {
    return build(false);
}

AppTheme AppTheme::dark() {
    return build(true);
}

// Starts from a copy of the ambient theme, so buttons, inputs, cards and everything else not set
// here look as they do around the dialog. In dark mode the page takes the raised surface, the same
// colour build() gives dialog.background, so a full page and a dialog frame match.
AppTheme AppTheme::dialogPage(const AppTheme& ambient) {
    AppTheme t = ambient;
    const bool dark = ambient.scheme.isDark;
    const QColor accent = argb(dark ? 0xFFAECBFA : 0xFF1A73E8);
    t.pageBackground = argb(dark ? brand::kDarkRaisedSurface : brand::kLightPageBackground);
    t.appBar.background = t.pageBackground;
    t.appBar.foreground = ambient.scheme.onSurface;
    t.appBar.elevation = 0;
    t.appBar.scrolledUnderElevation = 0;
    t.appBar.titleStyle = AppTextStyles::headerTitle().withColor(ambient.scheme.onSurface);
    t.tabBar.indicator = accent;
    t.tabBar.selectedLabel = accent;
    t.tabBar.unselectedLabel = ambient.scheme.onSurfaceVariant;
    return t;
}

// Alpha is written as an integer from 0 to 255, as red, green and blue are, which keeps
// translucent colours intact: 0xFF1A73E8 becomes rgba(26, 115, 232, 255).
QString cssColor(const QColor& c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

TextStyle AppTheme::sectionLabelText() const {
    return AppTextStyles::sectionLabel().withColor(scheme.onSurfaceVariant);
}

// An error bar uses onError for its action as well, since the usual action colour is chosen for
// the normal bar's fill. The fallback to onSurface covers a theme whose content style carries no
// colour.
SnackBarColors AppTheme::snackBarColors(bool error) const {
    if (error) return {scheme.error, scheme.onError, scheme.onError};
    return {snackBar.background, snackBar.content.color.value_or(scheme.onSurface), snackBar.actionText};
}

QPalette AppTheme::palette() const {
    const ColorScheme& s = scheme;
    QPalette p;
    // Each role is set for all three groups first, and the disabled colours are written over them
    // after the loop; in the other order the loop would wipe them out.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(g, QPalette::Window, pageBackground);
        p.setColor(g, QPalette::WindowText, s.onSurface);
        p.setColor(g, QPalette::Base, input.fill);
        p.setColor(g, QPalette::AlternateBase, blend(input.fill, s.outlineVariant, 0.5));
        p.setColor(g, QPalette::ToolTipBase, snackBar.background);
        p.setColor(g, QPalette::ToolTipText, snackBarColors(false).text);
        p.setColor(g, QPalette::PlaceholderText, s.onSurfaceVariant);
        p.setColor(g, QPalette::Text, s.onSurface);
        p.setColor(g, QPalette::Button, s.surface);
        p.setColor(g, QPalette::ButtonText, s.onSurface);
        p.setColor(g, QPalette::BrightText, s.error);
        p.setColor(g, QPalette::Light, blend(s.surface, s.onSurface, 0.02));
        p.setColor(g, QPalette::Midlight, s.outlineVariant);
        p.setColor(g, QPalette::Mid, s.outline);
        p.setColor(g, QPalette::Dark, blend(s.outline, s.onSurface, 0.3));
        p.setColor(g, QPalette::Shadow, s.shadow);
        p.setColor(g, QPalette::Highlight, s.primary);
        p.setColor(g, QPalette::HighlightedText, s.onPrimary);
        p.setColor(g, QPalette::Link, s.primary);
        p.setColor(g, QPalette::LinkVisited, s.tertiary);
    }
    // The call is qualified because the new variable's name is already in scope in its own
    // initialiser and would hide the function.
    const QColor disabledText = palvenor::disabledText(*this);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, disabledFill(*this));
    return p;
}

QColor disabledText(const AppTheme& theme) {
    // 0.38 read at 2.3:1 (light) and 2.7:1 (dark, on a disabled button): at 0.55 every surface
    // and disabled fill keeps 3:1, and the text still reads as off beside the muted colour.
    return withOpacity(theme.scheme.onSurface, 0.55);
}

// Translucent, so a disabled button takes its tint from the surface below it. Shared by
// buttonCss() and the palette, which keeps both kinds of disabled widget alike.
QColor disabledFill(const AppTheme& theme) { return withOpacity(theme.scheme.onSurface, 0.12); }

// Joins the rules into one text whose order counts: between selectors of equal weight the later
// one wins, and an attribute such as [variant="text"] weighs the same as a state such as :hover.
// `pvRole`, `variant` and `error` are dynamic properties that Qt matches when it polishes a
// widget, so after changing one on a live widget the widget must be polished again.
QString AppTheme::styleSheet() const {
    const ColorScheme& s = scheme;
    QString css;
    // Room set aside to spare repeated growth while the rules are appended; a longer sheet still
    // fits.
    css.reserve(8192);
    auto rule = [&css](const QString& selector, const QString& body) { css += selector + QStringLiteral(" { ") + body + QStringLiteral(" }\n"); };

    rule(QStringLiteral("QMainWindow"), QStringLiteral("background: %1;").arg(cssColor(pageBackground)));
    rule(QStringLiteral("QDialog"), QStringLiteral("background: %1;").arg(cssColor(dialog.background)));
    // The content colour is read without a check, so a theme must have one before this is called;
    // build() sets it in both modes.
    rule(QStringLiteral("QToolTip"), QStringLiteral("background: %1; color: %2; border: none; padding: 6px 8px; border-radius: 6px;")
                                         .arg(cssColor(snackBar.background), cssColor(*snackBar.content.color)));

    // App bar and page title.
    rule(QStringLiteral("*[pvRole=\"appBar\"]"),
         QStringLiteral("background: %1; color: %2; border: none;").arg(cssColor(appBar.background), cssColor(appBar.foreground)));
    rule(QStringLiteral("*[pvRole=\"appBar\"] QLabel"), QStringLiteral("color: %1;").arg(cssColor(appBar.foreground)));
    rule(QStringLiteral("QLabel[pvRole=\"pageTitle\"]"), appBar.titleStyle.css());
    rule(QStringLiteral("QLabel[pvRole=\"sectionLabel\"]"), sectionLabelText().css());
    // Secondary and error texts take the colour of the theme in force, also after a change.
    rule(QStringLiteral("QLabel[pvRole=\"muted\"]"), QStringLiteral("color: %1;").arg(cssColor(s.onSurfaceVariant)));
    rule(QStringLiteral("QLabel[pvRole=\"error\"]"), QStringLiteral("color: %1;").arg(cssColor(s.error)));

    // Scroll bars: a quiet track and a thumb that stands out from it in both themes (the
    // style's own thumb took the button colour, lighter than its track). Fusion's width is kept.
    for (const char* o : {"vertical", "horizontal"}) {
        const QString bar = QStringLiteral("QScrollBar:") + QLatin1String(o);
        const bool vertical = o[0] == 'v';
        // The thumb rule below leaves a 3-pixel margin on both sides of this 14-pixel track, so
        // the thumb is 8 pixels thick and its radius of 4 makes the ends fully round.
        rule(bar, QStringLiteral("background: %1; border: none; margin: 0; %2: 14px;")
                      .arg(cssColor(withOpacity(s.onSurface, 0.04)), vertical ? QStringLiteral("width") : QStringLiteral("height")));
        rule(QStringLiteral("QScrollBar::handle:") + QLatin1String(o),
             QStringLiteral("background: %1; border: none; border-radius: 4px; margin: 3px; %2: 32px;")
                 .arg(cssColor(withOpacity(s.onSurfaceVariant, 0.55)), vertical ? QStringLiteral("min-height") : QStringLiteral("min-width")));
        rule(QStringLiteral("QScrollBar::handle:") + QLatin1String(o) + QStringLiteral(":hover"),
             QStringLiteral("background: %1;").arg(cssColor(withOpacity(s.onSurfaceVariant, 0.8))));
        // The arrow buttons are given no size, so the track runs the whole length of the bar.
        rule(QStringLiteral("QScrollBar::add-line:") + QLatin1String(o) + QStringLiteral(", QScrollBar::sub-line:") +
                 QLatin1String(o),
             QStringLiteral("border: none; background: none; width: 0; height: 0;"));
        rule(QStringLiteral("QScrollBar::add-page:") + QLatin1String(o) + QStringLiteral(", QScrollBar::sub-page:") +
                 QLatin1String(o),
             QStringLiteral("background: none;"));
    }

    // Cards, panels, sheets, snack bars, dividers.
    rule(QStringLiteral("QFrame[pvRole=\"card\"]"),
         QStringLiteral("background: %1; border: %2; border-radius: %3;")
             .arg(cssColor(card.color),
                  card.border ? px(card.borderWidth) + QStringLiteral(" solid ") + cssColor(*card.border) : QStringLiteral("none"),
                  px(card.radius)));
    rule(QStringLiteral("QFrame[pvRole=\"panel\"]"), AppDecorations::panel(*this).css());
    rule(QStringLiteral("QFrame[pvRole=\"panelEdge\"]"), AppDecorations::panelEdge(*this).css());
    rule(QStringLiteral("QFrame[pvRole=\"panelFill\"]"), AppDecorations::panelFill(*this).css());
    // A panel that acts as a button (a picture to pick) shows the keyboard ring as buttons do.
    rule(QStringLiteral("QFrame[pvRole=\"panelFill\"]:focus"), QStringLiteral("border: 2px solid %1;").arg(cssColor(s.primary)));
    rule(QStringLiteral("QFrame[pvRole=\"sheet\"]"),
         QStringLiteral("background: %1; border: none; border-top-left-radius: %2; border-top-right-radius: %2;")
             .arg(cssColor(bottomSheet.background), px(bottomSheet.topRadius)));
    rule(QStringLiteral("QFrame[pvRole=\"dialog\"]"),
         QStringLiteral("background: %1; border: %2; border-radius: %3;")
             .arg(cssColor(dialog.background),
                  isDark ? QStringLiteral("none") : QStringLiteral("1px solid ") + cssColor(argb(brand::kLightPanelBorder)),
                  px(dialog.radius)));
    rule(QStringLiteral("QFrame[pvRole=\"snackBar\"]"),
         QStringLiteral("background: %1; border: none; border-radius: %2;").arg(cssColor(snackBar.background), px(snackBar.radius)));
    rule(QStringLiteral("QFrame[pvRole=\"snackBar\"] QLabel"), snackBar.content.css());
    // Written before the button rules but with one more element in its selector, so it beats the
    // plain QPushButton rule and its single states wherever both set a property. What it leaves
    // out, such as padding and minimum height, still comes from the filled button.
    rule(QStringLiteral("QFrame[pvRole=\"snackBar\"] QPushButton"),
         QStringLiteral("background: transparent; border: none; color: %1; font-size: 14px; font-weight: 600;")
             .arg(cssColor(snackBar.actionText)));
    // The same minimum and maximum height fixes the line's thickness whatever the layout offers.
    rule(QStringLiteral("QFrame[pvRole=\"divider\"]"),
         QStringLiteral("background: %1; border: none; min-height: %2; max-height: %2;")
             .arg(cssColor(divider.color), px(divider.thickness)));
    rule(QStringLiteral("QLabel[pvRole=\"icon\"]"),
         QStringLiteral("font-family: \"%1\"; background: transparent;").arg(kMaterialIconsFamily));

    // Buttons: filled by default, then the variants.
    css += buttonCss(QStringLiteral("QPushButton"), filledButton, *this);
    // The variants must follow the plain QPushButton rules. QPushButton:hover weighs as much as a
    // variant's base rule, so being later is what keeps the filled button's states off the
    // variants; each variant then writes its own.
    css += buttonCss(QStringLiteral("QPushButton[variant=\"outlined\"]"), outlinedButton, *this);
    css += buttonCss(QStringLiteral("QPushButton[variant=\"text\"]"), textButton, *this);
    {
        // The confirming action of a destructive question: filled in the error colours.
        ButtonTheme danger = filledButton;
        danger.background = s.error;
        danger.foreground = s.onError;
        // Hover and pressed are worked out from the two colours just set, so nothing of the brand
        // fill remains in this variant.
        css += buttonCss(QStringLiteral("QPushButton[variant=\"danger\"]"), danger, *this);
    }
    // A minimum height of 30 plus two 1-pixel borders makes 32, and the radius of 16 is half of
    // that, which gives the pill shape. The transparent border holds the place that the focus rule
    // only has to colour.
    rule(QStringLiteral("QPushButton[variant=\"chip\"]"),
         QStringLiteral("background: %1; border: 1px solid transparent; border-radius: 16px; min-height: 30px; "
                        "padding: 0 %2; %3")
             .arg(cssColor(chip.background), px(chip.paddingH + chip.labelPaddingH), chip.label.css()));
    // Blended into an opaque colour because this background replaces the chip's fill; the bare
    // overlay would show what lies behind the chip. The weight is the hover overlay's alpha, 0.06
    // in light and 0.08 in dark.
    rule(QStringLiteral("QPushButton[variant=\"chip\"]:hover"), QStringLiteral("background: %1;").arg(cssColor(blend(chip.background, s.primary, hoverOverlay.alphaF()))));
    // After the hover rule, so a checked chip keeps its selected fill under the pointer.
    rule(QStringLiteral("QPushButton[variant=\"chip\"]:checked"),
         QStringLiteral("background: %1; border: %2 solid %3; %4")
             .arg(cssColor(chip.selectedBackground), px(chip.selectedBorderWidth), cssColor(chip.selectedBorder),
                  chip.selectedLabel.css()));
    rule(QStringLiteral("QPushButton[variant=\"segment\"]"),
         QStringLiteral("background: transparent; color: %1; border: %2 solid %3; border-radius: 0; min-height: 38px; "
                        "padding: 0 12px; %4")
             .arg(cssColor(s.onSurface), px(segmentedButton.borderWidth), cssColor(segmentedButton.border),
                  segmentedButton.text.css()));
    // Comes after the chip's checked rule so that its border colour wins there too. Only the
    // colour changes, so taking the focus moves nothing.
    rule(QStringLiteral("QPushButton[variant=\"chip\"]:focus, QPushButton[variant=\"segment\"]:focus"),
         QStringLiteral("border-color: %1; outline: none;").arg(cssColor(s.primary)));
    rule(QStringLiteral("QPushButton[variant=\"segment\"]:hover"), QStringLiteral("background: %1;").arg(cssColor(hoverOverlay)));
    rule(QStringLiteral("QPushButton[variant=\"segment\"]:checked"),
         QStringLiteral("background: %1; color: %2;").arg(cssColor(s.secondaryContainer), cssColor(s.onSecondaryContainer)));

    // Tabs.
    rule(QStringLiteral("QTabWidget::pane"), QStringLiteral("border: none; border-top: 1px solid %1;").arg(cssColor(tabBar.divider)));
    rule(QStringLiteral("QTabBar::tab"),
         QStringLiteral("background: transparent; color: %1; border: none; border-bottom: 1px solid %2; "
                        "padding: 10px 16px; %3")
             .arg(cssColor(tabBar.unselectedLabel), cssColor(tabBar.divider), tabBar.unselectedLabelStyle.css()));
    rule(QStringLiteral("QTabBar::tab:hover"), QStringLiteral("background: %1;").arg(cssColor(hoverOverlay)));
    // The hover rule sets only a background and this one only text and border, so a selected tab
    // under the pointer shows both.
    rule(QStringLiteral("QTabBar::tab:selected"),
         QStringLiteral("color: %1; border-bottom: 2px solid %2; %3")
             .arg(cssColor(tabBar.selectedLabel), cssColor(tabBar.indicator), tabBar.selectedLabelStyle.css()));

    // Text fields.
    const QString fields = QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit, QAbstractSpinBox, QComboBox");
    // A suffix has to go on every selector of the list. Appending ":focus" to the joined text
    // would reach only QComboBox, the last one, and apply the focus look to the other fields at
    // all times. The list is split at a comma and a blank, so it must be written with exactly that
    // separator.
    auto each = [](const QString& list, const QString& suffix) {
        QStringList out;
        for (const QString& part : list.split(QStringLiteral(", "))) out << part + suffix;
        return out.join(QStringLiteral(", "));
    };
    // The theme's padding includes the border, so the border is taken off here and the extra focus
    // width is taken off again in the focus rule. With a padding of 12 and widths of 1 and 2, a
    // field has 1 + 11 at rest and 2 + 10 in focus, and its text stays in place.
    const qreal padV = input.paddingV - input.borderWidth;
    const qreal padH = input.paddingH - input.borderWidth;
    const qreal focusDelta = input.focusedBorderWidth - input.borderWidth;
    rule(fields, QStringLiteral("background: %1; color: %2; border: %3 solid %4; border-radius: %5; padding: %6 %7; "
                                "selection-background-color: %8; selection-color: %9;")
                     .arg(cssColor(input.fill), cssColor(s.onSurface), px(input.borderWidth), cssColor(input.border),
                          px(input.radius), px(padV), px(padH), cssColor(s.primary), cssColor(s.onPrimary)));
    rule(each(fields, QStringLiteral(":focus")), QStringLiteral("border: %1 solid %2; padding: %3 %4;")
                                                     .arg(px(input.focusedBorderWidth), cssColor(input.focusedBorder),
                                                          px(padV - focusDelta), px(padH - focusDelta)));
    rule(each(fields, QStringLiteral("[error=\"true\"]")),
         QStringLiteral("border: %1 solid %2;").arg(px(input.borderWidth), cssColor(input.errorBorder)));
    // Two conditions outweigh either one alone, so a focused field in error keeps the error colour
    // at the focus width. It sets no padding because the focus rule already supplies the reduced
    // one.
    rule(each(fields, QStringLiteral("[error=\"true\"]:focus")),
         QStringLiteral("border: %1 solid %2;").arg(px(input.focusedBorderWidth), cssColor(input.errorBorder)));
    // Later than the error rule and of equal weight, so a disabled field in error shows the
    // disabled border colour.
    rule(each(fields, QStringLiteral(":disabled")),
         QStringLiteral("border-color: %1; color: %2;").arg(cssColor(input.disabledBorder), cssColor(disabledText(*this))));
    // Check boxes: an outlined square that fills with the primary colour when checked (the
    // platform's box all but vanished on the dark page). The mark's colour is baked into its icon.
    const QString mark = isDark ? QStringLiteral("on_dark") : QStringLiteral("on_light");
    rule(QStringLiteral("QCheckBox"), QStringLiteral("spacing: 8px;"));
    // With its 2-pixel border on each side the 14-pixel indicator takes 18 pixels.
    rule(QStringLiteral("QCheckBox::indicator"),
         QStringLiteral("width: 14px; height: 14px; border: 2px solid %1; border-radius: 4px; background: transparent;")
             .arg(cssColor(s.onSurfaceVariant)));
    rule(QStringLiteral("QCheckBox::indicator:hover, QCheckBox::indicator:focus"),
         QStringLiteral("border-color: %1;").arg(cssColor(s.primary)));
    rule(QStringLiteral("QCheckBox::indicator:checked"),
         QStringLiteral("background: %1; border-color: %1; image: url(:/icons/check_%2.svg);").arg(cssColor(s.primary), mark));
    rule(QStringLiteral("QCheckBox::indicator:indeterminate"),
         QStringLiteral("background: %1; border-color: %1; image: url(:/icons/dash_%2.svg);").arg(cssColor(s.primary), mark));
    rule(QStringLiteral("QCheckBox::indicator:disabled"),
         QStringLiteral("border-color: %1;").arg(cssColor(disabledText(*this))));
    // Two states outweigh :checked and :indeterminate alone, so the primary fill gives way to the
    // disabled colour while the mark's image, not set here, stays. The border is made transparent
    // because the colour is translucent and would show as a darker frame over the fill.
    rule(QStringLiteral("QCheckBox::indicator:checked:disabled, QCheckBox::indicator:indeterminate:disabled"),
         QStringLiteral("background: %1; border-color: transparent;").arg(cssColor(disabledText(*this))));
    rule(QStringLiteral("QCheckBox:disabled"), QStringLiteral("color: %1;").arg(cssColor(disabledText(*this))));

    // The arrow sits inside the rounded field, without the platform's own button frame.
    rule(QStringLiteral("QComboBox::drop-down"),
         QStringLiteral("subcontrol-origin: padding; subcontrol-position: center right; width: 28px; border: none; "
                        "background: transparent;"));
    // Once the drop-down part is styled Qt no longer draws the platform's arrow, so the image has
    // to be given here.
    rule(QStringLiteral("QComboBox::down-arrow"),
         QStringLiteral("image: url(:/icons/arrow_drop_down.svg); width: 20px; height: 20px;"));
    // A plain list popup (not the platform's menu-like one), rows tall enough for their text.
    rule(QStringLiteral("QComboBox"), QStringLiteral("combobox-popup: 0;"));
    rule(QStringLiteral("QComboBox QAbstractItemView::item"), QStringLiteral("min-height: 32px; padding: 4px 12px;"));
    // The text keeps one colour whether or not its row is selected; only the background marks the
    // selection, so primaryContainer must stay readable under onSurface.
    rule(QStringLiteral("QComboBox QAbstractItemView"),
         QStringLiteral("background: %1; color: %2; border: 1px solid %3; selection-background-color: %4; selection-color: %2;")
             .arg(cssColor(s.surface), cssColor(s.onSurface), cssColor(s.outline), cssColor(s.primaryContainer)));

    // Menus.
    rule(QStringLiteral("QMenu"), QStringLiteral("background: %1; color: %2; border: 1px solid %3; border-radius: 8px; padding: 4px;")
                                      .arg(cssColor(s.surface), cssColor(s.onSurface), cssColor(s.outline)));
    rule(QStringLiteral("QMenu::item"), QStringLiteral("padding: 8px 16px; border-radius: 6px;"));
    // The overlay is translucent, so the menu's own surface shows through the highlighted row.
    rule(QStringLiteral("QMenu::item:selected"), QStringLiteral("background: %1;").arg(cssColor(hoverOverlay)));
    // A sheet's item colour applies to every state: without this a disabled item read as enabled.
    rule(QStringLiteral("QMenu::item:disabled"), QStringLiteral("color: %1;").arg(cssColor(disabledText(*this))));
    // Outweighs the plain :selected rule, so a disabled item does not light up under the pointer.
    rule(QStringLiteral("QMenu::item:disabled:selected"), QStringLiteral("background: transparent;"));
    return css;
}

}  // namespace palvenor

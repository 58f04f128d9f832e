#pragma once

#include "core/theme/pill_segmented_theme.h"
#include "core/theme/seed_scheme.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPalette>
#include <QRectF>
#include <QString>

#include <optional>
#include <utility>

class QPainter;
class QGraphicsDropShadowEffect;
class QObject;

namespace palvenor {

// Brand constants shared by both themes.
namespace brand {
inline constexpr QRgb kSeed = 0xFF1A73E8;
inline constexpr QRgb kLightPageBackground = 0xFFF8F9FA;
inline constexpr QRgb kDarkPageBackground = 0xFF1A1E25;
inline constexpr QRgb kDarkRaisedSurface = 0xFF262B35;
inline constexpr QRgb kLightPanelBorder = 0xFFD0D4DA;
inline const char* const kFontFamily = "DMSans";
// The logo drawings carry their own accent; it is swapped for the seed when drawn.
inline constexpr QRgb kLogoAccent = 0xFF3771E1;
inline constexpr QRgb kLogoInverseAccent = 0xFF6E9BF0;
// The tile behind a picture's icon while it loads or when there is nothing else to show.
inline constexpr QRgb kPictureIconTileDark = 0xFF14284B;
inline constexpr QRgb kPictureIconTileLight = 0xFFE8F0FE;
}  // namespace brand

// The UI font: "DMSans", then "DM Sans", then the platform's default sans serif.
QFont appFont(qreal pixelSize = 14, int weight = 400);
QStringList appFontFamilies();

// Corner radii (logical pixels), the same on all four corners.
struct AppRadius {
    static constexpr qreal smBR = 8;
    static constexpr qreal buttonBR = 8;
    static constexpr qreal mdBR = 12;
    static constexpr qreal xlBR = 12;
    static constexpr qreal lgBR = 14;
    static constexpr qreal pillBR = 20;
    static constexpr qreal fullBR = 999;  // fully rounded
};

// A text style: size in logical pixels, CSS weight (100..900), optional colour (none takes
// the colour of where it is used), letter spacing, line height factor (0 = the font's).
struct TextStyle {
    TextStyle() = default;
    TextStyle(qreal size, int weight, std::optional<QColor> color = std::nullopt, qreal letterSpacing = 0,
              qreal lineHeight = 0)
        : size(size), weight(weight), color(std::move(color)), letterSpacing(letterSpacing), lineHeight(lineHeight) {}

    qreal size = 14;
    int weight = 400;
    std::optional<QColor> color;
    qreal letterSpacing = 0;
    qreal lineHeight = 0;
    bool tabularFigures = false;

    // A copy with tabular figures on, so digits line up in columns.
    TextStyle tabular() const;
    TextStyle withSize(qreal px) const;
    TextStyle withWeight(int w) const;
    TextStyle withColor(const QColor& c) const;

    QFont font() const;
    // Style sheet declarations for this style ("font-size: 14px; font-weight: 600; ...").
    QString css() const;

    friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

struct AppTextStyles {
    static TextStyle sectionLabel();
    static TextStyle productSub();
    static TextStyle productName();
    static TextStyle productTileName();
    static TextStyle productBrand();
    static TextStyle button();
    static TextStyle headerTitle();
    static TextStyle price();
    static TextStyle productTilePrice();
    static TextStyle pageTitle();
    static TextStyle totalDisplay();
};

// A panel's box: optional fill, optional border, corner radius.
struct BoxDecoration {
    std::optional<QColor> fill;
    std::optional<QColor> borderColor;
    qreal borderWidth = 0;
    qreal radius = 0;

    QString css() const;
    void paint(QPainter& painter, const QRectF& rect) const;

    friend bool operator==(const BoxDecoration&, const BoxDecoration&) = default;
};

struct AppTheme;

struct AppDecorations {
    static BoxDecoration panel(const AppTheme& theme);
    static BoxDecoration panelEdge(const AppTheme& theme);
    static BoxDecoration panelFill(const AppTheme& theme);
};

struct AppShadows {
    static QList<BoxShadow> soft(bool dark);
};

// A drop-shadow effect drawing one shadow (Qt widgets take one shadow each; spread is
// approximated by the blur).
QGraphicsDropShadowEffect* makeShadowEffect(const BoxShadow& shadow, QObject* parent = nullptr);

// ---- component themes --------------------------------------------------------

struct AppBarTheme {
    QColor background;
    QColor foreground;  // text, icons and action icons
    qreal elevation = 0;
    qreal scrolledUnderElevation = 0;
    bool centerTitle = false;
    TextStyle titleStyle;
};

struct SnackBarTheme {
    QColor background;
    TextStyle content;
    QColor actionText;
    qreal elevation = 4;
    qreal radius = AppRadius::lgBR;
    qreal inset = 16;
    bool floating = true;
};

// What one snack bar is drawn in: the theme's bar, or the error colours for a failure.
struct SnackBarColors {
    QColor background;
    QColor text;
    QColor action;
};

struct CardTheme {
    QColor color;
    qreal elevation = 0;
    qreal radius = 12;
    std::optional<QColor> border;
    qreal borderWidth = 0;
};

struct DialogTheme {
    QColor background;
    qreal elevation = 8;
    QColor shadow;
    qreal radius = 12;
};

struct BottomSheetTheme {
    QColor background;
    qreal elevation = 8;
    QColor shadow;
    qreal topRadius = 12;
};

struct ButtonTheme {
    std::optional<QColor> background;
    QColor foreground;
    std::optional<QColor> border;
    qreal borderWidth = 0;
    qreal radius = AppRadius::buttonBR;
    qreal minWidth = 0;
    qreal minHeight = 0;
    qreal paddingH = 0;
    qreal paddingV = 0;
    TextStyle text;
};

struct ChipTheme {
    QColor background;
    QColor selectedBackground;
    bool showCheckmark = false;
    qreal labelPaddingH = 4;
    qreal paddingH = 8;
    QColor selectedBorder;
    qreal selectedBorderWidth = 1;
    TextStyle label;
    TextStyle selectedLabel;
};

struct TabBarTheme {
    QColor indicator;
    QColor selectedLabel;
    QColor unselectedLabel;
    bool indicatorFullTab = true;
    QColor divider;
    TextStyle selectedLabelStyle;
    TextStyle unselectedLabelStyle;
};

struct DividerTheme {
    QColor color;
    qreal thickness = 1;
    qreal space = 1;
};

struct InputTheme {
    QColor fill;
    qreal paddingH = 20;
    qreal paddingV = 14;
    qreal radius = 12;
    QColor border;
    qreal borderWidth = 1;
    QColor focusedBorder;
    qreal focusedBorderWidth = 2;
    QColor errorBorder;
    QColor disabledBorder;
};

struct SegmentedButtonTheme {
    QColor border;
    qreal borderWidth = 1;
    TextStyle text;
};

// One complete theme: colour scheme, page colours, component looks and the pill extension.
// Views use it through the application palette and style sheet (see styleSheet() for the
// widget roles it styles) and read tokens from it directly when they paint.
struct AppTheme {
    bool isDark = false;
    ColorScheme scheme;
    QColor pageBackground;
    QColor hoverOverlay;
    QColor focusOverlay;
    QString fontFamily;
    std::optional<PillSegmentedTheme> pillSegmented;

    AppBarTheme appBar;
    SnackBarTheme snackBar;
    CardTheme card;
    DialogTheme dialog;
    BottomSheetTheme bottomSheet;
    ButtonTheme filledButton;
    ButtonTheme outlinedButton;
    ButtonTheme textButton;
    ChipTheme chip;
    TabBarTheme tabBar;
    DividerTheme divider;
    InputTheme input;
    SegmentedButtonTheme segmentedButton;
    TextStyle floatingActionLabel;

    static AppTheme light();
    static AppTheme dark();
    // The variant for pages shown as full-screen dialogs.
    static AppTheme dialogPage(const AppTheme& ambient);

    // The pill theme to draw with: the extension, or the defaults when there is none.
    PillSegmentedTheme pill() const { return pillSegmented.value_or(PillSegmentedTheme::fallback()); }

    // The section-label style in this theme's muted colour.
    TextStyle sectionLabelText() const;
    // The snack bar's colours, neutral or for an error: its text always the one made for its fill.
    SnackBarColors snackBarColors(bool error) const;

    QPalette palette() const;
    // The application style sheet. Besides the stock widgets it styles these roles, set as
    // the dynamic property "pvRole" on a widget: "appBar", "pageTitle", "card", "panel",
    // "panelEdge", "panelFill", "snackBar", "sheet", "dialog", "divider", "sectionLabel", "icon", and for
    // labels "muted" and "error" (the theme's secondary and error text colours); and
    // QPushButton variants through the property "variant": "outlined", "text", "chip",
    // "segment", "danger" (no variant: filled). A field shows its error border with "error" = true.
    QString styleSheet() const;
};

// "rgba(r, g, b, a)" for style sheets.
QString cssColor(const QColor& color);

}  // namespace palvenor

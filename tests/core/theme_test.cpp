/*
 * Tests the theme code from the stored mode to the painted pixel. The mode tests go through a
 * Container whose preferences provider points at a temporary file, so reopening that file stands
 * for restarting the application. The colour tests compare the tokens of AppTheme with fixed
 * values, with the scheme derived from the seed and with contrast minimums. Others apply a theme
 * to the application, grab widgets and read single pixels; as the palette, style sheet and font
 * are global, most of these hold a ScopedAppLook that puts the old look back.
 */
#include "core/services/preferences.h"
#include "core/theme/app_theme.h"
#include "core/theme/theme_text_pairs.h"
#include "core/theme/disabled_colors.h"
#include "core/theme/material_icons.h"
#include "core/theme/pill_segmented_theme.h"
#include "core/theme/seed_scheme.h"
#include "core/theme/theme_provider.h"
#include "core/widgets/shared/filter_chip_bar.h"

#include "support/test_env.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QImage>
#include <QLineEdit>
#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QStyle>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace palvenor;

namespace {

// Goes through fromRgba because the QColor constructor that takes a QRgb ignores the alpha byte.
QColor argb(QRgb v) {
    return QColor::fromRgba(v);
}

// Each call builds a new Preferences object, so two containers given the same path share the file
// and not an object in memory.
std::shared_ptr<Preferences> prefsAt(const QString& file) {
    return std::make_shared<Preferences>(file);
}

// Hues lie on a circle, so the shorter way round counts: 350 and 10 differ by 340, and min(340,
// 20) gives 20. The result stays between 0 and 180 and has no sign.
double hueDistance(double a, double b) {
    const double d = std::fmod(std::abs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

// Stands in for a disk that refuses the write. The co_return after the throw is never reached, but
// it makes save a coroutine, so the exception is kept in the task and comes out at the caller's
// co_await instead of at the call.
class FailingDatasource : public ThemeModeLocalDatasource {
public:
    using ThemeModeLocalDatasource::ThemeModeLocalDatasource;
    QCoro::Task<void> save(ThemeMode) override {
        throw std::runtime_error("disco lleno");
        co_return;
    }
};

// QCoro 0.8's waitFor never returns when the awaited task fails, so the failure is caught here.
QCoro::Task<QString> setModeFailure(ThemeModeNotifier* notifier, ThemeMode mode) {
    try {
        co_await notifier->setMode(mode);
    } catch (const std::exception& e) {
        co_return QString::fromUtf8(e.what());
    }
    // An empty string means that setMode succeeded, so a test that expects a failure must compare
    // with the exact message.
    co_return QString();
}

// Collects Qt warnings while alive (a style sheet that does not parse only warns).
class WarningCollector {
public:
    // Qt takes a plain function pointer as message handler, so the lambda cannot capture anything
    // and writes to a static list. That list is shared by all instances and emptied by each new
    // one, so only one collector should be alive at a time. While it is installed, messages are
    // not passed on to the previous handler, and debug messages are dropped.
    WarningCollector() {
        s_messages.clear();
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
            if (type != QtDebugMsg) s_messages << msg;
        });
    }
    ~WarningCollector() { qInstallMessageHandler(m_previous); }
    QStringList messages() const { return s_messages; }

private:
    static inline QStringList s_messages;
    QtMessageHandler m_previous = nullptr;
};

// Restores the application look after a test that applied a theme.
struct ScopedAppLook {
    // The member initialisers take the snapshot at the moment of construction, so the object must
    // be declared before the first applyTheme. Being declared first also makes it the last local
    // to be destroyed, after the widgets that used the theme.
    QPalette palette = QApplication::palette();
    QString styleSheet = qApp->styleSheet();
    QFont font = QApplication::font();
    ~ScopedAppLook() {
        qApp->setStyleSheet(styleSheet);
        QApplication::setPalette(palette);
        QApplication::setFont(font);
    }
};

// grab() renders the widget without it having to be on screen. The point is used directly as an
// image coordinate, which matches the widget's own coordinates at a device pixel ratio of 1.
QColor pixelAt(QWidget& w, QPoint p) {
    const QImage img = w.grab().toImage();
    return img.pixelColor(p);
}

}  // namespace

TEST(ThemeMode, NamesAreExact) {
    EXPECT_EQ(themeModeFromName(QStringLiteral("system")), ThemeMode::System);
    EXPECT_EQ(themeModeFromName(QStringLiteral("light")), ThemeMode::Light);
    EXPECT_EQ(themeModeFromName(QStringLiteral("dark")), ThemeMode::Dark);
    // Matching is case sensitive and does not trim: a capital letter or a leading space is enough
    // to give no mode.
    for (const char* other : {"DARK", "Dark", "blue", "", " dark"}) {
        EXPECT_EQ(themeModeFromName(QString::fromLatin1(other)), std::nullopt) << other;
    }
    EXPECT_EQ(themeModeName(ThemeMode::Dark), QStringLiteral("dark"));
}

TEST(ThemeMode, ChoiceSurvivesReopeningPreferences) {
    test::TempRoot root;
    const QString file = root.file(QStringLiteral("prefs.ini"));
    {
        // The inner scopes destroy the container and all it holds before the file is opened again,
        // so the next block can only learn the mode from disk.
        Container c;
        c.overrideWithValue(preferencesProvider, prefsAt(file));
        auto& modes = c.read(themeModeProvider);
        EXPECT_EQ(modes.state(), ThemeMode::System);  // fresh installation follows the platform
        int changes = 0;
        QObject::connect(&modes, &StateHolderBase::changed, [&] { ++changes; });
        test::run(modes.setMode(ThemeMode::Dark));
        EXPECT_EQ(modes.state(), ThemeMode::Dark);
        EXPECT_EQ(modes.previous(), ThemeMode::System);
        // One call to setMode announces one change, with the state already moved and the old mode
        // kept in previous().
        EXPECT_EQ(changes, 1);
    }
    EXPECT_EQ(Preferences(file).getString(QStringLiteral("theme_mode")), QStringLiteral("dark"));
    {
        Container c;
        c.overrideWithValue(preferencesProvider, prefsAt(file));
        auto& modes = c.read(themeModeProvider);
        // The stored mode is loaded asynchronously after the notifier is created, so the state has
        // to be waited for and cannot be read straight after c.read. Light is then written over
        // Dark, to show that a later choice replaces the stored one.
        ASSERT_TRUE(test::waitUntil([&] { return modes.state() == ThemeMode::Dark; }));
        test::run(modes.setMode(ThemeMode::Light));
    }
    Container c;
    c.overrideWithValue(preferencesProvider, prefsAt(file));
    auto& modes = c.read(themeModeProvider);
    ASSERT_TRUE(test::waitUntil([&] { return modes.state() == ThemeMode::Light; }));
}

TEST(ThemeMode, UnknownStoredTextGivesSystem) {
    test::TempRoot root;
    const QString file = root.file(QStringLiteral("prefs.ini"));
    // Stored text follows the same exact names as themeModeFromName, but here an unknown one ends
    // as System, so a damaged preference does not stop loading.
    for (const char* stored : {"DARK", "Light", "azul", ""}) {
        Preferences(file).setString(QStringLiteral("theme_mode"), QString::fromLatin1(stored));
        ThemeModeLocalDatasource ds(prefsAt(file));
        EXPECT_EQ(test::run(ds.load()), ThemeMode::System) << stored;
    }
    // A number under the same key is no mode name either and must also give System.
    Preferences(file).setInt(QStringLiteral("theme_mode"), 2);
    EXPECT_EQ(test::run(ThemeModeLocalDatasource(prefsAt(file)).load()), ThemeMode::System);
}

TEST(ThemeMode, FailedWriteLeavesStateAndReachesCaller) {
    test::TempRoot root;
    Container c;
    c.overrideWithValue(preferencesProvider, prefsAt(root.file(QStringLiteral("prefs.ini"))));
    // Only the datasource is replaced. The notifier is the real one, and it gets the failing
    // datasource through the container, built on the overridden preferences.
    c.overrideWith(themeModeDatasourceProvider, [](Container& c) {
        return std::make_shared<FailingDatasource>(c.readShared(preferencesProvider));
    });
    auto& modes = c.read(themeModeProvider);
    int changes = 0;
    QObject::connect(&modes, &StateHolderBase::changed, [&] { ++changes; });
    EXPECT_EQ(test::run(setModeFailure(&modes, ThemeMode::Dark)), QStringLiteral("disco lleno"));
    // The write comes before the state change: if it fails, the mode stays as it was, no change is
    // announced, and the caller sees the exception.
    EXPECT_EQ(modes.state(), ThemeMode::System);
    EXPECT_EQ(changes, 0);
}

TEST(ThemeMode, SystemFollowsThePlatform) {
    QPalette darkPlatform;
    darkPlatform.setColor(QPalette::Window, QColor(30, 30, 30));
    QPalette lightPlatform;
    lightPlatform.setColor(QPalette::Window, QColor(240, 240, 240));
    // The offscreen platform reports no colour scheme, so the palette decides.
    EXPECT_TRUE(platformPrefersDark(darkPlatform));
    EXPECT_FALSE(platformPrefersDark(lightPlatform));
    // The platform flag counts only for System. Dark stays dark on a light platform, and Light
    // stays light on a dark one.
    EXPECT_TRUE(resolvesToDark(ThemeMode::System, true));
    EXPECT_FALSE(resolvesToDark(ThemeMode::System, false));
    EXPECT_TRUE(resolvesToDark(ThemeMode::Dark, false));
    EXPECT_FALSE(resolvesToDark(ThemeMode::Light, true));
    EXPECT_TRUE(themeFor(ThemeMode::System, true).isDark);
}

TEST(SeedScheme, DerivesConsistentRolesFromTheSeed) {
    const QRgb seed = 0xFF1A73E8;
    const ColorScheme light = colorSchemeFromSeed(seed, false);
    const ColorScheme dark = colorSchemeFromSeed(seed, true);
    EXPECT_EQ(light, colorSchemeFromSeed(seed, false));  // deterministic
    EXPECT_FALSE(light.isDark);
    EXPECT_TRUE(dark.isDark);

    // toLch splits a colour into lightness (l, on a scale of 0 to 100), chroma (c) and hue in
    // degrees (h). The checks below use these parts instead of fixed colours, so they hold the
    // rules of the scheme and leave room for rounding to 8 bits.
    const double seedHue = toLch(QColor::fromRgba(seed)).h;
    // Accents are dark in light schemes and light in dark ones; containers the reverse.
    EXPECT_NEAR(toLch(light.primary).l, 40, 1.0);
    EXPECT_NEAR(toLch(dark.primary).l, 80, 1.0);
    EXPECT_NEAR(toLch(light.primaryContainer).l, 90, 1.0);
    EXPECT_NEAR(toLch(dark.primaryContainer).l, 30, 1.0);
    EXPECT_LT(hueDistance(toLch(light.primary).h, seedHue), 5);
    EXPECT_LT(hueDistance(toLch(light.secondary).h, seedHue), 5);
    EXPECT_LT(toLch(light.secondary).c, 17);
    // hueDistance has no sign, so this accepts a tertiary hue 60 degrees to either side of the
    // seed, give or take 5.
    EXPECT_NEAR(hueDistance(toLch(light.tertiary).h, seedHue), 60, 5);
    const double errorHue = toLch(light.error).h;
    // Red sits where the hue circle wraps, so the accepted range is in two parts: both 350 and 25
    // pass, while 120 and 300 do not.
    EXPECT_TRUE(errorHue < 60 || errorHue > 340) << errorHue;  // red
    // Every "on" colour stands far from its background.
    for (const ColorScheme* s : {&light, &dark}) {
        for (auto [bg, fg] : {std::pair{s->primary, s->onPrimary}, std::pair{s->secondary, s->onSecondary},
                              std::pair{s->tertiary, s->onTertiary}, std::pair{s->error, s->onError},
                              std::pair{s->surface, s->onSurface}, std::pair{s->errorContainer, s->onErrorContainer}}) {
            // The gap is measured in lightness alone, so it holds whichever side is darker: tones
            // 40 and 100 differ by 60 and pass, while 40 and 80 differ by 40 and fail.
            EXPECT_GE(std::abs(toLch(bg).l - toLch(fg).l), 50) << bg.name().toStdString() << " / " << fg.name().toStdString();
        }
    }
    // Tones hold even where the chroma must shrink to fit in sRGB.
    for (double tone : {5.0, 25.0, 50.0, 75.0, 95.0}) {
        // A chroma of 200 is beyond what sRGB can show, so toneColor must reduce it. The reduction
        // may cost colour but not lightness, which may move by 0.6 at most.
        EXPECT_NEAR(toLch(toneColor(seedHue, 200, tone)).l, tone, 0.6) << tone;
    }
}

TEST(AppTheme, BrandRolesReplaceTheGeneratedOnes) {
    const AppTheme light = AppTheme::light();
    const AppTheme dark = AppTheme::dark();
    EXPECT_EQ(light.scheme.primary, argb(0xFF1A73E8));
    EXPECT_EQ(light.scheme.surface, argb(0xFFFFFFFF));
    EXPECT_EQ(light.scheme.outlineVariant, argb(0xFFEDF0F3));
    EXPECT_EQ(dark.scheme.primary, argb(0xFF8AB4F8));
    EXPECT_EQ(dark.scheme.onPrimaryContainer, argb(0xFFAECBFA));
    EXPECT_EQ(dark.scheme.surface, argb(0xFF262B35));
    // Roles not replaced keep the generated values.
    EXPECT_EQ(light.scheme.secondary, colorSchemeFromSeed(brand::kSeed, false).secondary);
    EXPECT_EQ(dark.scheme.error, colorSchemeFromSeed(brand::kSeed, true).error);

    EXPECT_EQ(light.pageBackground, argb(0xFFF8F9FA));
    EXPECT_EQ(dark.pageBackground, argb(0xFF1A1E25));
    // rgb() reports an opaque value whatever the alpha is, so the tint is compared here and the
    // overlay's opacity separately on the next line.
    EXPECT_EQ(light.hoverOverlay.rgb(), QColor(0x1A, 0x73, 0xE8).rgb());
    EXPECT_NEAR(light.hoverOverlay.alphaF(), 0.06, 0.005);
    EXPECT_NEAR(dark.focusOverlay.alphaF(), 0.14, 0.005);

    // Dark filled buttons keep the brand colour; text buttons take the dark primary.
    EXPECT_EQ(dark.filledButton.background, argb(0xFF1A73E8));
    EXPECT_EQ(dark.filledButton.foreground, argb(0xFFFFFFFF));
    EXPECT_EQ(dark.textButton.foreground, argb(0xFF8AB4F8));
    EXPECT_EQ(light.filledButton.background, argb(0xFF1A73E8));
    EXPECT_EQ(light.filledButton.minHeight, 48);

    EXPECT_EQ(light.card.border, argb(0xFFD0D4DA));
    // A dark card has no border at all, which is an empty optional and not a transparent colour.
    EXPECT_EQ(dark.card.border, std::nullopt);
    EXPECT_EQ(dark.dialog.background, argb(0xFF262B35));
    EXPECT_EQ(light.snackBar.background, argb(0xFF1F232A));
    EXPECT_EQ(light.input.border, argb(0xFFC5CBD3));
    EXPECT_EQ(dark.input.fill, argb(0xFF1A1E25));
    EXPECT_EQ(light.input.errorBorder, light.scheme.error);
    EXPECT_EQ(light.pillSegmented, PillSegmentedTheme::light());
    EXPECT_EQ(dark.pillSegmented, PillSegmentedTheme::dark());
}

TEST(AppTheme, PaletteAndStyleSheetPerMode) {
    const AppTheme light = AppTheme::light();
    const AppTheme dark = AppTheme::dark();
    EXPECT_EQ(light.palette().color(QPalette::Window), argb(0xFFF8F9FA));
    EXPECT_EQ(dark.palette().color(QPalette::Window), argb(0xFF1A1E25));
    EXPECT_EQ(light.palette().color(QPalette::Text), argb(0xFF1F232A));
    EXPECT_EQ(dark.palette().color(QPalette::Text), argb(0xFFF1F3F5));
    EXPECT_EQ(dark.palette().color(QPalette::Highlight), argb(0xFF8AB4F8));
    EXPECT_EQ(light.palette().color(QPalette::Base), argb(0xFFFFFFFF));

    const QString lightCss = light.styleSheet();
    const QString darkCss = dark.styleSheet();
    EXPECT_NE(lightCss, darkCss);
    const QString brandBlue = cssColor(argb(0xFF1A73E8));
    const QString darkPrimary = cssColor(argb(0xFF8AB4F8));
    EXPECT_TRUE(lightCss.contains(brandBlue));
    EXPECT_TRUE(darkCss.contains(brandBlue));  // dark filled buttons and focused fields
    EXPECT_TRUE(darkCss.contains(darkPrimary));
    // The dark primary must not leak into the light sheet. The reverse does not hold: the brand
    // blue belongs in both, as the checks above show.
    EXPECT_FALSE(lightCss.contains(darkPrimary));
    EXPECT_TRUE(lightCss.contains(cssColor(argb(0xFFD0D4DA))));  // light panel border
    EXPECT_TRUE(darkCss.contains(cssColor(argb(0xFF4B5361))));   // dark field border
}

// A disabled menu item is drawn apart from an enabled one with the same text, in both themes.
TEST(AppTheme, DisabledMenuItemsLookDisabled) {
    ScopedAppLook restore;
    for (const AppTheme& theme : {AppTheme::light(), AppTheme::dark()}) {
        SCOPED_TRACE(theme.isDark ? "dark" : "light");
        applyTheme(*qApp, theme);
        QMenu menu;
        QAction* on = menu.addAction(QStringLiteral("Nota de crédito"));
        QAction* off = menu.addAction(QStringLiteral("Nota de crédito"));
        off->setEnabled(false);
        // The menu is never shown, so it has to be polished and given its size by hand before the
        // item rectangles are read and the picture is taken.
        menu.ensurePolished();
        menu.resize(menu.sizeHint());
        const QImage shot = menu.grab().toImage();
        const QRect a = menu.actionGeometry(on);
        const QRect b = menu.actionGeometry(off);
        // Images of different sizes would compare unequal for that reason alone. With equal sizes
        // and the same text, a difference can only come from how the items are drawn.
        ASSERT_EQ(a.size(), b.size());
        EXPECT_NE(shot.copy(a), shot.copy(b));
    }
}

TEST(AppTheme, AppliedThemeDrawsTheTokenColours) {
    ScopedAppLook restore;
    WarningCollector warnings;
    for (const AppTheme& theme : {AppTheme::light(), AppTheme::dark()}) {
        applyTheme(*qApp, theme);

        QPushButton filled(QStringLiteral("Cobrar"));
        filled.resize(160, 48);
        // The sample is near the left edge and halfway down the 48 pixel height, away from the
        // rounded corners and the centred label, so it reads the plain fill.
        EXPECT_EQ(pixelAt(filled, {12, 24}), argb(0xFF1A73E8)) << theme.isDark;

        QWidget page;
        page.resize(200, 60);
        auto* text = new QPushButton(QStringLiteral("Cancelar"), &page);
        // The style sheet selects on this property, so it is set before the button is first
        // polished; a later change would need the widget to be polished again. The button is
        // grabbed through its page because a text button has no fill and must let the page colour
        // through.
        text->setProperty("variant", QStringLiteral("text"));
        text->resize(160, 48);
        EXPECT_EQ(pixelAt(page, {12, 24}), theme.pageBackground);

        QLineEdit field;
        field.resize(200, 52);
        EXPECT_EQ(pixelAt(field, {100, 26}), theme.input.fill);
    }
    // A style sheet that Qt cannot parse is dropped with a warning and no error, so the text of
    // the warning is what gives it away. Other warnings are tolerated.
    for (const QString& m : warnings.messages()) {
        EXPECT_FALSE(m.contains(QStringLiteral("parse"), Qt::CaseInsensitive)) << m.toStdString();
    }
}

// Pages stay open while the cashier switches the theme: what they built under the old one, a
// filter chip row and a scroll area among them, takes the new page colour.
TEST(AppTheme, ASwitchReachesWidgetsBuiltUnderTheOtherTheme) {
    ScopedAppLook restore;
    for (const bool toDark : {true, false}) {
        // Starts from the theme opposite to the target, so that every widget below is built and
        // polished under the old colours before the switch.
        applyTheme(*qApp, toDark ? AppTheme::light() : AppTheme::dark());
        QWidget page;
        page.resize(400, 200);
        auto* column = new QVBoxLayout(&page);
        // Without margins the chip row begins at the very top of the page, where the sample at y =
        // 10 is taken.
        column->setContentsMargins(0, 0, 0, 0);
        auto* chip = new QPushButton(QStringLiteral("Pendientes"));
        chip->setProperty("variant", QStringLiteral("chip"));
        column->addWidget(new FilterChipBar({chip}, nullptr, FilterChipBar::defaultPadding(), &page));
        auto* scroll = new QScrollArea(&page);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setWidget(new QWidget);
        column->addWidget(scroll, 1);
        page.show();
        QCoreApplication::processEvents();

        const AppTheme& now = toDark ? AppTheme::dark() : AppTheme::light();
        applyTheme(*qApp, now);
        // Lets the style change and any pending layout and repaint work reach the widgets before
        // the picture is taken.
        QCoreApplication::processEvents();
        const QImage shot = page.grab().toImage();
        // The points avoid the content: (390, 10) lies near the right end of the row, well past
        // its single chip, and (200, 150) falls inside the scroll area, which takes the rest of
        // the height through its stretch of 1.
        EXPECT_EQ(shot.pixel(390, 10), now.pageBackground) << "chip row, to dark: " << toDark;
        EXPECT_EQ(shot.pixel(200, 150), now.pageBackground) << "scroll area, to dark: " << toDark;
    }
}

TEST(AppTheme, ApplierFollowsTheMode) {
    ScopedAppLook restore;
    test::TempRoot root;
    Container c;
    c.overrideWithValue(preferencesProvider, prefsAt(root.file(QStringLiteral("prefs.ini"))));
    auto& modes = c.read(themeModeProvider);
    // applyTheme is not called in this test. The palette changes because the applier follows the
    // notifier, so it must be built before setMode and leave the scope before the notifier's
    // container does, which the order of declaration gives.
    ThemeApplier applier(*qApp, modes);
    test::run(modes.setMode(ThemeMode::Dark));
    EXPECT_TRUE(applier.current().isDark);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), argb(0xFF1A1E25));
    test::run(modes.setMode(ThemeMode::Light));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), argb(0xFFF8F9FA));
}

TEST(AppTheme, DialogPageVariant) {
    const AppTheme dark = AppTheme::dark();
    // In the dark theme the page and the app bar take the dialog background, while the scheme, the
    // tab divider and the label style come over unchanged. The light theme keeps its ordinary page
    // background.
    const AppTheme page = AppTheme::dialogPage(dark);
    EXPECT_EQ(page.pageBackground, argb(0xFF262B35));
    EXPECT_EQ(page.appBar.background, argb(0xFF262B35));
    EXPECT_EQ(page.appBar.foreground, dark.scheme.onSurface);
    EXPECT_EQ(page.appBar.titleStyle, AppTextStyles::headerTitle().withColor(dark.scheme.onSurface));
    EXPECT_EQ(page.tabBar.indicator, argb(0xFFAECBFA));
    EXPECT_EQ(page.tabBar.unselectedLabel, argb(0xFF9CA5B3));
    EXPECT_EQ(page.tabBar.divider, dark.tabBar.divider);
    EXPECT_EQ(page.tabBar.selectedLabelStyle, dark.tabBar.selectedLabelStyle);
    EXPECT_EQ(page.scheme, dark.scheme);

    const AppTheme lightPage = AppTheme::dialogPage(AppTheme::light());
    EXPECT_EQ(lightPage.pageBackground, argb(0xFFF8F9FA));
    EXPECT_EQ(lightPage.tabBar.indicator, argb(0xFF1A73E8));
}

TEST(DesignTokens, DecorationsShadowsAndTextStyles) {
    const BoxDecoration lightPanel = AppDecorations::panel(AppTheme::light());
    const BoxDecoration darkPanel = AppDecorations::panel(AppTheme::dark());
    EXPECT_EQ(lightPanel.borderColor, argb(0xFFD0D4DA));
    EXPECT_EQ(lightPanel.borderWidth, 1);
    EXPECT_EQ(lightPanel.fill, argb(0xFFFFFFFF));
    EXPECT_EQ(darkPanel.borderColor, std::nullopt);
    EXPECT_EQ(darkPanel.fill, argb(0xFF262B35));
    // The panel can also be had in two halves: panelEdge has the border and no fill, and panelFill
    // has the fill and no border.
    EXPECT_EQ(AppDecorations::panelEdge(AppTheme::light()).fill, std::nullopt);
    EXPECT_EQ(AppDecorations::panelEdge(AppTheme::light()).borderColor, argb(0xFFD0D4DA));
    EXPECT_EQ(AppDecorations::panelFill(AppTheme::light()).borderColor, std::nullopt);
    EXPECT_EQ(AppDecorations::panelFill(AppTheme::dark()).radius, 12);

    const auto softDark = AppShadows::soft(true);
    const auto softLight = AppShadows::soft(false);
    ASSERT_EQ(softDark.size(), 1);
    EXPECT_NEAR(softDark[0].color.alphaF(), 0.35, 0.005);
    EXPECT_NEAR(softLight[0].color.alphaF(), 0.06, 0.005);
    EXPECT_EQ(softLight[0].offset, QPointF(0, 8));
    EXPECT_EQ(softLight[0].blurRadius, 24);

    EXPECT_TRUE(AppTextStyles::price().tabularFigures);
    EXPECT_TRUE(AppTextStyles::totalDisplay().tabularFigures);
    EXPECT_FALSE(AppTextStyles::productName().tabularFigures);
    // The base style has proportional figures, and tabular() yields the style with figures of
    // equal width.
    EXPECT_TRUE(AppTextStyles::productName().tabular().tabularFigures);
    EXPECT_EQ(AppTextStyles::pageTitle().size, 22);
    EXPECT_EQ(AppTextStyles::pageTitle().weight, 800);
    EXPECT_EQ(AppTextStyles::sectionLabel().color, argb(0xFF5F6877));

    // The brand family comes first; without it the default sans serif is used.
    const QFont f = AppTextStyles::button().font();
    // The list needs at least three entries, the two spellings of the brand family and a fallback
    // behind them. The assertion also keeps the at() calls below within range.
    ASSERT_GE(f.families().size(), 3);
    EXPECT_EQ(f.families().at(0), QStringLiteral("DMSans"));
    EXPECT_EQ(f.families().at(1), QStringLiteral("DM Sans"));
    EXPECT_EQ(f.pixelSize(), 16);
    EXPECT_EQ(f.weight(), QFont::Medium);
    EXPECT_FALSE(QFontInfo(f).family().isEmpty());
}

TEST(PillSegmentedTheme, LerpSwitchesShadowsAtHalf) {
    const PillSegmentedTheme a = PillSegmentedTheme::light();
    const PillSegmentedTheme b = PillSegmentedTheme::dark();
    // With no target there is nothing to blend toward, so the result is the start theme whatever
    // the fraction.
    EXPECT_EQ(a.lerp(nullptr, 0.3), a);
    EXPECT_EQ(a.lerp(&b, 0.49).selectedShadows, a.selectedShadows);
    EXPECT_EQ(a.lerp(&b, 0.5).selectedShadows, b.selectedShadows);
    // NaN compares false with everything, so it must fall on the same side as 0.5 and above, as it
    // does when the switch is decided by t < 0.5.
    EXPECT_EQ(a.lerp(&b, std::nan("")).selectedShadows, b.selectedShadows);
    EXPECT_EQ(a.lerp(&b, 0.0).trackColor, a.trackColor);
    EXPECT_EQ(a.lerp(&b, 1.0).unselectedForeground, b.unselectedForeground);
    const QColor mid = a.lerp(&b, 0.5).trackColor;
    // The alphas are 31 and 20, so halfway is 25.5. The tolerance of 1 accepts rounding to 25 or
    // to 26.
    EXPECT_NEAR(mid.alpha(), (0x1F + 0x14) / 2.0, 1);
    PillSegmentedTheme wide = b;
    wide.pillRadius = 16;
    wide.animationDurationMs = 400;
    // A quarter of the way from 8 to 16 gives the radius 10. The duration does not move like that:
    // the same step from 150 toward 400 would give 212.5, not the 150 expected here.
    EXPECT_EQ(a.lerp(&wide, 0.25).pillRadius, 10);
    EXPECT_EQ(a.lerp(&wide, 0.25).animationDurationMs, 150);
    // A theme without the extension draws with the dark values.
    AppTheme bare = AppTheme::light();
    // pillSegmented is optional. pill() must still return something to draw with when it is empty,
    // and that is the dark set even though the rest of this theme is light.
    bare.pillSegmented.reset();
    EXPECT_EQ(bare.pill(), PillSegmentedTheme::dark());
}

TEST(MaterialIcons, FontLoadsAndLigaturesRender) {
    // Everything below draws with this font, so the test stops here if it cannot be loaded.
    ASSERT_TRUE(loadMaterialIconsFont());
    EXPECT_TRUE(materialIconsAvailable());
    // A ligature name shapes to one icon-wide glyph, not to its letters.
    const QFontMetrics fm(materialIconFont(24));
    // At 24 pixels one glyph is about 24 wide, and 2 more are allowed for rounding. Were the 13
    // characters of the name drawn one by one, the advance would be far larger.
    EXPECT_LE(fm.horizontalAdvance(QStringLiteral("shopping_cart")), 26);

    const QColor blue = argb(0xFF1A73E8);
    const QImage home = materialIconPixmap(QStringLiteral("home"), blue, 24).toImage();
    const QImage search = materialIconPixmap(QStringLiteral("search"), blue, 24).toImage();
    EXPECT_EQ(home.size(), QSize(24, 24));
    int inked = 0;
    for (int y = 0; y < home.height(); ++y) {
        for (int x = 0; x < home.width(); ++x) {
            const QColor c = home.pixelColor(x, y);
            // Only fully opaque pixels are compared. Those on the smoothed edges are partly
            // transparent, and their colour can be off by rounding.
            if (c.alpha() == 255) {
                ++inked;
                EXPECT_EQ(c.rgb(), blue.rgb());
            }
        }
    }
    // Without a minimum of opaque pixels, a blank picture would pass the colour check above simply
    // by never reaching it.
    EXPECT_GT(inked, 40);
    EXPECT_NE(home, search);
    EXPECT_FALSE(materialIcon(QStringLiteral("home"), blue, 24).isNull());
    EXPECT_EQ(materialIcon(QStringLiteral("home"), blue, 24).availableSizes().size(), 2);
}

namespace {

// Relative luminance as WCAG defines it: each sRGB channel is made linear, then weighted by how
// bright it looks. The weights add up to 1, so black gives 0 and white gives 1. Alpha is ignored,
// so translucent colours must be blended first.
double relativeLuminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The WCAG contrast ratio of a text colour over its background (the text's alpha blended in).
double contrast(QColor text, const QColor& background) {
    // The colour passed to the blend is rebuilt without its alpha, so that the alpha counts once,
    // as the fraction of the way from background to text.
    if (text.alphaF() < 1) text = lerpColor(background, QColor(text.red(), text.green(), text.blue()), text.alphaF());
    const double a = relativeLuminance(text);
    const double b = relativeLuminance(background);
    // The lighter colour always goes on top, so the order of the arguments does not matter and the
    // ratio is at least 1. White on black gives 1.05 / 0.05 = 21.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

}  // namespace

// Every text role over each background it is drawn on: 4.5:1, or 3:1 for large text (button
// labels of 16 px and medium weight count as normal text here). In the light theme the brand
// blue on the page grey and on its own container is the given token (4.27:1 and 3.93:1); those
// rows hold it to 3:1 there, and to 4.5:1 in the dark theme like every other row.
TEST(AppTheme, TextRolesReachTheirContrastInBothModes) {
    for (const AppTheme& t : {AppTheme::light(), AppTheme::dark()}) {
        const ColorScheme& s = t.scheme;
        const QColor page = t.pageBackground;
        const QColor dialog = t.dialog.background;
        // lightBrandToken defaults to false, so a row that stops after its minimum is held to that
        // minimum in both themes. Only rows that end in true are relaxed.
        struct Pair {
            const char* role;
            QColor text;
            QColor background;
            double minimum;
            bool lightBrandToken = false;
        };
        // Rows with a star read optional colours without checking them, so both themes must set
        // these. A new text role belongs here together with each background it is drawn on.
        const Pair pairs[] = {
            {"onSurface/page", s.onSurface, page, 4.5},
            {"onSurface/surface", s.onSurface, s.surface, 4.5},
            {"onSurface/dialog", s.onSurface, dialog, 4.5},
            {"onSurface/input", s.onSurface, t.input.fill, 4.5},
            {"onSurfaceVariant/page", s.onSurfaceVariant, page, 4.5},
            {"onSurfaceVariant/surface", s.onSurfaceVariant, s.surface, 4.5},
            {"onSurfaceVariant/dialog", s.onSurfaceVariant, dialog, 4.5},
            {"placeholder/input", s.onSurfaceVariant, t.input.fill, 4.5},
            {"sectionLabel/page", *t.sectionLabelText().color, page, 4.5},
            {"sectionLabel/dialog", *t.sectionLabelText().color, dialog, 4.5},
            {"primary/page", s.primary, page, 4.5, true},
            {"primary/surface", s.primary, s.surface, 4.5},
            {"primary/dialog", s.primary, dialog, 4.5, true},
            {"textButton/dialog", t.textButton.foreground, dialog, 4.5, true},
            {"outlinedButton/page", t.outlinedButton.foreground, page, 4.5, true},
            {"filledButton", t.filledButton.foreground, *t.filledButton.background, 4.5},
            {"error/page", s.error, page, 4.5},
            {"error/surface", s.error, s.surface, 4.5},
            {"error/dialog", s.error, dialog, 4.5},
            {"onError/error", s.onError, s.error, 4.5},
            {"onErrorContainer/errorContainer", s.onErrorContainer, s.errorContainer, 4.5},
            {"onPrimaryContainer/primaryContainer", s.onPrimaryContainer, s.primaryContainer, 4.5, true},
            {"onSecondaryContainer/secondaryContainer", s.onSecondaryContainer, s.secondaryContainer, 4.5},
            {"snackBar", *t.snackBar.content.color, t.snackBar.background, 4.5},
            {"snackBarAction", t.snackBar.actionText, t.snackBar.background, 4.5},
            {"chip", *t.chip.label.color, t.chip.background, 4.5},
            {"chipSelected", *t.chip.selectedLabel.color, t.chip.selectedBackground, 4.5},
            {"tabSelected", t.tabBar.selectedLabel, page, 4.5, true},
            {"tabUnselected", t.tabBar.unselectedLabel, page, 4.5},
            {"appBar", t.appBar.foreground, t.appBar.background, 4.5},
            {"pageTitle", *t.appBar.titleStyle.color, t.appBar.background, 3.0},
        };
        for (const Pair& p : pairs) {
            // For example, primary/page asks for 4.5 but is held to 3.0 in the light theme, and to
            // the full 4.5 in the dark one. pageTitle has 3.0 as its own minimum in both.
            const double minimum = (!t.isDark && p.lightBrandToken) ? 3.0 : p.minimum;
            EXPECT_GE(contrast(p.text, p.background), minimum)
                << (t.isDark ? "dark " : "light ") << p.role << " " << p.text.name().toStdString() << " on "
                << p.background.name().toStdString();
        }
    }
}

// Every text the theme puts on a coloured surface of its own (snack bars, feedback bars, chips,
// cards, buttons, banners, pills and badges) reads at 4.5:1, in both themes.
TEST(AppTheme, EveryTextOnAColouredSurfaceReadsInBothThemes) {
    for (const AppTheme& t : {AppTheme::light(), AppTheme::dark()}) {
        // The pairs come from the theme code and not from a table in the test, and the ratio is
        // taken with contrastRatio instead of the helper above.
        const QList<ThemeTextPair> pairs = themeTextPairs(t);
        for (const ThemeTextPair& p : pairs) {
            EXPECT_GE(contrastRatio(p.text, p.surface), 4.5)
                << (t.isDark ? "dark " : "light ") << p.name.toStdString() << ": " << p.text.name().toStdString()
                << " on " << p.surface.name().toStdString();
        }
    }
}

// Disabled text keeps 3:1 over every surface of both themes, a disabled button's fill included, and
// is what the palette and the style sheet draw disabled controls with.
TEST(AppTheme, DisabledTextReadsInBothThemes) {
    for (const AppTheme& t : {AppTheme::light(), AppTheme::dark()}) {
        for (const ThemeTextPair& p : themeDisabledTextPairs(t)) {
            // The text colour is printed with its alpha, since a disabled colour may be
            // translucent and the plain name would hide that.
            EXPECT_GE(contrastRatio(p.text, p.surface), 3.0)
                << (t.isDark ? "dark " : "light ") << p.name.toStdString() << ": " << p.text.name(QColor::HexArgb).toStdString()
                << " on " << p.surface.name().toStdString();
        }
        EXPECT_EQ(t.palette().color(QPalette::Disabled, QPalette::Text), disabledText(t));
        EXPECT_EQ(t.palette().color(QPalette::Disabled, QPalette::ButtonText), disabledText(t));
        // The search text ends right after the colour, so it ties the colour to this selector
        // without depending on what follows in the rule.
        EXPECT_TRUE(t.styleSheet().contains(QStringLiteral("QCheckBox:disabled { color: ") + cssColor(disabledText(t))));
    }
}

// The dark style sheet draws section labels in the dark muted colour, not the light one.
TEST(AppTheme, DarkSectionLabelsUseTheDarkRole) {
    const AppTheme dark = AppTheme::dark();
    const QString sheet = dark.styleSheet();
    const int at = sheet.indexOf(QStringLiteral("QLabel[pvRole=\"sectionLabel\"]"));
    ASSERT_GE(at, 0);
    // Cuts out just this rule, from its selector up to the next closing brace. Searching the whole
    // sheet would prove little, because other rules may use the same colours.
    const QString rule = sheet.mid(at, sheet.indexOf(QLatin1Char('}'), at) - at);
    EXPECT_TRUE(rule.contains(cssColor(dark.scheme.onSurfaceVariant))) << rule.toStdString();
    // This is the colour of AppTextStyles::sectionLabel(), the muted tone meant for light
    // backgrounds.
    EXPECT_FALSE(rule.contains(cssColor(argb(0xFF5F6877)))) << rule.toStdString();
}

// The bundled DM Sans is what the UI font resolves to, in every weight the styles use, and a
// style's letter spacing reaches the labels the style sheet draws.
TEST(AppTheme, BundledFontAndLetterSpacingReachTheWidgets) {
    auto& app = *static_cast<QApplication*>(QCoreApplication::instance());
    applyTheme(app, AppTheme::light());
    EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("DM Sans")));
    for (int weight : {300, 400, 500, 600, 700, 800}) {
        // QFontInfo reports the font that was really matched and not the one asked for, so a
        // substituted family or a missing weight shows up here.
        const QFontInfo info(appFont(14, weight));
        EXPECT_EQ(info.family(), QStringLiteral("DM Sans")) << weight;
        EXPECT_EQ(info.weight(), weight) << weight;
    }
    QLabel label(QStringLiteral("OPERACIONES"));
    // The sheet picks its section label rule by this property, so it has to be set before
    // ensurePolished applies the style. No window is needed, as polishing alone updates the
    // label's font.
    label.setProperty("pvRole", QStringLiteral("sectionLabel"));
    label.ensurePolished();
    EXPECT_EQ(label.font().pixelSize(), 11);
    EXPECT_NEAR(label.font().letterSpacing(), AppTextStyles::sectionLabel().letterSpacing, 0.01);
    // Absolute spacing is counted in pixels. As a percentage, the same number would mean something
    // quite different, so the type is checked along with the value.
    EXPECT_EQ(label.font().letterSpacingType(), QFont::AbsoluteSpacing);
}

/*
 * Keeps the theme mode, its stored form and the application's look in line. setMode() saves
 * through the data source and then changes the state; ThemeApplier listens for that change,
 * resolves the mode against the platform and applies the resulting theme. A change of the
 * platform's colour scheme enters at the same reapply(). The state is System until the stored mode
 * has been read, so a theme applied before then may be replaced shortly after.
 */
#include "core/theme/theme_provider.h"

#include "core/widgets/shared/focused_wheel.h"

#include "core/theme/core_resources.h"

#include "core/async/tasks.h"
#include "core/services/preferences.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleHints>

namespace palvenor {

QString themeModeName(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::Light:
        return QStringLiteral("light");
    case ThemeMode::Dark:
        return QStringLiteral("dark");
    case ThemeMode::System:
        break;
    }
    return QStringLiteral("system");
}

std::optional<ThemeMode> themeModeFromName(const QString& name) {
    // Compares with the output of themeModeName(), so the spellings cannot drift apart, but a new
    // mode must be added to this list. "Dark" gives nothing, since case counts.
    for (ThemeMode m : {ThemeMode::System, ThemeMode::Light, ThemeMode::Dark}) {
        if (themeModeName(m) == name) return m;
    }
    return std::nullopt;
}

// ---- data source ---------------------------------------------------------------

ThemeModeLocalDatasource::ThemeModeLocalDatasource(std::shared_ptr<Preferences> preferences)
    : m_preferences(std::move(preferences)) {}

QCoro::Task<ThemeMode> ThemeModeLocalDatasource::load() {
    const auto stored = m_preferences->getString(QString::fromLatin1(kKey));
    co_return stored ? themeModeFromName(*stored).value_or(ThemeMode::System) : ThemeMode::System;
}

QCoro::Task<void> ThemeModeLocalDatasource::save(ThemeMode mode) {
    m_preferences->setString(QString::fromLatin1(kKey), themeModeName(mode));
    co_return;
}

// ---- notifier --------------------------------------------------------------------

ThemeModeNotifier::ThemeModeNotifier(std::shared_ptr<ThemeModeLocalDatasource> datasource, QObject* parent)
    : StateHolder<ThemeMode>(ThemeMode::System, parent), m_datasource(std::move(datasource)) {
    startDetached(load());
}

QCoro::Task<void> ThemeModeNotifier::load() {
    // The notifier may be destroyed while this coroutine waits, so self is tested before any
    // member is touched again. The local datasource pointer keeps the source alive for its own
    // running load().
    QPointer<ThemeModeNotifier> self(this);
    const int choicesBefore = m_choices;
    auto datasource = m_datasource;
    const ThemeMode stored = co_await datasource->load();
    // If load() waits with m_choices at 0 and setMode() finishes meanwhile, the count is 1 and the
    // older stored value is dropped.
    if (!self || m_choices != choicesBefore) co_return;
    if (stored != state()) setState(stored);
}

QCoro::Task<void> ThemeModeNotifier::setMode(ThemeMode mode) {
    QPointer<ThemeModeNotifier> self(this);
    auto datasource = m_datasource;
    co_await datasource->save(mode);
    if (!self) co_return;
    // Reached only when the save succeeded: an exception from the co_await leaves before this, so
    // a failed choice does not make a pending load discard the stored mode.
    ++m_choices;
    setState(mode);
}

Provider<ThemeModeLocalDatasource> themeModeDatasourceProvider("themeModeDatasourceProvider", [](Container& c) {
    return std::make_shared<ThemeModeLocalDatasource>(c.readShared(preferencesProvider));
});

Provider<ThemeModeNotifier> themeModeProvider("themeModeProvider", [](Container& c) {
    // No parent is passed, so the shared pointer is the sole owner of this QObject.
    return std::make_shared<ThemeModeNotifier>(c.readShared(themeModeDatasourceProvider));
});

// ---- applying ----------------------------------------------------------------------

bool platformPrefersDark(const QPalette& platformPalette) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    if (auto* hints = QGuiApplication::styleHints()) {
        switch (hints->colorScheme()) {
        case Qt::ColorScheme::Dark:
            return true;
        case Qt::ColorScheme::Light:
            return false;
        default:
            break;
        }
    }
#endif
    // Lightness runs from 0 to 255, so a window of 0x2D2D2D (45) counts as dark and one of
    // 0xEFEFEF (239) as light.
    return platformPalette.color(QPalette::Active, QPalette::Window).lightness() < 128;
}

bool resolvesToDark(ThemeMode mode, bool platformDark) {
    switch (mode) {
    case ThemeMode::Light:
        return false;
    case ThemeMode::Dark:
        return true;
    case ThemeMode::System:
        break;
    }
    return platformDark;
}

AppTheme themeFor(ThemeMode mode, bool platformDark) {
    return resolvesToDark(mode, platformDark) ? AppTheme::dark() : AppTheme::light();
}

void applyTheme(QApplication& app, const AppTheme& theme) {
    // Once a style sheet is set the application style reports the sheet's wrapper, not
    // Fusion, so the switch to Fusion is remembered instead of asked again.
    static const char* const kFusionSet = "palvenorFusionSet";
    if (!app.property(kFusionSet).toBool()) {
        app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        app.setProperty(kFusionSet, true);
    }
    loadAppFonts();
    installFocusedWheelOnly(app);
    QApplication::setFont(appFont(14, 400));
    QApplication::setPalette(theme.palette());
    app.setStyleSheet(theme.styleSheet());
}

// The platform palette is copied before reapply() replaces the application's palette; taken later,
// it would report our own theme. The application is held by reference and must outlive this
// object.
ThemeApplier::ThemeApplier(QApplication& app, ThemeModeNotifier& modes, QObject* parent)
    : QObject(parent), m_app(app), m_modes(&modes), m_platformPalette(QGuiApplication::palette()) {
    initCoreResources();  // the style sheet names icons of the core resources
    connect(&modes, &StateHolderBase::changed, this, &ThemeApplier::reapply);
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this, &ThemeApplier::reapply);
#endif
    // The connections only report later changes, so the first theme is applied here. Nobody can be
    // connected to themeApplied() yet; current() has the result once the constructor returns.
    reapply();
}

void ThemeApplier::reapply() {
    // Platform changes can still arrive after the notifier is gone; the mode then counts as
    // System.
    const ThemeMode mode = m_modes ? m_modes->state() : ThemeMode::System;
    m_theme = themeFor(mode, platformPrefersDark(m_platformPalette));
    applyTheme(m_app, m_theme);
    Q_EMIT themeApplied();
}

}  // namespace palvenor

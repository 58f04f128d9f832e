#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "core/theme/app_theme.h"

#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QApplication;

namespace palvenor {

class Preferences;

enum class ThemeMode { System, Light, Dark };

// "system", "light" or "dark".
QString themeModeName(ThemeMode mode);
// The mode whose name equals the text exactly; none for any other text.
std::optional<ThemeMode> themeModeFromName(const QString& name);

// Stores the chosen mode under "theme_mode".
class ThemeModeLocalDatasource {
public:
    static inline const char* const kKey = "theme_mode";

    explicit ThemeModeLocalDatasource(std::shared_ptr<Preferences> preferences);
    virtual ~ThemeModeLocalDatasource() = default;

    // The stored mode; system when the key is missing or holds any other text.
    virtual QCoro::Task<ThemeMode> load();
    virtual QCoro::Task<void> save(ThemeMode mode);

private:
    std::shared_ptr<Preferences> m_preferences;
};

// The current theme mode. Starts at system and loads the stored choice at once.
class ThemeModeNotifier : public StateHolder<ThemeMode> {
    Q_OBJECT
public:
    explicit ThemeModeNotifier(std::shared_ptr<ThemeModeLocalDatasource> datasource, QObject* parent = nullptr);

    // Writes the mode, then makes it current; a failed write leaves the state as it was
    // and reaches the caller.
    QCoro::Task<void> setMode(ThemeMode mode);

private:
    QCoro::Task<void> load();

    std::shared_ptr<ThemeModeLocalDatasource> m_datasource;
    int m_choices = 0;  // a choice made while loading wins over the stored value
};

extern Provider<ThemeModeLocalDatasource> themeModeDatasourceProvider;
extern Provider<ThemeModeNotifier> themeModeProvider;

// Whether the platform prefers a dark look. Qt 6.5 and later ask the platform's colour
// scheme; otherwise (and when the platform does not say) a dark window colour in the
// platform's own palette means dark.
bool platformPrefersDark(const QPalette& platformPalette);
bool resolvesToDark(ThemeMode mode, bool platformDark);
AppTheme themeFor(ThemeMode mode, bool platformDark);

// Fusion, the palette, the style sheet and the UI font of a theme on the application.
void applyTheme(QApplication& app, const AppTheme& theme);

// Keeps the application's look in step with the theme mode (and, for "system", with the
// platform). Remembers the platform palette as it was before the first theme applied.
class ThemeApplier : public QObject {
    Q_OBJECT
public:
    ThemeApplier(QApplication& app, ThemeModeNotifier& modes, QObject* parent = nullptr);

    const AppTheme& current() const { return m_theme; }
    void reapply();

Q_SIGNALS:
    void themeApplied();

private:
    QApplication& m_app;
    QPointer<ThemeModeNotifier> m_modes;
    QPalette m_platformPalette;
    AppTheme m_theme;
};

}  // namespace palvenor

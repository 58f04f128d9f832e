#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include "features/settings/presentation/settings_notifier.h"

#include <functional>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace palvenor {

class AppRouter;
class AppShellPageBar;

// The settings sections, in menu order.
enum class SettingsTab { compania, preferencias, sucursales, terminales, notificaciones, sii, mediosDePago, perifericos };
// The menu groups, in order.
enum class SettingsGroup { general, sii, cobro };

struct SettingsTabInfo {
    SettingsTab tab;
    QString label;
    QString icon;  // Material icon ligature
    QString route;
    QString permissionKey;
    QString description;
    SettingsGroup group;
};

const QList<SettingsTabInfo>& settingsTabs();
const SettingsTabInfo& settingsTabInfo(SettingsTab tab);
// "General", "Documentos electrónicos", "Punto de venta".
QString settingsGroupHeading(SettingsGroup group);

// The frame of every settings page: the module's page bar titled with the section's label and
// carrying the page's actions, the body centred and at most 800 pixels wide, and an optional
// floating button at the bottom right.
class SettingsModuleScaffold : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxBodyWidth = 800;

    SettingsModuleScaffold(AppRouter& router, SettingsTab tab, QWidget* body, const QList<QWidget*>& actions = {},
                           QWidget* floatingActionButton = nullptr, QWidget* parent = nullptr);

    AppShellPageBar* pageBar() const { return m_bar; }
    QWidget* body() const { return m_body; }

private:
    AppShellPageBar* m_bar;
    QWidget* m_body;
};

// A centred failure: an error icon, the message and a "Reintentar" button that calls onRetry.
class SettingsErrorView : public QWidget {
    Q_OBJECT
public:
    SettingsErrorView(const QString& message, std::function<void()> onRetry, QWidget* parent = nullptr);

    QString message() const;
    QPushButton* retryButton() const { return m_retry; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    QLabel* m_message;
    QPushButton* m_retry;
};

// Puts a new error view for the message in the stack, in place of the previous one (error holds
// it between calls), and shows it.
void showSettingsError(QStackedWidget* stack, QWidget*& error, const QString& message, std::function<void()> onRetry);

// Shows a page's settings state in its stack: the error view on a failure, the spinner at index 0
// while loading, else the content. The loaded settings, or null when there are none.
const SettingsLoaded* showSettingsState(const SettingsState& state, QStackedWidget* stack, QWidget* content,
                                        QWidget*& error, std::function<void()> onRetry);

// One form row: the label in a 120-pixel box (wrapping when longer), 16 pixels, then the field
// taking the rest of the width.
class SettingRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLabelWidth = 120;
    static constexpr int kGap = 16;

    SettingRow(const QString& label, QWidget* child, QWidget* parent = nullptr);

    QLabel* label() const { return m_label; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    QLabel* m_label;
};

}  // namespace palvenor

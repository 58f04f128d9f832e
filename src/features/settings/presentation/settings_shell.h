#pragma once

#include "core/widgets/app_shell/app_shell_destination.h"

#include <QList>
#include <QString>
#include <QWidget>

namespace palvenor {

class AppShell;
class Container;
class ModulePermissions;
struct RouteMatch;

// The frame of every "/settings" route: the module shell titled "Configuración" with the
// sections the user may open, grouped under "General", "Documentos electrónicos" and "Punto de
// venta", and "Volver" to "/home". It follows changes of the permissions. With one section the
// module shell shows no menu, so the page stands alone.
class SettingsShell : public QWidget {
    Q_OBJECT
public:
    SettingsShell(Container& container, const QString& location, QWidget* page, QWidget* parent = nullptr);

    AppShell* shell() const { return m_shell; }

    // The menu entries of the permitted sections, in the order of the settings tabs.
    static QList<AppShellDestination> destinationsFor(const ModulePermissions& permissions);

private:
    void refreshDestinations();

    Container& m_container;
    AppShell* m_shell;
};

// What the frame's shell host builds for the settings routes.
QWidget* buildSettingsShell(const RouteMatch& match, QWidget* page, Container& container);

}  // namespace palvenor

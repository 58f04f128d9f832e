/*
 * Puts a settings page into the application shell with a menu of the sections the user may open.
 * destinationsFor turns permissions into menu entries: the constructor uses it for the first menu,
 * and refreshDestinations runs it again when the permissions report a change, without touching the
 * page. buildSettingsShell makes the frame for a matched route and takes the location from its
 * path.
 */
#include "features/settings/presentation/settings_shell.h"

#include "core/permissions/module_catalog.h"
#include "core/permissions/module_permissions.h"
#include "core/permissions/module_permissions_provider.h"
#include "core/router/app_router.h"
#include "core/router/route_table.h"
#include "core/widgets/app_shell/app_shell.h"
#include "features/settings/presentation/settings_views.h"

#include <QSet>
#include <QVBoxLayout>

namespace palvenor {

QList<AppShellDestination> SettingsShell::destinationsFor(const ModulePermissions& permissions) {
    // The set only tells whether a route is permitted; the order comes from settingsTabs(). A tab
    // is listed only if its route is spelt exactly as in the permission sections.
    QSet<QString> permitted;
    for (const ModuleSection& s : permissions.filterSections(settingsPermissionSections())) permitted.insert(s.route);
    QList<AppShellDestination> out;
    for (const SettingsTabInfo& tab : settingsTabs()) {
        if (!permitted.contains(tab.route)) continue;
        out << AppShellDestination{tab.label, tab.icon, tab.route, settingsGroupHeading(tab.group)};
    }
    return out;
}

SettingsShell::SettingsShell(Container& container, const QString& location, QWidget* page, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("settingsShell"));
    auto& permissions = container.read(modulePermissionsProvider);
    m_shell = new AppShell(container.read(routerProvider), destinationsFor(permissions.state()), location, page,
                           QStringLiteral("Volver"), QStringLiteral("/home"), QStringLiteral("Configuración"), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_shell);
    connect(&permissions, &StateHolderBase::changed, this, &SettingsShell::refreshDestinations);
}

void SettingsShell::refreshDestinations() {
    m_shell->setDestinations(destinationsFor(m_container.read(modulePermissionsProvider).state()));
}

// The frame is returned without a parent, so the caller must take ownership.
QWidget* buildSettingsShell(const RouteMatch& match, QWidget* page, Container& container) {
    return new SettingsShell(container, match.path, page);
}

}  // namespace palvenor

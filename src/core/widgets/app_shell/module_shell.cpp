/*
 * Connects an AppShell to the user's permissions. The constructor fills the menu from the current
 * permission state, and each later change rebuilds it through destinationsFor(); location and page
 * are simply passed on to the shell.
 */
#include "core/widgets/app_shell/module_shell.h"

#include "core/permissions/module_permissions.h"
#include "core/permissions/module_permissions_provider.h"
#include "core/router/app_router.h"
#include "core/widgets/app_shell/app_shell.h"

#include <QVBoxLayout>

namespace palvenor {

namespace {
const QString kBackLabel = QStringLiteral("Volver");
const QString kBackRoute = QStringLiteral("/home");
}  // namespace

QList<AppShellDestination> ModuleShell::destinationsFor(const ModulePermissions& permissions,
                                                        const QList<ModuleSection>& sections) {
    QList<AppShellDestination> out;
    for (const ModuleSection& s : permissions.filterSections(sections)) {
        // The values are positional, so their order has to match the fields of
        // AppShellDestination.
        out << AppShellDestination{s.label, s.icon, s.route, std::nullopt};
    }
    return out;
}

ModuleShell::ModuleShell(Container& container, const QString& title, const QList<ModuleSection>& sections,
                         const QString& location, QWidget* page, QWidget* parent)
    : QWidget(parent), m_container(container), m_title(title), m_sections(sections) {
    auto& permissions = container.read(modulePermissionsProvider);
    m_shell = new AppShell(container.read(routerProvider), destinationsFor(permissions.state(), m_sections),
                           location, page, kBackLabel, kBackRoute, title, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_shell);
    // The shell above already got the current state, so only later changes matter here. With this
    // object as receiver, the connection ends when it is destroyed.
    connect(&permissions, &StateHolderBase::changed, this, &ModuleShell::refreshDestinations);
}

void ModuleShell::setLocation(const QString& location) {
    m_shell->setLocation(location);
}

void ModuleShell::setPage(QWidget* page) {
    m_shell->setPage(page);
}

// Filters the full m_sections again instead of the entries shown, so a section removed by one
// change can return with the next.
void ModuleShell::refreshDestinations() {
    m_shell->setDestinations(destinationsFor(m_container.read(modulePermissionsProvider).state(), m_sections));
}

}  // namespace palvenor

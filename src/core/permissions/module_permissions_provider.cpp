/*
 * Keeps the current user's permissions as observable state, starting unrestricted.
 */
#include "core/permissions/module_permissions_provider.h"

namespace palvenor {

ModulePermissionsNotifier::ModulePermissionsNotifier(QObject* parent)
    : StateHolder<ModulePermissions>(ModulePermissions::unrestricted(), parent) {}

void ModulePermissionsNotifier::setModules(const QStringList& modules) {
    ModulePermissions next = ModulePermissions::fromKeys(modules);
    // Compared after normalising, so going from "sales" to " Sales " replaces nothing and
    // listeners are not told.
    if (next == state()) return;
    setState(std::move(next));
}

Provider<ModulePermissionsNotifier> modulePermissionsProvider(
    "modulePermissionsProvider", [](Container&) { return std::make_shared<ModulePermissionsNotifier>(); });

}  // namespace palvenor

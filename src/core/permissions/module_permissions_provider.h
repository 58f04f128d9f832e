#pragma once

#include "core/permissions/module_permissions.h"
#include "core/providers/container.h"
#include "core/providers/state_holder.h"

#include <QStringList>

namespace palvenor {

// The permissions of the signed-in user, fed from the session's module keys.
// Unrestricted while there is no session (loading, failed or signed out).
class ModulePermissionsNotifier : public StateHolder<ModulePermissions> {
public:
    explicit ModulePermissionsNotifier(QObject* parent = nullptr);

    // The session's module keys; an empty list (no session) is unrestricted.
    // Emits changed() only when the resulting permissions differ.
    void setModules(const QStringList& modules);
};

extern Provider<ModulePermissionsNotifier> modulePermissionsProvider;

}  // namespace palvenor

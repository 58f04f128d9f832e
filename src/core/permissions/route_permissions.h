#pragma once

#include "core/permissions/module_permissions.h"

#include <QList>
#include <QString>

#include <optional>

namespace palvenor {

// One route pattern and the permission key that opens it (none: open to every
// signed-in user on a registered terminal).
struct RoutePermission {
    QString pattern;
    std::optional<QString> key;
};

// The permission key of every route of the route table (appRoutes), in the table's order
// (the shells themselves carry none); made from the table, so the two cannot drift apart.
const QList<RoutePermission>& routePermissionTable();

// The key of a route pattern such as "/catalog/:id"; none for an empty pattern, a pattern
// outside the table, or a route without a key.
std::optional<QString> permissionForRoute(const QString& pattern);

// Where to send the user when the route is refused, or none when it may show.
// `location` is the matched path (without query).
std::optional<QString> permissionRedirect(const ModulePermissions& permissions, const QString& pattern,
                                          const QString& location);

// The first permitted section route of the key's module, or "/home" when the module is not
// granted or has no sections. When no section of the module is allowed this is still the
// first section (filterSections keeps the whole list): its own redirect then ends at "/home".
QString permissionFallbackRoute(const ModulePermissions& permissions, const QString& key);

}  // namespace palvenor

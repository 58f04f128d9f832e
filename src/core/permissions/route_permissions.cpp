/*
 * Finds the key that guards a route and picks another page when the user's permissions refuse it.
 * The table and its lookup hash are built from the route table on first use and then kept, so
 * later route changes would not show.
 */
#include "core/permissions/route_permissions.h"

#include "core/permissions/module_catalog.h"
#include "core/router/route_table.h"

#include <QHash>

namespace palvenor {

namespace {

const QString kHome = QStringLiteral("/home");

// The keys stand next to their routes in the route table; this is only a view of them.
QList<RoutePermission> buildTable() {
    QList<RoutePermission> table;
    for (const RouteDef& route : appRoutes().routes) table.append({route.pattern, route.permissionKey});
    return table;
}

}  // namespace

const QList<RoutePermission>& routePermissionTable() {
    static const QList<RoutePermission> table = buildTable();
    return table;
}

std::optional<QString> permissionForRoute(const QString& pattern) {
    if (pattern.isEmpty()) return std::nullopt;
    static const QHash<QString, std::optional<QString>> byPattern = [] {
        QHash<QString, std::optional<QString>> map;
        for (const auto& entry : routePermissionTable()) map.insert(entry.pattern, entry.key);
        return map;
    }();
    const auto it = byPattern.constFind(pattern);
    // A pattern outside the table and a route without a key both come back as none, which
    // permissionRedirect treats as open.
    if (it == byPattern.constEnd()) return std::nullopt;
    return it.value();
}

std::optional<QString> permissionRedirect(const ModulePermissions& permissions, const QString& pattern,
                                          const QString& location) {
    const auto key = permissionForRoute(pattern);
    if (!key) return std::nullopt;
    if (permissions.allows(*key)) return std::nullopt;
    const QString fallback = permissionFallbackRoute(permissions, *key);
    // Sending the user to the page just refused would loop. If no catalog section is allowed, the
    // fallback is still "/catalog"; refused at "/catalog" itself, the user goes to "/home".
    if (fallback == location) return kHome;
    return fallback;
}

QString permissionFallbackRoute(const ModulePermissions& permissions, const QString& key) {
    const QString module = permissionModuleOf(key);
    if (!permissions.allowsModule(module)) return kHome;
    const auto def = moduleDefFor(module);
    // Must come before constFirst, which needs a non-empty list; "pos" leaves here.
    if (!def || def->sections.isEmpty()) return kHome;
    return permissions.filterSections(def->sections).constFirst().route;
}

}  // namespace palvenor

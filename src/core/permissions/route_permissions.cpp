#include "core/permissions/route_permissions.h"

#include "core/permissions/module_catalog.h"

#include <QHash>

namespace palvenor {

namespace {

const QString kHome = QStringLiteral("/home");

QList<RoutePermission> buildTable() {
    const auto none = std::optional<QString>{};
    auto key = [](const char* k) { return std::optional<QString>(QString::fromUtf8(k)); };
    return {
        {QStringLiteral("/login"), none},
        {QStringLiteral("/device-setup"), none},
        {QStringLiteral("/home"), none},
        {QStringLiteral("/pos"), key("pos")},
        {QStringLiteral("/cash/open"), key("pos")},
        {QStringLiteral("/cash/close"), key("pos")},
        {QStringLiteral("/cash/history"), key("pos")},
        {QStringLiteral("/categories"), key("catalog")},
        {QStringLiteral("/catalog"), key("catalog.products")},
        {QStringLiteral("/catalog/stock"), key("catalog.stock")},
        {QStringLiteral("/catalog/counts"), key("catalog.counts")},
        {QStringLiteral("/catalog/movements"), key("catalog.movements")},
        {QStringLiteral("/catalog/services"), key("catalog.services")},
        {QStringLiteral("/catalog/prices"), key("catalog.prices")},
        {QStringLiteral("/catalog/new"), key("catalog.products")},
        {QStringLiteral("/catalog/counts/:countId"), key("catalog.counts")},
        {QStringLiteral("/catalog/services/new"), key("catalog.services")},
        {QStringLiteral("/catalog/services/:id"), key("catalog.services")},
        {QStringLiteral("/catalog/prices/new"), key("catalog.prices")},
        {QStringLiteral("/catalog/prices/:id"), key("catalog.prices")},
        {QStringLiteral("/catalog/:id"), none},
        {QStringLiteral("/sales"), key("sales.reports")},
        {QStringLiteral("/sales/promotions"), key("sales.promotions")},
        {QStringLiteral("/sales/customers"), key("sales.customers")},
        {QStringLiteral("/sales/customers/new"), key("sales.customers")},
        {QStringLiteral("/sales/customers/:id"), key("sales.customers")},
        {QStringLiteral("/purchases"), key("purchases.orders")},
        {QStringLiteral("/purchases/suppliers"), key("purchases.suppliers")},
        {QStringLiteral("/purchases/new"), key("purchases.orders")},
        {QStringLiteral("/purchases/suppliers/new"), key("purchases.suppliers")},
        {QStringLiteral("/purchases/suppliers/:id"), key("purchases.suppliers")},
        {QStringLiteral("/purchases/:id"), key("purchases.orders")},
        {QStringLiteral("/settings"), key("settings.company")},
        {QStringLiteral("/settings/sii"), key("settings.sii")},
        {QStringLiteral("/settings/preferences"), key("settings.preferences")},
        {QStringLiteral("/settings/peripherals"), key("settings.peripherals")},
        {QStringLiteral("/settings/stores"), key("settings.stores")},
        {QStringLiteral("/settings/terminals"), key("settings.terminals")},
        {QStringLiteral("/settings/payment-kinds"), key("settings.payment_kinds")},
        {QStringLiteral("/settings/notifications"), key("settings.notifications")},
        // The developer pages are opened by the developer-tools unlock, not by a key.
        {QStringLiteral("/dev"), none},
        {QStringLiteral("/dev/updates"), none},
        {QStringLiteral("/dev/logs"), none},
        {QStringLiteral("/dev/db"), none},
        {QStringLiteral("/dev/db/table"), none},
        {QStringLiteral("/dev/sii-cert"), none},
        {QStringLiteral("/commitments"), key("commitments.calendar")},
        {QStringLiteral("/commitments/payables"), key("commitments.payables")},
        {QStringLiteral("/users"), key("users.people")},
        {QStringLiteral("/users/roles"), key("users.roles")},
        {QStringLiteral("/users/new"), key("users.people")},
        {QStringLiteral("/users/roles/new"), key("users.roles")},
        {QStringLiteral("/users/roles/:id"), key("users.roles")},
        {QStringLiteral("/users/:id"), key("users.people")},
    };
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
    if (it == byPattern.constEnd()) return std::nullopt;
    return it.value();
}

std::optional<QString> permissionRedirect(const ModulePermissions& permissions, const QString& pattern,
                                          const QString& location) {
    const auto key = permissionForRoute(pattern);
    if (!key) return std::nullopt;
    if (permissions.allows(*key)) return std::nullopt;
    const QString fallback = permissionFallbackRoute(permissions, *key);
    if (fallback == location) return kHome;
    return fallback;
}

QString permissionFallbackRoute(const ModulePermissions& permissions, const QString& key) {
    const QString module = permissionModuleOf(key);
    if (!permissions.allowsModule(module)) return kHome;
    const auto def = moduleDefFor(module);
    if (!def || def->sections.isEmpty()) return kHome;
    return permissions.filterSections(def->sections).constFirst().route;
}

}  // namespace palvenor

/*
 * Holds the fixed catalogue of modules and sections that menus, permission checks and route
 * fallbacks read. Each section list is built by its own function, appModules joins them under
 * their module keys, and the two lookups at the end walk that result. The keys tie it together:
 * the text before a section key's first dot must equal the key of its module, because permission
 * checks find the module that way. Keys must also be lower-case, since granted keys are
 * lower-cased before an exact comparison.
 */
#include "core/permissions/module_catalog.h"

namespace palvenor {

// These keys start with "catalog", the module's key, although its label is "Productos". A grant of
// "catalog" and "catalog.stock" opens just the stock section here, while "catalog" alone opens the
// six.
QList<ModuleSection> productsModuleSections() {
    return {
        {QStringLiteral("Catálogo"), QStringLiteral("inventory_2"), QStringLiteral("/catalog"),
         QStringLiteral("catalog.products"), QStringLiteral("Qué vendo y a qué precio")},
        {QStringLiteral("Servicios"), QStringLiteral("design_services"), QStringLiteral("/catalog/services"),
         QStringLiteral("catalog.services"), QStringLiteral("Lo que se cobra sin descontar stock")},
        {QStringLiteral("Precios"), QStringLiteral("sell"), QStringLiteral("/catalog/prices"),
         QStringLiteral("catalog.prices"), QStringLiteral("Precios distintos por sucursal")},
        {QStringLiteral("Stock"), QStringLiteral("warehouse"), QStringLiteral("/catalog/stock"),
         QStringLiteral("catalog.stock"), QStringLiteral("Cuánto hay en esta sucursal")},
        {QStringLiteral("Inventarios"), QStringLiteral("fact_check"), QStringLiteral("/catalog/counts"),
         QStringLiteral("catalog.counts"), QStringLiteral("Contar y corregir el stock")},
        {QStringLiteral("Movimientos"), QStringLiteral("swap_horiz"), QStringLiteral("/catalog/movements"),
         QStringLiteral("catalog.movements"), QStringLiteral("Qué entró y salió, y cuándo")},
    };
}

// Order matters beyond the menu: permissionFallbackRoute sends a refused user to the first
// permitted section. With "sales" and "sales.customers" granted, a refusal under
// "sales.promotions" leads to "/sales/customers", because the reports entry before it is not
// allowed.
QList<ModuleSection> salesModuleSections() {
    return {
        {QStringLiteral("Reportes"), QStringLiteral("insights"), QStringLiteral("/sales"),
         QStringLiteral("sales.reports"), QStringLiteral("Cómo va el negocio")},
        {QStringLiteral("Clientes"), QStringLiteral("people_outline"), QStringLiteral("/sales/customers"),
         QStringLiteral("sales.customers"), QStringLiteral("A quién le vendo")},
        {QStringLiteral("Promociones"), QStringLiteral("local_offer"), QStringLiteral("/sales/promotions"),
         QStringLiteral("sales.promotions"), QStringLiteral("Descuentos automáticos en la caja")},
    };
}

// "purchases" alone opens both sections; adding "purchases.orders" to the grant narrows it and
// closes the suppliers section.
QList<ModuleSection> purchasesModuleSections() {
    return {
        {QStringLiteral("Órdenes"), QStringLiteral("receipt_long"), QStringLiteral("/purchases"),
         QStringLiteral("purchases.orders"), QStringLiteral("Qué pedí, qué llegó y qué falta")},
        {QStringLiteral("Proveedores"), QStringLiteral("local_shipping"), QStringLiteral("/purchases/suppliers"),
         QStringLiteral("purchases.suppliers"), QStringLiteral("A quién le compro")},
    };
}

// The first section sits on the module's bare route, so a user granted just "commitments" who
// needs a fallback lands on the calendar.
QList<ModuleSection> commitmentsModuleSections() {
    return {
        {QStringLiteral("Calendario"), QStringLiteral("event_note"), QStringLiteral("/commitments"),
         QStringLiteral("commitments.calendar"), QStringLiteral("Qué vence y cuándo")},
        {QStringLiteral("Por pagar"), QStringLiteral("request_quote"), QStringLiteral("/commitments/payables"),
         QStringLiteral("commitments.payables"), QStringLiteral("Cuánto debo y a quién")},
    };
}

// With "users" and "users.roles" granted, filterSections drops the first entry and the fallback
// becomes "/users/roles".
QList<ModuleSection> usersModuleSections() {
    return {
        {QStringLiteral("Personas"), QStringLiteral("people_outline"), QStringLiteral("/users"),
         QStringLiteral("users.people"), QStringLiteral("Quién entra al sistema")},
        {QStringLiteral("Roles"), QStringLiteral("admin_panel_settings"), QStringLiteral("/users/roles"),
         QStringLiteral("users.roles"), QStringLiteral("Qué puede hacer cada uno")},
    };
}

// Route and key are written separately and neither is derived from the other:
// "/settings/payment-kinds" goes with "settings.payment_kinds". Changing one spelling does not
// change the other, and roles saved with the old key would no longer match a renamed one.
QList<ModuleSection> settingsPermissionSections() {
    return {
        {QStringLiteral("Compañía"), QStringLiteral("business"), QStringLiteral("/settings"),
         QStringLiteral("settings.company"), QStringLiteral("Identidad y casa matriz de la empresa")},
        {QStringLiteral("Preferencias del sistema"), QStringLiteral("tune"), QStringLiteral("/settings/preferences"),
         QStringLiteral("settings.preferences"), QStringLiteral("Ajustes de caja, compromisos y folios")},
        {QStringLiteral("Sucursales"), QStringLiteral("store"), QStringLiteral("/settings/stores"),
         QStringLiteral("settings.stores"), QStringLiteral("Las sucursales y sus ubicaciones")},
        {QStringLiteral("Terminales"), QStringLiteral("point_of_sale"), QStringLiteral("/settings/terminals"),
         QStringLiteral("settings.terminals"), QStringLiteral("Los terminales y sus folios reservados")},
        {QStringLiteral("Notificaciones"), QStringLiteral("notifications_active"),
         QStringLiteral("/settings/notifications"), QStringLiteral("settings.notifications"),
         QStringLiteral("Quién recibe cada aviso")},
        {QStringLiteral("SII"), QStringLiteral("receipt_long"), QStringLiteral("/settings/sii"),
         QStringLiteral("settings.sii"), QStringLiteral("Folios, certificado e impuestos")},
        {QStringLiteral("Medios de pago"), QStringLiteral("payments"), QStringLiteral("/settings/payment-kinds"),
         QStringLiteral("settings.payment_kinds"), QStringLiteral("Con qué puede pagar el cliente")},
        {QStringLiteral("Periféricos"), QStringLiteral("devices_other"), QStringLiteral("/settings/peripherals"),
         QStringLiteral("settings.peripherals"), QStringLiteral("Impresora y balanza de este terminal")},
    };
}

// Builds the whole catalogue, nested lists included, on each call, so a caller that needs it
// repeatedly should keep the result. "pos" has no sections: its module key is its sole permission,
// and its fallback route is "/home".
QList<ModuleDef> appModules() {
    return {
        {QStringLiteral("pos"), QStringLiteral("Punto de Venta"), {}},
        {QStringLiteral("catalog"), QStringLiteral("Productos"), productsModuleSections()},
        {QStringLiteral("sales"), QStringLiteral("Ventas"), salesModuleSections()},
        {QStringLiteral("purchases"), QStringLiteral("Compras"), purchasesModuleSections()},
        {QStringLiteral("commitments"), QStringLiteral("Compromisos"), commitmentsModuleSections()},
        {QStringLiteral("users"), QStringLiteral("Usuarios"), usersModuleSections()},
        {QStringLiteral("settings"), QStringLiteral("Configuración"), settingsPermissionSections()},
    };
}

// Compares the full key exactly, so "catalog.stock" finds nothing; callers holding a section key
// first cut it down with permissionModuleOf. The result is a copy because the list being searched
// ends with the loop.
std::optional<ModuleDef> moduleDefFor(const QString& moduleKey) {
    for (auto& module : appModules()) {
        if (module.key == moduleKey) return module;
    }
    return std::nullopt;
}

// Walks the catalogue in order, giving "pos", "catalog", "catalog.products" and so on: 7 module
// keys and 23 section keys make 30.
QStringList allKnownPermissionKeys() {
    QStringList keys;
    for (const auto& module : appModules()) {
        keys << module.key;
        for (const auto& section : module.sections) keys << section.permissionKey;
    }
    // Keeps the first occurrence of a repeated key, so the catalogue order survives.
    keys.removeDuplicates();
    return keys;
}

}  // namespace palvenor

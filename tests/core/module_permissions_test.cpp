/*
 * Checks how granted permission keys become access to modules and their sections, and that the
 * catalog of modules agrees with those keys. Raw keys go through fromKeys, which normalises them,
 * and the resulting ModulePermissions answers allows and filters section lists. The catalog tests
 * fix the keys, labels and order that the permission tests build on. The last test follows the
 * same rules through the provider, which signals a change when the grants differ from the current
 * ones.
 */
#include "core/permissions/module_catalog.h"
#include "core/permissions/module_permissions.h"
#include "core/permissions/module_permissions_provider.h"
#include "core/providers/container.h"
#include "qt_print.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace palvenor;

namespace {

// List order is kept, so comparing two results checks both which sections are there and how they
// are ordered.
QStringList keysOf(const QList<ModuleSection>& sections) {
    QStringList keys;
    for (const auto& s : sections) keys << s.permissionKey;
    return keys;
}

}  // namespace

TEST(ModulePermissions, GrantsFollowTheKeyGrammar) {
    const QStringList catalogSections = keysOf(productsModuleSections());
    // One row is one set of granted keys; allowed and refused are asked one by one, and
    // unrestricted stays false unless the row sets it.
    struct Case {
        const char* name;
        QStringList granted;
        QStringList allowed;
        QStringList refused;
        bool unrestricted = false;
    };
    // A module key alone opens all its sections, but one marked section narrows it: with catalog
    // and catalog.stock granted, catalog.products is refused. A section key counts for nothing
    // without its module key. No usable key at all means unrestricted, whereas a single unknown
    // key such as bodega is a real grant and shuts out the known modules.
    const Case cases[] = {
        {"no keys", {}, allKnownPermissionKeys() << QStringLiteral("nada") << QStringLiteral("x.y"), {}, true},
        {"blank keys only", {QStringLiteral(""), QStringLiteral("   ")}, allKnownPermissionKeys(), {}, true},
        {"module key, trimmed and lower-cased",
         {QStringLiteral("  Catalog ")},
         QStringList{QStringLiteral("catalog")} + catalogSections,
         {QStringLiteral("sales"), QStringLiteral("sales.reports"), QStringLiteral("Catalog"),
          QStringLiteral("pos")}},
        {"module with one marked section",
         {QStringLiteral("catalog"), QStringLiteral("catalog.stock")},
         {QStringLiteral("catalog"), QStringLiteral("catalog.stock")},
         {QStringLiteral("catalog.products"), QStringLiteral("catalog.services"), QStringLiteral("sales")}},
        {"section key without its module",
         {QStringLiteral("catalog.stock")},
         {},
         QStringList{QStringLiteral("catalog")} + catalogSections},
        {"unknown key restricts everything",
         {QStringLiteral("bodega")},
         {QStringLiteral("bodega")},
         allKnownPermissionKeys()},
        {"marked sections of one module leave others whole",
         {QStringLiteral("sales"), QStringLiteral("sales.customers"), QStringLiteral("users")},
         {QStringLiteral("sales"), QStringLiteral("sales.customers"), QStringLiteral("users"),
          QStringLiteral("users.people"), QStringLiteral("users.roles")},
         {QStringLiteral("sales.reports"), QStringLiteral("sales.promotions"), QStringLiteral("catalog")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ModulePermissions p = ModulePermissions::fromKeys(c.granted);
        EXPECT_EQ(p.isUnrestricted(), c.unrestricted);
        // Behaving alike is not enough: blank keys must give a value equal to the one
        // unrestricted() builds, since equality is also compared.
        if (c.unrestricted) {
            EXPECT_EQ(p, ModulePermissions::unrestricted());
        }
        for (const QString& key : c.allowed) EXPECT_TRUE(p.allows(key)) << key.toStdString();
        for (const QString& key : c.refused) EXPECT_FALSE(p.allows(key)) << key.toStdString();
    }

    // Both spellings normalise to the same key, so one remains. Normalising applies to what is
    // granted, not to what is asked, which is why the capitalised question below gets a no.
    const ModulePermissions catalog = ModulePermissions::fromKeys({QStringLiteral(" Catalog"), QStringLiteral("catalog")});
    EXPECT_EQ(catalog.keys(), QStringList{QStringLiteral("catalog")});
    EXPECT_TRUE(catalog.allowsModule(QStringLiteral("catalog")));
    EXPECT_FALSE(catalog.allowsModule(QStringLiteral("Catalog")));  // exact, case-sensitive

    // The section comes before its module key here and still counts. catalogx.y begins with the
    // same letters but belongs to module catalogx, so a plain prefix test without the dot would
    // wrongly include it. The sections come back in the order granted: stock, then counts.
    const ModulePermissions marked = ModulePermissions::fromKeys(
        {QStringLiteral("catalog.stock"), QStringLiteral("catalog"), QStringLiteral("catalogx.y"),
         QStringLiteral("catalog.counts")});
    EXPECT_EQ(marked.markedSectionsOf(QStringLiteral("catalog")),
              (QStringList{QStringLiteral("catalog.stock"), QStringLiteral("catalog.counts")}));
    EXPECT_TRUE(marked.markedSectionsOf(QStringLiteral("sales")).isEmpty());
}

TEST(ModulePermissions, FilterSectionsNeverLeavesAnEmptyMenu) {
    const auto all = productsModuleSections();
    struct Case {
        const char* name;
        QStringList granted;
        QStringList kept;
    };
    // The result follows the order of the sections passed in, not that of the grants: movements
    // and prices are granted, prices and movements come out. When no section would remain, the
    // whole list is returned, as with catalog.bodega, which matches no section.
    const Case cases[] = {
        {"unrestricted", {}, keysOf(all)},
        {"module only", {QStringLiteral("catalog")}, keysOf(all)},
        {"two marked sections keep menu order",
         {QStringLiteral("catalog"), QStringLiteral("catalog.movements"), QStringLiteral("catalog.prices")},
         {QStringLiteral("catalog.prices"), QStringLiteral("catalog.movements")}},
        {"marked key naming no section: none allowed, whole list",
         {QStringLiteral("catalog"), QStringLiteral("catalog.bodega")},
         keysOf(all)},
        {"module not granted: whole list", {QStringLiteral("sales")}, keysOf(all)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keysOf(ModulePermissions::fromKeys(c.granted).filterSections(all)), c.kept);
    }
    // The fallback hands back the list it was given, so an empty list stays empty.
    EXPECT_TRUE(ModulePermissions::fromKeys({QStringLiteral("pos")}).filterSections({}).isEmpty());
}

TEST(ModulePermissions, KeyHelpers) {
    // The module is the text before the first dot, so a.b.c gives a; a key without a dot is its
    // own module.
    EXPECT_EQ(permissionModuleOf(QStringLiteral("catalog.stock")), QStringLiteral("catalog"));
    EXPECT_EQ(permissionModuleOf(QStringLiteral("a.b.c")), QStringLiteral("a"));
    EXPECT_EQ(permissionModuleOf(QStringLiteral("pos")), QStringLiteral("pos"));
    EXPECT_TRUE(isSectionPermission(QStringLiteral("settings.sii")));
    EXPECT_FALSE(isSectionPermission(QStringLiteral("settings")));

    struct Case {
        QStringList in;
        QStringList out;
    };
    // The first row loses sales.reports because sales is not in the list. The second drops the
    // repeated catalog.stock and puts catalog ahead of it, though it was given later. The third
    // drops the blank key and the second pos.
    const Case cases[] = {
        {{QStringLiteral("sales.reports"), QStringLiteral("catalog"), QStringLiteral("catalog.stock")},
         {QStringLiteral("catalog"), QStringLiteral("catalog.stock")}},
        {{QStringLiteral("catalog.stock"), QStringLiteral("catalog"), QStringLiteral("catalog.stock")},
         {QStringLiteral("catalog"), QStringLiteral("catalog.stock")}},
        {{QStringLiteral("pos"), QStringLiteral(""), QStringLiteral("users"), QStringLiteral("pos")},
         {QStringLiteral("pos"), QStringLiteral("users")}},
        {{}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(canonicalizePermissionKeys(c.in), c.out);
}

TEST(ModuleCatalog, ModulesSectionsAndKeys) {
    const auto modules = appModules();
    QStringList keys, labels;
    for (const auto& m : modules) {
        keys << m.key;
        labels << m.label;
        // The module is read out of the section key when grants are checked, so a section filed
        // under a module with another prefix would follow the wrong module's grant.
        for (const auto& s : m.sections) {
            EXPECT_EQ(permissionModuleOf(s.permissionKey), m.key);
            EXPECT_TRUE(s.route.startsWith(QLatin1Char('/')));
            EXPECT_FALSE(s.label.isEmpty() || s.icon.isEmpty() || s.description.isEmpty());
        }
    }
    EXPECT_EQ(keys, (QStringList{"pos", "catalog", "sales", "purchases", "commitments", "users", "settings"}));
    EXPECT_EQ(labels, (QStringList{"Punto de Venta", "Productos", "Ventas", "Compras", "Compromisos", "Usuarios",
                                   "Configuración"}));

    const QStringList all = allKnownPermissionKeys();
    // Seven of the 30 keys are modules and the other 23 are sections. The set must have the same
    // size, which rules out duplicates. Adding a module or section means changing both numbers
    // here and the offset 28 below, which picks the last two keys.
    EXPECT_EQ(all.size(), 30);
    EXPECT_EQ(QSet<QString>(all.begin(), all.end()).size(), 30);
    // Each module key is followed by its sections; pos has none, so catalog comes second and its
    // first section third.
    EXPECT_EQ(all.mid(0, 3), (QStringList{"pos", "catalog", "catalog.products"}));
    EXPECT_EQ(all.mid(28), (QStringList{"settings.payment_kinds", "settings.peripherals"}));

    const auto pos = moduleDefFor(QStringLiteral("pos"));
    ASSERT_TRUE(pos.has_value());
    EXPECT_EQ(pos->label, QStringLiteral("Punto de Venta"));
    EXPECT_TRUE(pos->sections.isEmpty());
    EXPECT_FALSE(moduleDefFor(QStringLiteral("bodega")).has_value());
    EXPECT_EQ(moduleDefFor(QStringLiteral("settings"))->sections, settingsPermissionSections());

    const auto products = productsModuleSections();
    ASSERT_EQ(products.size(), 6);
    EXPECT_EQ(products[0], (ModuleSection{"Catálogo", "inventory_2", "/catalog", "catalog.products",
                                          "Qué vendo y a qué precio"}));
    const auto settings = settingsPermissionSections();
    ASSERT_EQ(settings.size(), 8);
    // The route is written with a hyphen and the permission key with an underscore, so neither can
    // be derived from the other by swapping the prefix.
    EXPECT_EQ(settings[6].route, QStringLiteral("/settings/payment-kinds"));
    EXPECT_EQ(settings[6].permissionKey, QStringLiteral("settings.payment_kinds"));
}

TEST(ModulePermissionsProvider, FollowsTheSessionModules) {
    Container c;
    auto& notifier = c.read(modulePermissionsProvider);
    EXPECT_TRUE(notifier.state().isUnrestricted());
    int changes = 0;
    QObject::connect(&notifier, &StateHolderBase::changed, [&] { ++changes; });

    // Sales is lower-cased to sales, and the marked sales.reports then narrows that module, so
    // sales.customers is refused. previous() still holds the state from before this call.
    notifier.setModules({QStringLiteral("Sales"), QStringLiteral("sales.reports")});
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(notifier.previous().isUnrestricted());
    EXPECT_TRUE(notifier.state().allows(QStringLiteral("sales.reports")));
    EXPECT_FALSE(notifier.state().allows(QStringLiteral("sales.customers")));

    // After trimming, these keys equal the current state, so no signal is sent and the count stays
    // at 1.
    notifier.setModules({QStringLiteral("sales"), QStringLiteral(" sales.reports ")});  // same grants
    EXPECT_EQ(changes, 1);

    notifier.setModules({});  // signed out
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(notifier.state().isUnrestricted());
}

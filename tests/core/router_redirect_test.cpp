/*
 * Checks the rules that decide which page a request ends on, and the table that ties route
 * patterns to permission keys. The redirect test uses each row twice: routerRedirect gives its
 * single answer, then a whole AppRouter follows the answers until a location stays. The table test
 * walks the route table and the permission table side by side, so both must hold the same patterns
 * in the same order. The last test calls the fallback functions directly with short key lists,
 * without a router.
 */
#include "core/permissions/route_permissions.h"
#include "core/router/app_router.h"
#include "core/router/route_table.h"
#include "qt_print.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>

using namespace palvenor;

namespace {

using Status = RouterSession::Status;
using Device = DeviceRecordStatus;

// A named pair instead of a bool keeps the column readable in the rows; inputsOf turns it into the
// flag.
enum class Dev { Locked, Unlocked };

// One request together with the state it is made in. The single answer and the final location are
// kept apart because the first redirect may lead to a page that is refused as well.
struct Case {
    const char* name;
    Status session;
    QStringList keys;
    Device device;
    Dev dev;
    const char* requested;
    std::optional<const char*> firstHop;  // what the redirect answers for the requested location
    const char* shown;                    // where the router ends after following every redirect
};

// Builds the session field by field from the row. Identity and modules are set only for a
// signed-in user, so keys given in a row with another status would have no effect.
RouterInputs inputsOf(const Case& c) {
    RouterInputs in;
    in.session.status = c.session;
    if (c.session == Status::SignedIn) {
        in.session.identity = QStringLiteral("token-1");
        // The keys go in exactly as the row has them. The row with " Users " therefore shows that
        // trimming and lower-casing happen behind the inputs and not in this test's helpers.
        in.session.modules = c.keys;
    }
    in.device = c.device;
    in.devToolsUnlocked = c.dev == Dev::Unlocked;
    return in;
}

// Keeps the order, the spaces and any duplicates of the list, so a row can hand over untidy keys
// on purpose.
QStringList keys(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* k : list) out << QString::fromUtf8(k);
    return out;
}

}  // namespace

TEST(RouterRedirect, FollowsSessionTerminalDevToolsAndPermissions) {
    constexpr auto L = Status::Loading;
    constexpr auto N = Status::None;
    constexpr auto S = Status::SignedIn;
    constexpr auto DL = Device::Loading;
    constexpr auto NR = Device::NotRegistered;
    constexpr auto R = Device::Registered;
    constexpr auto locked = Dev::Locked;
    constexpr auto open = Dev::Unlocked;
    // Holds no value, which means that no redirect is expected. In the rows that use it, the
    // location shown equals the one requested, query included.
    const std::optional<const char*> stay;

    // An earlier rule wins over a later one: without a session even an unregistered terminal goes
    // to "/login", and an unregistered terminal goes to "/device-setup" although the developer
    // tools are open. Among the permissions, a module key alone opens its sections, and adding
    // section keys narrows the module to those. {"catalog", "catalog.stock"} thus refuses
    // "/catalog", whose key is catalog.products, and leads to "/catalog/stock". A section key
    // without its module does not open the section, and an unknown key still makes the user a
    // restricted one.
    const Case cases[] = {
        // 1. Anything still loading: every location shows as asked.
        {"session loading", L, {}, R, locked, "/home", stay, "/home"},
        {"session loading, dev page", L, {}, R, locked, "/dev/logs", stay, "/dev/logs"},
        {"device loading", S, keys({"sales"}), DL, locked, "/pos", stay, "/pos"},
        {"both loading, login", L, {}, DL, locked, "/login", stay, "/login"},
        {"no session, device loading", N, {}, DL, locked, "/home", stay, "/home"},
        // 3. No session: only "/login".
        {"no session on home", N, {}, R, locked, "/home", "/login", "/login"},
        {"no session on login", N, {}, R, locked, "/login", stay, "/login"},
        {"no session on login with query", N, {}, R, locked, "/login?next=1", stay, "/login?next=1"},
        {"no session on device setup", N, {}, NR, locked, "/device-setup", "/login", "/login"},
        {"no session, dev unlocked", N, {}, R, open, "/dev", "/login", "/login"},
        {"no session, unknown path", N, {}, R, locked, "/nope", "/login", "/login"},
        // 4. Signed in on "/login".
        {"signed in on login, registered", S, {}, R, locked, "/login", "/home", "/home"},
        {"signed in on login, not registered", S, {}, NR, locked, "/login", "/device-setup", "/device-setup"},
        // 5. Unregistered terminal.
        {"unregistered on home", S, {}, NR, locked, "/home", "/device-setup", "/device-setup"},
        {"unregistered on device setup", S, {}, NR, locked, "/device-setup", stay, "/device-setup"},
        {"unregistered, dev unlocked", S, {}, NR, open, "/dev/logs", "/device-setup", "/device-setup"},
        {"registered may open device setup", S, keys({"sales"}), R, locked, "/device-setup", stay, "/device-setup"},
        // 6. Developer tools.
        {"dev locked", S, {}, R, locked, "/dev", "/home", "/home"},
        {"dev child locked", S, {}, R, locked, "/dev/db/table", "/home", "/home"},
        {"dev unlocked, restricted user", S, keys({"sales"}), R, open, "/dev/logs", stay, "/dev/logs"},
        {"dev unlocked, nested", S, {}, R, open, "/dev/db/table", stay, "/dev/db/table"},
        {"a path that only starts with dev", S, {}, R, locked, "/devices", stay, "/devices"},
        // 7. Permissions.
        {"unrestricted user", S, {}, R, locked, "/users/roles", stay, "/users/roles"},
        {"home is never refused", S, keys({"bodega"}), R, locked, "/home", stay, "/home"},
        {"refused section goes to the permitted one", S, keys({"catalog", "catalog.stock"}), R, locked, "/catalog",
         "/catalog/stock", "/catalog/stock"},
        {"refused section keeps no query", S, keys({"catalog", "catalog.stock"}), R, locked, "/catalog?x=1",
         "/catalog/stock", "/catalog/stock"},
        {"permitted section", S, keys({"catalog", "catalog.stock"}), R, locked, "/catalog/stock?filter=bajo", stay,
         "/catalog/stock?filter=bajo"},
        {"categories need only the module", S, keys({"catalog", "catalog.stock"}), R, locked, "/categories", stay,
         "/categories"},
        {"product detail needs no key", S, keys({"catalog", "catalog.stock"}), R, locked, "/catalog/abc", stay,
         "/catalog/abc"},
        {"product detail open to any module set", S, keys({"bodega"}), R, locked, "/catalog/abc", stay,
         "/catalog/abc"},
        {"no allowed section: first section, then home", S, keys({"catalog", "catalog.nada"}), R, locked,
         "/catalog/stock", "/catalog", "/home"},
        {"no allowed section on the first section", S, keys({"catalog", "catalog.nada"}), R, locked, "/catalog",
         "/home", "/home"},
        {"module not granted", S, keys({"catalog"}), R, locked, "/sales/customers", "/home", "/home"},
        {"pos refused", S, keys({"sales"}), R, locked, "/pos", "/home", "/home"},
        {"cash open refused", S, keys({"sales"}), R, locked, "/cash/open", "/home", "/home"},
        {"cash close refused", S, keys({"sales"}), R, locked, "/cash/close", "/home", "/home"},
        {"cash history refused", S, keys({"sales"}), R, locked, "/cash/history", "/home", "/home"},
        {"pos granted", S, keys({"pos"}), R, locked, "/cash/history", stay, "/cash/history"},
        {"form of a refused section", S, keys({"sales", "sales.customers"}), R, locked, "/sales/promotions",
         "/sales/customers", "/sales/customers"},
        {"form of a permitted section", S, keys({"sales", "sales.customers"}), R, locked, "/sales/customers/new",
         stay, "/sales/customers/new"},
        {"reports refused", S, keys({"sales", "sales.customers"}), R, locked, "/sales", "/sales/customers",
         "/sales/customers"},
        {"settings section", S, keys({"settings", "settings.sii"}), R, locked, "/settings/stores", "/settings/sii",
         "/settings/sii"},
        {"price list of a refused section", S, keys({"catalog", "catalog.stock"}), R, locked, "/catalog/prices/p1",
         "/catalog/stock", "/catalog/stock"},
        {"section key without its module", S, keys({"users.roles"}), R, locked, "/users/roles", "/home", "/home"},
        {"unknown key restricts", S, keys({"bodega"}), R, locked, "/users", "/home", "/home"},
        {"keys are trimmed and lower-cased", S, keys({" Users "}), R, locked, "/users/roles", stay, "/users/roles"},
        {"unknown path shows as asked", S, {}, R, locked, "/nope", stay, "/nope"},
    };

    const RouteTable table = appRoutes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RouterInputs in = inputsOf(c);
        const QString requested = QString::fromUtf8(c.requested);
        // The redirect judges the path without its query: "/login?next=1" is treated as "/login"
        // and stays, while the router goes on showing the full location.
        const SplitLocation split = splitLocation(requested);
        const auto match = table.match(requested);
        // An unknown path goes in with an empty pattern. "/nope" is still sent to "/login" when
        // there is no session, but a signed-in user sees it as asked, because no key belongs to
        // it. The path is passed beside the pattern, so the rules about sessions and developer
        // tools work for unknown locations too.
        const auto hop = routerRedirect(in, split.path, match ? match->pattern : QString());
        if (c.firstHop) {
            // Both sides are optionals, so a missing answer shows up as a failed comparison and
            // nothing empty is dereferenced.
            EXPECT_EQ(hop, std::optional<QString>(QString::fromUtf8(*c.firstHop)));
        } else {
            EXPECT_EQ(hop, std::nullopt);
        }

        // Each row gets a new router, and the inputs are set before go. The request is then judged
        // under the row's own state, not under the loading state a router starts in or what an
        // earlier row left behind.
        AppRouter router(appRoutes());
        router.setInputs(in);
        router.go(requested);
        // With {"catalog", "catalog.nada"}, "/catalog/stock" is refused and answered with
        // "/catalog". That needs catalog.products, which is missing too, so the second answer is
        // "/home", where the chain ends.
        EXPECT_EQ(router.currentLocation(), QString::fromUtf8(c.shown));
        // The steps of a redirect chain leave nothing on the stack, so the user cannot go back to
        // a refused page.
        EXPECT_EQ(router.stackLocations().size(), 1);
    }
}

// Every route of the program, in matching order, with the key that opens it ("" for none).
TEST(RoutePermissions, EveryRouteInOrderWithItsKey) {
    struct Route {
        const char* path;
        const char* key;
    };
    // The order is part of the expectation: "/catalog/new" has to stand before "/catalog/:id",
    // which would accept the same location. The key follows the section and cannot be derived from
    // the path: "/catalog/new" needs catalog.products, "/settings/payment-kinds" needs
    // settings.payment_kinds with an underscore, and "/catalog/:id" needs none. A new route has to
    // be entered at the same position here and in both tables.
    const Route expected[] = {
        {"/login", ""},
        {"/device-setup", ""},
        {"/home", ""},
        {"/pos", "pos"},
        {"/cash/open", "pos"},
        {"/cash/close", "pos"},
        {"/cash/history", "pos"},
        {"/categories", "catalog"},
        {"/catalog", "catalog.products"},
        {"/catalog/stock", "catalog.stock"},
        {"/catalog/counts", "catalog.counts"},
        {"/catalog/movements", "catalog.movements"},
        {"/catalog/services", "catalog.services"},
        {"/catalog/prices", "catalog.prices"},
        {"/catalog/new", "catalog.products"},
        {"/catalog/counts/:countId", "catalog.counts"},
        {"/catalog/services/new", "catalog.services"},
        {"/catalog/services/:id", "catalog.services"},
        {"/catalog/prices/new", "catalog.prices"},
        {"/catalog/prices/:id", "catalog.prices"},
        {"/catalog/:id", ""},
        {"/sales", "sales.reports"},
        {"/sales/promotions", "sales.promotions"},
        {"/sales/customers", "sales.customers"},
        {"/sales/customers/new", "sales.customers"},
        {"/sales/customers/:id", "sales.customers"},
        {"/purchases", "purchases.orders"},
        {"/purchases/suppliers", "purchases.suppliers"},
        {"/purchases/new", "purchases.orders"},
        {"/purchases/suppliers/new", "purchases.suppliers"},
        {"/purchases/suppliers/:id", "purchases.suppliers"},
        {"/purchases/:id", "purchases.orders"},
        {"/settings", "settings.company"},
        {"/settings/sii", "settings.sii"},
        {"/settings/preferences", "settings.preferences"},
        {"/settings/peripherals", "settings.peripherals"},
        {"/settings/stores", "settings.stores"},
        {"/settings/terminals", "settings.terminals"},
        {"/settings/payment-kinds", "settings.payment_kinds"},
        {"/settings/notifications", "settings.notifications"},
        {"/dev", ""},
        {"/dev/updates", ""},
        {"/dev/logs", ""},
        {"/dev/db", ""},
        {"/dev/db/table", ""},
        {"/dev/sii-cert", ""},
        {"/commitments", "commitments.calendar"},
        {"/commitments/payables", "commitments.payables"},
        {"/users", "users.people"},
        {"/users/roles", "users.roles"},
        {"/users/new", "users.people"},
        {"/users/roles/new", "users.roles"},
        {"/users/roles/:id", "users.roles"},
        {"/users/:id", "users.people"},
    };
    const RouteTable table = appRoutes();
    const auto& permissions = routePermissionTable();
    // The loop reads both tables with one index, so the sizes must be settled first; a shorter
    // table would be read past its end.
    ASSERT_EQ(table.routes.size(), std::size(expected));
    ASSERT_EQ(permissions.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const QString path = QString::fromUtf8(expected[i].path);
        SCOPED_TRACE(expected[i].path);
        // Looks at the first character only. For "" that is the terminator, which gives nullopt,
        // so a route without a key is not confused with one whose key is an empty string.
        const std::optional<QString> key =
            *expected[i].key ? std::optional<QString>(QString::fromUtf8(expected[i].key)) : std::nullopt;
        EXPECT_EQ(table.routes[i].pattern, path);
        EXPECT_EQ(permissions[i].pattern, path);
        EXPECT_EQ(permissions[i].key, key);
        // The lookup by pattern has to give the same key as the entry just read by position.
        EXPECT_EQ(permissionForRoute(path), key);
    }

    // The bare module key, not a section key: a user limited to catalog.stock can still open the
    // categories.
    EXPECT_EQ(permissionForRoute(QStringLiteral("/categories")), std::optional<QString>(QStringLiteral("catalog")));
    EXPECT_EQ(permissionForRoute(QStringLiteral("/catalog/counts/:countId")),
              std::optional<QString>(QStringLiteral("catalog.counts")));
    EXPECT_EQ(permissionForRoute(QStringLiteral("/settings/payment-kinds")),
              std::optional<QString>(QStringLiteral("settings.payment_kinds")));
    // No value covers two cases that a caller cannot tell apart here: a known route that needs no
    // key, such as this one, and a string that is no pattern at all, such as the empty one or
    // "/catalog/abc". Callers must therefore pass the matched pattern and not the location, or a
    // protected page would look like one without a key.
    EXPECT_EQ(permissionForRoute(QStringLiteral("/catalog/:id")), std::nullopt);
    EXPECT_EQ(permissionForRoute(QStringLiteral("/dev/db/table")), std::nullopt);
    EXPECT_EQ(permissionForRoute(QString()), std::nullopt);
    EXPECT_EQ(permissionForRoute(QStringLiteral("/catalog/abc")), std::nullopt);  // a location, not a pattern

    // Every section route of the catalogue is a route whose key is that section's key.
    for (const ModuleDef& module : appModules()) {
        // Ties the module catalogue to the permission table: a section's own key must be the one
        // that opens its route. A module without sections passes without a check.
        for (const ModuleSection& section : module.sections) {
            SCOPED_TRACE(section.route.toStdString());
            EXPECT_EQ(permissionForRoute(section.route), std::optional<QString>(section.permissionKey));
        }
    }
}

TEST(RoutePermissions, FallbackRoute) {
    // Turns a plain key list into permissions, which keeps the calls below short. Full access is
    // requested by name further down instead of through an empty list.
    const auto p = [](std::initializer_list<const char*> k) { return ModulePermissions::fromKeys(keys(k)); };
    const QString home = QStringLiteral("/home");
    // The part of the refused key before the dot picks the module. Stock leads to the catalog
    // sections, and of these only counts is granted, so its route is the answer.
    EXPECT_EQ(permissionFallbackRoute(p({"catalog", "catalog.counts"}), QStringLiteral("catalog.stock")),
              QStringLiteral("/catalog/counts"));
    // No section allowed: the first section of the whole list.
    EXPECT_EQ(permissionFallbackRoute(p({"catalog", "catalog.nada"}), QStringLiteral("catalog.stock")),
              QStringLiteral("/catalog"));
    // The user lacks the catalog module itself, so none of its sections can be offered, not even
    // the first.
    EXPECT_EQ(permissionFallbackRoute(p({"sales"}), QStringLiteral("catalog.stock")), home);
    EXPECT_EQ(permissionFallbackRoute(p({"sales"}), QStringLiteral("pos")), home);
    EXPECT_EQ(permissionFallbackRoute(p({"pos"}), QStringLiteral("pos")), home);  // no sections
    EXPECT_EQ(permissionFallbackRoute(p({"bodega"}), QStringLiteral("bodega.x")), home);  // not in the catalogue
    // With everything allowed the first section is the answer. The key passed in only selects the
    // module, so users.roles gives "/users" and not "/users/roles".
    EXPECT_EQ(permissionFallbackRoute(ModulePermissions::unrestricted(), QStringLiteral("users.roles")),
              QStringLiteral("/users"));

    // A pattern without a key passes even for a user who does not have the module.
    EXPECT_EQ(permissionRedirect(p({"sales"}), QStringLiteral("/catalog/:id"), QStringLiteral("/catalog/x")),
              std::nullopt);
    // The fallback for these keys is "/catalog", the very location requested. Answering with it
    // would redirect in a circle, so "/home" is given instead, and this ends the chain in the
    // redirect rows.
    EXPECT_EQ(permissionRedirect(p({"catalog", "catalog.nada"}), QStringLiteral("/catalog"),
                                 QStringLiteral("/catalog")),
              std::optional<QString>(home));
}

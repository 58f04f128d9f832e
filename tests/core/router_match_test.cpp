/*
 * Checks how the application's route table turns a location string into a matched route. One test
 * runs literal locations through match and compares pattern, parameters, query and path, and
 * another looks at the stock filter alone. The last goes the other way: it turns the table's
 * patterns back into locations, then compares the shells with the module sections they show. The
 * tests build their own table with appRoutes, so no state passes between them.
 */
#include "core/router/route_table.h"
#include "qt_print.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace palvenor;

namespace {

// The trailing fields have defaults, so a row states only what it needs: {"/catalog/new",
// "/catalog/new"} expects both maps empty and the path equal to the location.
struct MatchCase {
    const char* location;
    const char* pattern;  // nullptr: no route matches
    QHash<QString, QString> pathParams = {};
    QHash<QString, QString> queryParams = {};
    const char* path = nullptr;  // the matched path when it differs from the location
};

}  // namespace

TEST(RouteMatching, FirstMatchWinsWithParameters) {
    const MatchCase cases[] = {
        {"/catalog/new", "/catalog/new"},
        {"/catalog/abc", "/catalog/:id", {{"id", "abc"}}},
        {"/catalog/stock", "/catalog/stock"},
        {"/catalog/counts/42", "/catalog/counts/:countId", {{"countId", "42"}}},
        {"/catalog/services/new", "/catalog/services/new"},
        {"/catalog/services/s7", "/catalog/services/:id", {{"id", "s7"}}},
        {"/catalog/prices/new", "/catalog/prices/new"},
        {"/catalog/prices/p1", "/catalog/prices/:id", {{"id", "p1"}}},
        {"/sales/customers/new", "/sales/customers/new"},
        {"/sales/customers/c1", "/sales/customers/:id", {{"id", "c1"}}},
        {"/purchases/suppliers", "/purchases/suppliers"},
        {"/purchases/suppliers/new", "/purchases/suppliers/new"},
        {"/purchases/new", "/purchases/new"},
        {"/purchases/o9", "/purchases/:id", {{"id", "o9"}}},
        {"/users/roles", "/users/roles"},
        {"/users/roles/new", "/users/roles/new"},
        {"/users/roles/r1", "/users/roles/:id", {{"id", "r1"}}},
        {"/users/u1", "/users/:id", {{"id", "u1"}}},
        {"/dev/db/table", "/dev/db/table"},
        // Decoded parameters, query and normalisation.
        {"/catalog/a%20b%2Fc", "/catalog/:id", {{"id", "a b/c"}}, {}, "/catalog/a%20b%2Fc"},
        {"/catalog/stock?filter=bajo%20m%C3%ADnimo&x=1&x=2", "/catalog/stock", {},
         {{"filter", "bajo mínimo"}, {"x", "1"}}, "/catalog/stock"},
        {"/catalog/stock?filter=", "/catalog/stock", {}, {{"filter", ""}}, "/catalog/stock"},
        {"/home/", "/home", {}, {}, "/home"},
        {"/catalog/counts/#top", "/catalog/counts", {}, {}, "/catalog/counts"},
        // Nothing matches.
        {"/catalog/abc/more", nullptr},
        {"/catalog//x", nullptr},
        {"/nope", nullptr},
        {"/Home", nullptr},
        {"home", nullptr},
        {"/", nullptr},
        {"", nullptr},
    };
    const RouteTable table = appRoutes();
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.location);
        const auto m = table.match(QString::fromUtf8(c.location));
        // A location that must not match ends its row here, because the checks below read through
        // m.
        if (!c.pattern) {
            EXPECT_FALSE(m.has_value());
            continue;
        }
        // A failed ASSERT leaves the whole test, so m is not dereferenced when empty and the
        // remaining rows are not run.
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->pattern, QString::fromUtf8(c.pattern));
        EXPECT_EQ(m->pathParams, c.pathParams);
        EXPECT_EQ(m->queryParams, c.queryParams);
        // A location with a query, fragment or trailing slash must name its path: "/home/" expects
        // "/home". The path stays encoded even where the parameter is decoded, as in
        // "/catalog/a%20b%2Fc" with the id "a b/c".
        EXPECT_EQ(m->path, QString::fromUtf8(c.path ? c.path : c.location));
    }
}

TEST(RouteMatching, StockFilterDefaultsToEmpty) {
    const RouteTable table = appRoutes();
    const auto with = table.match(QStringLiteral("/catalog/stock?filter=Bebidas+fr%C3%ADas"));
    ASSERT_TRUE(with);
    // Handed to the page exactly as it was encoded ("+" is not a blank here).
    EXPECT_EQ(with->queryParam(QStringLiteral("filter")), QStringLiteral("Bebidas+frías"));
    const auto without = table.match(QStringLiteral("/catalog/stock"));
    ASSERT_TRUE(without);
    // Qt compares a null and an empty QString as equal, so these two checks accept either for a
    // missing filter.
    EXPECT_EQ(without->queryParam(QStringLiteral("filter"), QString()), QString());
    EXPECT_TRUE(without->queryParam(QStringLiteral("filter")).isEmpty());
}

TEST(RouteMatching, EveryRouteIsReachableAndKnowsItsShell) {
    const RouteTable table = appRoutes();
    // Takes a parameter name in letters as one piece, so ":countId" is replaced whole. A digit or
    // underscore in a name would leave a tail in the location.
    static const QRegularExpression param(QStringLiteral(":[A-Za-z]+"));
    // Without this count the check inside the nested conditions could pass by not running at all.
    int fixedSegmentsShadowed = 0;
    for (const RouteDef& def : table.routes) {
        SCOPED_TRACE(def.pattern.toStdString());
        QString location = def.pattern;
        // "/catalog/:id" becomes "/catalog/x1". If an earlier route accepted that location, the
        // pattern comparison below would fail.
        location.replace(param, QStringLiteral("x1"));
        const auto m = table.match(location, QStringLiteral("extra"));
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->pattern, def.pattern);
        EXPECT_EQ(m->shell, def.shell);
        EXPECT_EQ(m->extra, QVariant(QStringLiteral("extra")));
        EXPECT_FALSE(def.sectionName.isEmpty());
        // A route outside the shells may fade or not; the test leaves that open.
        if (def.shell != ShellId::None) {
            EXPECT_TRUE(def.fade);
        }
        // A parameter named like a fixed route before it goes to that route.
        if (def.pattern.endsWith(QStringLiteral("/:id"))) {
            // "/users/roles/:id" gives "/users/roles/new". The lookup by pattern tells whether
            // such a route exists, and only then must matching prefer it.
            QString asNew = def.pattern;
            asNew.replace(QStringLiteral(":id"), QStringLiteral("new"));
            if (table.route(asNew)) {
                EXPECT_EQ(table.match(asNew)->pattern, asNew);
                ++fixedSegmentsShadowed;
            }
        }
    }
    // catalog, services, prices, customers, suppliers, purchases, users, roles
    EXPECT_EQ(fixedSegmentsShadowed, 8);

    // A shell added to the table fails here until the list below covers it.
    ASSERT_EQ(table.shells.size(), 6);
    struct ShellCase {
        ShellId id;
        const char* title;
        QList<ModuleSection> sections;
    };
    const ShellCase shells[] = {
        {ShellId::Products, "Productos", productsModuleSections()},
        {ShellId::Sales, "Ventas", salesModuleSections()},
        {ShellId::Purchases, "Compras", purchasesModuleSections()},
        {ShellId::Settings, "Configuración", settingsPermissionSections()},
        {ShellId::Commitments, "Compromisos", commitmentsModuleSections()},
        {ShellId::Users, "Usuarios", usersModuleSections()},
    };
    for (const ShellCase& s : shells) {
        const ShellDef* def = table.shell(s.id);
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(def->title, QString::fromUtf8(s.title));
        // The shell holds a callable that yields its sections; the lists must agree in order as
        // well as content.
        EXPECT_EQ(def->sections(), s.sections);
        // Each section of the shell's module is one of the shell's own routes.
        for (const ModuleSection& section : s.sections) {
            // The loop sets no trace of its own, so the section's route is streamed into the
            // failure message.
            const RouteDef* route = table.route(section.route);
            ASSERT_NE(route, nullptr) << section.route.toStdString();
            EXPECT_EQ(route->shell, s.id) << section.route.toStdString();
        }
    }
}

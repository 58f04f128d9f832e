/*
 * Turns location text into a matched route and holds the program's list of routes. splitLocation()
 * brings a location to one form, then match() tries the patterns in list order and fills a
 * RouteMatch with the decoded parameters and the route's own settings. appRoutes() builds the list
 * with a placeholder page for each route, and setPage() later swaps in a real one. Since the first
 * fitting pattern wins, the order of the rows is part of the behaviour.
 */
#include "core/router/route_table.h"

#include <QLabel>
#include <QUrl>
#include <QUrlQuery>

namespace palvenor {

namespace {

// Runs on one segment after the path has been split, so an id written as "a%2Fb" becomes "a/b"
// without counting as two segments.
QString decode(const QString& text) {
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// Matches a path against a pattern segment by segment; ":name" takes one non-empty segment.
bool matchPattern(const QString& pattern, const QString& path, QHash<QString, QString>& params) {
    const QStringList want = pattern.split(QLatin1Char('/'));
    const QStringList have = path.split(QLatin1Char('/'));
    // The leading slash gives an empty first piece on both sides. "/catalog/counts/7" has four
    // pieces and "/catalog/:id" three, so a parameter can't swallow a slash.
    if (want.size() != have.size()) return false;
    // Collected apart and handed over only on a full match, so a failed try leaves params as it
    // was.
    QHash<QString, QString> found;
    for (qsizetype i = 0; i < want.size(); ++i) {
        const QString& w = want[i];
        const QString& h = have[i];
        if (w.startsWith(QLatin1Char(':'))) {
            if (h.isEmpty()) return false;
            found.insert(w.mid(1), decode(h));
        } else if (w != h) {
            return false;
        }
    }
    params = std::move(found);
    return true;
}

// The first of several equal names wins: "a=1&a=2" gives "1". A plus sign stays a plus, as
// QUrlQuery doesn't read it as a space.
QHash<QString, QString> parseQuery(const QString& query) {
    QHash<QString, QString> params;
    if (query.isEmpty()) return params;
    const QUrlQuery q(query);
    for (const auto& item : q.queryItems(QUrl::FullyDecoded)) {
        if (!params.contains(item.first)) params.insert(item.first, item.second);
    }
    return params;
}

}  // namespace

// "/catalog/?q=1#top" gives the path "/catalog" and the query "q=1". A missing leading slash is
// not added; match() turns such a path away.
SplitLocation splitLocation(const QString& location) {
    QString rest = location;
    // The fragment goes first, so a question mark inside it doesn't start a query.
    if (const auto hash = rest.indexOf(QLatin1Char('#')); hash >= 0) rest.truncate(hash);
    SplitLocation split;
    if (const auto q = rest.indexOf(QLatin1Char('?')); q >= 0) {
        split.path = rest.left(q);
        split.query = rest.mid(q + 1);
    } else {
        split.path = rest;
    }
    while (split.path.size() > 1 && split.path.endsWith(QLatin1Char('/'))) split.path.chop(1);
    // An empty location, or one with just a query, means the root. The loop above leaves a lone
    // "/" in place for the same reason.
    if (split.path.isEmpty()) split.path = QStringLiteral("/");
    return split;
}

// Gives the first route whose pattern fits, or none. For "/catalog/7?tab=x" the pattern is
// "/catalog/:id", with "id" as "7" among the path parameters and "tab" as "x" among the query
// ones.
std::optional<RouteMatch> RouteTable::match(const QString& location, const QVariant& extra) const {
    const SplitLocation split = splitLocation(location);
    if (!split.path.startsWith(QLatin1Char('/'))) return std::nullopt;
    for (const RouteDef& def : routes) {
        QHash<QString, QString> params;
        if (!matchPattern(def.pattern, split.path, params)) continue;
        RouteMatch m;
        m.location = split.normalized();
        m.path = split.path;
        m.pattern = def.pattern;
        m.pathParams = std::move(params);
        m.queryParams = parseQuery(split.query);
        m.extra = extra;
        m.shell = def.shell;
        m.fade = def.fade;
        m.sectionName = def.sectionName;
        return m;
    }
    return std::nullopt;
}

// Looks for the pattern text itself, not a location: "/catalog/:id" is found, "/catalog/7" is not.
// The pointer leads into the routes list and is good only until that list is changed.
const RouteDef* RouteTable::route(const QString& pattern) const {
    for (const RouteDef& def : routes) {
        if (def.pattern == pattern) return &def;
    }
    return nullptr;
}

// The table from appRoutes() has no entry for ShellId::None, so a route without a shell gives null
// here.
const ShellDef* RouteTable::shell(ShellId id) const {
    for (const ShellDef& def : shells) {
        if (def.id == id) return &def;
    }
    return nullptr;
}

// Changes the page alone; the route keeps its place, shell and permission key. False means that no
// route has exactly this pattern, and the factory is then dropped.
bool RouteTable::setPage(const QString& pattern, PageFactory factory) {
    for (RouteDef& def : routes) {
        if (def.pattern == pattern) {
            def.page = std::move(factory);
            return true;
        }
    }
    return false;
}

QWidget* placeholderPage(const QString& sectionName) {
    // Made without a parent, so whoever receives the label has to place it in a window or delete
    // it.
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setText(sectionName);
    return label;
}

QWidget* routerErrorPage(const QString& message) {
    auto* label = new QLabel;
    // The location may come from outside (a notification's route): never read it as markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    // The text can be long: a redirect loop lists each location it went through.
    label->setWordWrap(true);
    label->setText(message);
    return label;
}

// A pattern with a parameter must come after the fixed ones of the same length that it would also
// fit. If "/catalog/:id" stood before "/catalog/new", the new-product page would open as a product
// whose id is "new".
RouteTable appRoutes() {
    RouteTable table;
    // The sections are given by address, not copied, so what they point to must outlive the table.
    table.shells = {
        {ShellId::Products, QStringLiteral("Productos"), &productsModuleSections},
        {ShellId::Sales, QStringLiteral("Ventas"), &salesModuleSections},
        {ShellId::Purchases, QStringLiteral("Compras"), &purchasesModuleSections},
        {ShellId::Settings, QStringLiteral("Configuración"), &settingsPermissionSections},
        {ShellId::Commitments, QStringLiteral("Compromisos"), &commitmentsModuleSections},
        {ShellId::Users, QStringLiteral("Usuarios"), &usersModuleSections},
    };

    // Plain literals keep the list readable as a table; the loop below turns each row into a
    // RouteDef.
    struct Row {
        const char* pattern;
        const char* name;
        // Rows for a single item or a new one use none, so they open without the module's shell
        // around them.
        ShellId shell;
        bool fade;
        // When set, buildCurrentPage() shows an error page unless an extra value came with the
        // location. "/purchases/42" opened by its text alone is such a case.
        bool needsExtra;
        const char* permissionKey;  // none: open to every signed-in user on a registered terminal
    };
    constexpr ShellId none = ShellId::None;
    // The order also matters between sections and items: "/users/roles" stands before
    // "/users/:id", which would otherwise take "roles" as an id.
    const Row rows[] = {
        {"/login", "Iniciar sesión", none, false, false, nullptr},
        {"/device-setup", "Registro del terminal", none, false, false, nullptr},
        {"/home", "Inicio", none, false, false, nullptr},
        {"/pos", "Punto de Venta", none, false, false, "pos"},
        {"/cash/open", "Apertura de caja", none, false, false, "pos"},
        {"/cash/close", "Cierre de caja", none, false, false, "pos"},
        {"/cash/history", "Historial de caja", none, false, false, "pos"},
        {"/categories", "Categorías", none, true, false, "catalog"},
        // Products shell
        {"/catalog", "Catálogo", ShellId::Products, true, false, "catalog.products"},
        {"/catalog/stock", "Stock", ShellId::Products, true, false, "catalog.stock"},
        {"/catalog/counts", "Inventarios", ShellId::Products, true, false, "catalog.counts"},
        {"/catalog/movements", "Movimientos", ShellId::Products, true, false, "catalog.movements"},
        {"/catalog/services", "Servicios", ShellId::Products, true, false, "catalog.services"},
        {"/catalog/prices", "Precios", ShellId::Products, true, false, "catalog.prices"},
        {"/catalog/new", "Nuevo producto", none, false, false, "catalog.products"},
        {"/catalog/counts/:countId", "Inventario", none, false, false, "catalog.counts"},
        {"/catalog/services/new", "Nuevo servicio", none, false, false, "catalog.services"},
        {"/catalog/services/:id", "Servicio", none, false, false, "catalog.services"},
        {"/catalog/prices/new", "Nueva lista de precios", none, false, false, "catalog.prices"},
        {"/catalog/prices/:id", "Lista de precios", none, false, false, "catalog.prices"},
        {"/catalog/:id", "Producto", none, false, false, nullptr},
        // Sales shell
        {"/sales", "Reportes", ShellId::Sales, true, false, "sales.reports"},
        {"/sales/promotions", "Promociones", ShellId::Sales, true, false, "sales.promotions"},
        {"/sales/customers", "Clientes", ShellId::Sales, true, false, "sales.customers"},
        {"/sales/customers/new", "Nuevo cliente", none, false, false, "sales.customers"},
        {"/sales/customers/:id", "Cliente", none, false, false, "sales.customers"},
        // Purchases shell
        {"/purchases", "Órdenes", ShellId::Purchases, true, false, "purchases.orders"},
        {"/purchases/suppliers", "Proveedores", ShellId::Purchases, true, false, "purchases.suppliers"},
        {"/purchases/new", "Nueva orden de compra", none, false, false, "purchases.orders"},
        {"/purchases/suppliers/new", "Nuevo proveedor", none, false, false, "purchases.suppliers"},
        {"/purchases/suppliers/:id", "Proveedor", none, false, true, "purchases.suppliers"},
        {"/purchases/:id", "Orden de compra", none, false, true, "purchases.orders"},
        // Settings shell
        {"/settings", "Compañía", ShellId::Settings, true, false, "settings.company"},
        {"/settings/sii", "SII", ShellId::Settings, true, false, "settings.sii"},
        {"/settings/preferences", "Preferencias del sistema", ShellId::Settings, true, false, "settings.preferences"},
        {"/settings/peripherals", "Periféricos", ShellId::Settings, true, false, "settings.peripherals"},
        {"/settings/stores", "Sucursales", ShellId::Settings, true, false, "settings.stores"},
        {"/settings/terminals", "Terminales", ShellId::Settings, true, false, "settings.terminals"},
        {"/settings/payment-kinds", "Medios de pago", ShellId::Settings, true, false, "settings.payment_kinds"},
        {"/settings/notifications", "Notificaciones", ShellId::Settings, true, false, "settings.notifications"},
        // Developer tools ("table" takes the table name as its extra value); the developer-tools
        // unlock opens them, not a key.
        {"/dev", "Dev Tools", none, true, false, nullptr},
        {"/dev/updates", "Actualizaciones", none, true, false, nullptr},
        {"/dev/logs", "Registros", none, true, false, nullptr},
        {"/dev/db", "Base de datos local", none, true, false, nullptr},
        {"/dev/db/table", "Tabla", none, false, true, nullptr},
        {"/dev/sii-cert", "Certificación SII", none, true, false, nullptr},
        // Commitments shell
        {"/commitments", "Calendario", ShellId::Commitments, true, false, "commitments.calendar"},
        {"/commitments/payables", "Por pagar", ShellId::Commitments, true, false, "commitments.payables"},
        // Users shell
        {"/users", "Personas", ShellId::Users, true, false, "users.people"},
        {"/users/roles", "Roles", ShellId::Users, true, false, "users.roles"},
        {"/users/new", "Nuevo usuario", none, false, false, "users.people"},
        {"/users/roles/new", "Nuevo rol", none, false, false, "users.roles"},
        {"/users/roles/:id", "Rol", none, false, true, "users.roles"},
        {"/users/:id", "Usuario", none, false, true, "users.people"},
    };
    for (const Row& row : rows) {
        RouteDef def;
        def.pattern = QString::fromUtf8(row.pattern);
        // The names hold accented letters, so the bytes are read as UTF-8.
        def.sectionName = QString::fromUtf8(row.name);
        def.shell = row.shell;
        def.fade = row.fade;
        def.needsExtra = row.needsExtra;
        // Without a key the field keeps the value RouteDef gives it.
        if (row.permissionKey) def.permissionKey = QString::fromUtf8(row.permissionKey);
        // Captures nothing: the name comes from the match at call time, so the function holds no
        // reference to the row, which is gone once appRoutes() returns.
        def.page = [](const RouteMatch& m) { return placeholderPage(m.sectionName); };
        // Appending keeps the order of the rows, which match() depends on.
        table.routes.append(std::move(def));
    }
    return table;
}

}  // namespace palvenor

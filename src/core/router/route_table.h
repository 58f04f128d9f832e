#pragma once

#include "core/permissions/module_catalog.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class QWidget;

namespace palvenor {

// The six shells that keep a module's navigation around its section pages.
enum class ShellId { None, Products, Sales, Purchases, Settings, Commitments, Users };

struct ShellDef {
    ShellId id = ShellId::None;
    QString title;                                // "Productos", ..., "Configuración"
    std::function<QList<ModuleSection>()> sections;  // a fresh list on every call
};

// Section pages fade in and out with these durations.
inline constexpr int kPageFadeInMs = 200;
inline constexpr int kPageFadeOutMs = 300;

// A location matched against the route table.
struct RouteMatch {
    QString location;  // path and query, as navigated to (normalised)
    QString path;      // the matched location: the path without query
    QString pattern;   // the route's full pattern, such as "/catalog/:id"
    QHash<QString, QString> pathParams;   // decoded
    QHash<QString, QString> queryParams;  // decoded; the first value of a repeated name
    QVariant extra;                       // the value handed along with the navigation
    ShellId shell = ShellId::None;
    bool fade = false;  // built as a fading page
    QString sectionName;

    QString pathParam(const QString& name) const { return pathParams.value(name); }
    QString queryParam(const QString& name, const QString& fallback = QString()) const {
        return queryParams.value(name, fallback);
    }
};

using PageFactory = std::function<QWidget*(const RouteMatch&)>;

struct RouteDef {
    QString pattern;      // full path; ":name" segments are path parameters
    QString sectionName;  // Spanish name of the page (placeholder pages show it)
    ShellId shell = ShellId::None;
    bool fade = false;
    // Pages that only make sense for an entity handed along as the extra value: without one
    // the router shows its error page.
    bool needsExtra = false;
    // The key that opens the route (none: every signed-in user on a registered terminal). The
    // route permission table is made from these.
    std::optional<QString> permissionKey;
    PageFactory page;
};

// The routes in matching order (the first match wins, so "/catalog/new" stands before
// "/catalog/:id") and the shells they belong to.
class RouteTable {
public:
    QList<RouteDef> routes;
    QList<ShellDef> shells;

    // The first route whose pattern matches the location's path, or none.
    std::optional<RouteMatch> match(const QString& location, const QVariant& extra = QVariant()) const;

    const RouteDef* route(const QString& pattern) const;
    const ShellDef* shell(ShellId id) const;

    // Replaces the page of one route (features register their pages here). False when the
    // pattern is not in the table.
    bool setPage(const QString& pattern, PageFactory factory);
};

// A location split into its parts: the path without a trailing "/" (but "/" itself), and
// the raw query. The fragment is dropped.
struct SplitLocation {
    QString path;
    QString query;
    QString normalized() const { return query.isEmpty() ? path : path + QLatin1Char('?') + query; }
};
SplitLocation splitLocation(const QString& location);

// The program's route table; every call builds a new one. Pages that belong to later
// features start as placeholders naming their section.
RouteTable appRoutes();

// A plain page naming a section, until the section's own page exists.
QWidget* placeholderPage(const QString& sectionName);

// The router's page for a location it cannot show.
QWidget* routerErrorPage(const QString& message);

}  // namespace palvenor

/*
 * Decides whether a server-sent route may be opened, and reaches the parts of the window that
 * opening one involves. A route is checked against the router's table before it is pushed. The
 * panel and the window activator are sets of callbacks read from the container, so callers need no
 * pointer to the frame or main window.
 */
#include "features/notifications/presentation/notification_navigation.h"

#include "core/router/app_router.h"
#include "core/router/route_table.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>

namespace palvenor {

bool isRouterPath(const RouteTable& routes, const QString& route) {
    if (!route.startsWith(QLatin1Char('/')) || route.startsWith(QStringLiteral("//"))) return false;
    for (const QChar c : route) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c == QLatin1Char('\\')) return false;
    }
    // The colon test looks at the path alone: "/a?t=10:30" is cut to "/a" and passes it, while
    // "/a:b" is refused. This also keeps out a route pattern sent with its ":name" placeholder
    // unfilled.
    const QString path = route.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('#'), 0, 0);
    if (path.contains(QLatin1Char(':'))) return false;
    const auto match = routes.match(route);
    if (!match) return false;
    const RouteDef* def = routes.route(match->pattern);
    return def && !def->needsExtra;
}

bool openNotificationRoute(Container& container, const QString& route) {
    AppRouter& router = container.read(routerProvider);
    if (!isRouterPath(router.routes(), route)) return false;
    router.push(route);
    return true;
}

Provider<NotificationsPanel> notificationsPanelProvider("notificationsPanelProvider",
                                                         [](Container&) { return std::make_shared<NotificationsPanel>(); });

void closeNotificationsPanel(Container& container, QWidget* context) {
    NotificationsPanel& panel = container.read(notificationsPanelProvider);
    // attached() has to come first, since calling an empty std::function throws. An attached but
    // closed drawer falls through to the dialog case.
    if (panel.attached() && panel.isOpen()) {
        panel.close();
        return;
    }
    if (!context) return;
    if (auto* dialog = qobject_cast<QDialog*>(context->window())) dialog->reject();
}

namespace {

// The program's window: the top-level one holding the frame, else the first visible one.
QWidget* programWindow() {
    QWidget* fallback = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Dialogs are passed over even when visible, so an open one is not taken for the main
        // window.
        if (qobject_cast<QDialog*>(w)) continue;
        if (w->objectName() == QLatin1String("appFrame") || w->findChild<QWidget*>(QStringLiteral("appFrame")))
            return w;
        if (!fallback && w->isVisible()) fallback = w;
    }
    return fallback;
}

}  // namespace

Provider<WindowActivator> windowActivatorProvider("windowActivatorProvider", [](Container&) {
    auto activator = std::make_shared<WindowActivator>();
    activator->show = [] {
        QWidget* w = programWindow();
        if (!w) return false;
        // Clears only the minimised bit, so a maximised or full-screen window comes back as it
        // was.
        if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
        w->show();
        return true;
    };
    activator->focus = [] {
        QWidget* w = programWindow();
        if (!w) return false;
        w->raise();
        w->activateWindow();
        return true;
    };
    return activator;
});

}  // namespace palvenor

#pragma once

#include "core/providers/container.h"

#include <QString>

#include <functional>

class QWidget;

namespace palvenor {

class RouteTable;

// Whether a route the server sent is a path of the program's own router: it starts with one
// "/", carries no scheme, host or blanks, and matches a route that opens from a path alone.
bool isRouterPath(const RouteTable& routes, const QString& route);

// Pushes a server route on the router when it is one of its paths (the permission redirect
// still applies); false and nothing happens otherwise.
bool openNotificationRoute(Container& container, const QString& route);

// The end drawer of the frame that hosts the notifications: the frame sets the three actions
// while it lives; without a frame nothing is attached.
struct NotificationsPanel {
    std::function<bool()> isOpen;
    std::function<void()> open;
    std::function<void()> close;

    bool attached() const { return bool(isOpen) && bool(open) && bool(close); }
};
extern Provider<NotificationsPanel> notificationsPanelProvider;

// Closes the drawer when it is open; otherwise closes the dialog around `context`, if any.
void closeNotificationsPanel(Container& container, QWidget* context);

// Brings the program's window forward: shown (restored when minimised), then raised and
// focused. Each step answers whether it worked; the second is skipped after a failed first.
struct WindowActivator {
    std::function<bool()> show;
    std::function<bool()> focus;
};
extern Provider<WindowActivator> windowActivatorProvider;

}  // namespace palvenor

#pragma once

#include "core/widgets/app_shell/app_shell_destination.h"
#include "core/widgets/app_shell/app_shell_menu.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace palvenor {

class AppRouter;
class AppShell;

// What the pages inside a shell need to know of it: whether it has a menu, whether the
// desktop layout applies (menu column) or the narrow one (menu in a drawer), and how to
// open the drawer.
struct AppShellScope {
    bool hasMenu = false;
    bool isDesktop = false;
    std::function<void()> openDrawer;
    QPointer<AppShell> shell;

    // The nearest shell around the widget, or none.
    static std::optional<AppShellScope> maybeOf(const QWidget* context);
};

// The frame of a module: its menu of sections next to the page (desktop, window wider than
// 1024) or in a drawer over it (narrow windows). A shell with one destination or none has no
// menu: the page fills it. The menu leads back with `backLabel` to `backRoute`.
//
// The shell follows the width of the window it stands in, so it works wherever the frame
// puts it. Navigation from the menu goes through the router; whoever listens to the router
// then gives the shell its new location and page (setLocation, setPage) or builds a new one.
class AppShell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMenuWidth = 236;
    static constexpr int kDrawerWidth = 304;
    static constexpr int kPageRadius = 12;

    AppShell(AppRouter& router, QList<AppShellDestination> destinations, QString location, QWidget* page,
             QString backLabel, QString backRoute, QString title, QWidget* parent = nullptr);
    ~AppShell() override;

    const QList<AppShellDestination>& destinations() const { return m_destinations; }
    void setDestinations(const QList<AppShellDestination>& destinations);
    QString location() const { return m_location; }
    void setLocation(const QString& location);
    QString title() const { return m_title; }

    QWidget* page() const { return m_page; }
    // Puts a new page in place; the previous one is deleted later, since the click that
    // navigated may still be running inside it.
    void setPage(QWidget* page);

    bool hasMenu() const { return m_destinations.size() > 1; }
    bool isDesktop() const { return m_desktop; }
    AppShellScope scope() const;

    // The menu shown: in the column on desktop, in the drawer otherwise (built even while the
    // drawer is closed); null without a menu.
    AppShellMenu* menu() const { return m_menu; }
    bool isMenuColumnVisible() const;

    void openDrawer();
    void closeDrawer();
    bool isDrawerOpen() const;

Q_SIGNALS:
    // Has-menu or desktop changed: page bars re-pick their leading control.
    void scopeChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    class Drawer;
    class PageFrame;

    int windowWidth() const;
    void watchWindow();
    // Re-picks the layout for the window's width; true when it changed (menu rebuilt).
    bool relayout();
    void rebuildMenu();

    AppRouter& m_router;
    QList<AppShellDestination> m_destinations;
    QString m_location;
    QString m_backLabel;
    QString m_backRoute;
    QString m_title;
    QPointer<QWidget> m_page;
    bool m_desktop = false;
    bool m_laidOut = false;
    bool m_lastHasMenu = false;

    QWidget* m_menuColumn;
    PageFrame* m_pageFrame;
    Drawer* m_drawer;
    QPointer<AppShellMenu> m_menu;
    QPointer<QWidget> m_watchedWindow;
};

}  // namespace palvenor

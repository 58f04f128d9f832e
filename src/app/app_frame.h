#pragma once

#include "core/providers/container.h"
#include "core/router/route_table.h"

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <functional>

class QStackedWidget;
class QFrame;
class QShortcut;

namespace palvenor {

class ShellHost;

class AppFooter;
class DatabaseProblemPage;
class SnackBar;
class AppRouter;
struct AppTheme;
class ThemeApplier;
class WindowTitleBar;
class AppStatusIcon;

// The routed page, replaced on every change of the router's location. Pages of fading routes
// fade in over kPageFadeInMs while the page they replace, when it faded in too, fades out over
// kPageFadeOutMs.
//
// Shells: the router's current match and shell tell what stands around the page; a wrapper
// set here builds the shell view around each new page (the module shells plug in here).
class RoutedPageArea : public QWidget {
    Q_OBJECT
public:
    // Gets the router and the page just built for its current location; returns the view to
    // show (the page itself, or a shell holding it).
    using PageWrapper = std::function<QWidget*(AppRouter& router, QWidget* page)>;

    // With `waitForInputs`, a plain page stands in until the router's session and device record
    // have first been read: the router decides nothing before, and a page built for its location
    // then (the sign-in page of a terminal that is signed in) would be thrown away at once. Later
    // reads (a sign-in) leave the page shown alone.
    explicit RoutedPageArea(AppRouter& router, QWidget* parent = nullptr, bool waitForInputs = false);

    QWidget* currentPage() const { return m_current; }
    // Whether the plain page stands in for the router's.
    bool waitingForInputs() const { return m_waiting; }
    QString currentLocation() const { return m_location; }
    void setPageWrapper(PageWrapper wrapper);
    // Builds the page for the router's location anew.
    void rebuild();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool inputsPending() const;

    AppRouter& m_router;
    bool m_waitForInputs;
    bool m_waiting = false;
    PageWrapper m_wrapper;
    QPointer<QWidget> m_current;
    bool m_currentFades = false;
    QString m_location;
};

// Shows the update screen in place of its child until the start-up update check passes through.
class StartupUpdateGate : public QWidget {
    Q_OBJECT
public:
    StartupUpdateGate(Container& container, QWidget* child, QWidget* parent = nullptr);

    bool showingChild() const;
    // The update screen's place (the updates feature puts its screen here).
    void setUpdateScreen(QWidget* screen);
    // The page shown in place of every other while the local database cannot be used; null otherwise.
    DatabaseProblemPage* databaseProblemPage() const;
    // The bar that tells of an update taken back; null until there is one.
    SnackBar* updateNotice() const { return m_notice; }
    // Long enough to be read at a till that was just switched on.
    static constexpr int kUpdateNoticeMs = 30000;

private:
    void follow();

    Container& m_container;
    QStackedWidget* m_stack;
    QWidget* m_updateScreen;
    QWidget* m_child;
    DatabaseProblemPage* m_databaseProblem;
    SnackBar* m_notice = nullptr;
    bool m_noticeShown = false;
};

// A layer over the whole frame for menus, tooltips and popups of the frame's views. Shown
// only while it holds a visible view; a click on its empty part reports backgroundClicked.
class OverlayLayer : public QWidget {
    Q_OBJECT
public:
    explicit OverlayLayer(QWidget* parent);

    // Puts a popup on the layer (the layer owns it) at a position in the layer's coordinates.
    void showPopup(QWidget* popup, const QPoint& at);

Q_SIGNALS:
    void backgroundClicked();

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void followChildren();
};

// The frame around every routed page: the window title bar on top, the start-up update gate
// around the routed page below it, the end drawer for notifications (opened only when asked
// for), and the overlay layer above all of it.
class AppFrame : public QWidget {
    Q_OBJECT
public:
    // The end drawer's width: the window's, but at most this.
    static constexpr int kDrawerWidth = 420;

    AppFrame(Container& container, ThemeApplier* theme, QWidget* parent = nullptr);

    WindowTitleBar* titleBar() const { return m_titleBar; }
    AppStatusIcon* statusIcon() const { return m_statusIcon; }
    StartupUpdateGate* updateGate() const { return m_gate; }
    RoutedPageArea* pageArea() const { return m_pages; }
    OverlayLayer* overlay() const { return m_overlay; }
    QFrame* endDrawer() const { return m_drawer; }

    void openEndDrawer();
    void closeEndDrawer();
    bool isEndDrawerOpen() const;
    // The drawer's content (the notifications feature's view); the frame owns it.
    void setEndDrawerContent(QWidget* content);

    void applyTheme(const AppTheme& theme);
    // Follows the applier from now on. A change of the theme mode cross-fades from the old look
    // to the new over kThemeFadeMs: the frame takes its picture of the old look when the mode
    // changes, so it must be listening before the applier is (create the applier after the frame).
    void setThemeApplier(ThemeApplier* theme);
    static constexpr int kThemeFadeMs = 200;
    bool themeFading() const { return m_themeSnapshot; }

    // The account button's action (the account sheet unless replaced).
    void setAccountAction(std::function<void(QWidget* context)> action);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutLayers();
    void followSession();
    void snapshotOldTheme();
    void fadeToNewTheme();

    Container& m_container;
    WindowTitleBar* m_titleBar;
    AppStatusIcon* m_statusIcon;
    RoutedPageArea* m_pages;
    QPointer<ShellHost> m_shellHost;
    StartupUpdateGate* m_gate;
    QWidget* m_scrim = nullptr;
    QFrame* m_drawer;
    QShortcut* m_drawerEscape;
    OverlayLayer* m_overlay;
    std::function<void(QWidget*)> m_accountAction;
    QPointer<QWidget> m_themeSnapshot;
};

// A page not built yet (the route's bare name) with the module page bar over it, so it keeps the
// menu button in a narrow shell and a way back outside one; any other page unchanged.
QWidget* withPageBar(AppRouter& router, const std::optional<RouteMatch>& match, QWidget* page);

// The window's size limits: narrow forms take over below 800 logical pixels of width.
inline constexpr QSize kWindowMinimumSize{360, 480};
inline constexpr QSize kWindowPreferredSize{1280, 800};

// Where the window first opens: the preferred size shrunk to the screen's available area
// (never below the minimum unless the area itself is smaller) and centred in it, so no caption
// button or footer starts off screen.
QRect initialWindowGeometry(const QSize& preferred, const QSize& minimum, const QRect& available);

// The placeholder of "/login" until the sign-in page exists: its name and the footer.
QWidget* loginPlaceholderPage(Container& container);

}  // namespace palvenor

#pragma once

#include "core/providers/container.h"
#include "core/router/route_table.h"
#include "core/router/router_inputs.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWidget;

namespace palvenor {

// The redirect, before any location shows and again on every refresh. `path` is the location
// without query; `pattern` the matched route's full pattern (empty when nothing matched).
// None lets the location show.
//  1. session or device record still loading: none;
//  3. not signed in, away from "/login": "/login";
//  4. signed in on "/login": "/home", or "/device-setup" on an unregistered terminal;
//  5. signed in on an unregistered terminal, away from "/device-setup": "/device-setup";
//  6. "/dev" or below while the developer tools are locked: "/home";
//  7. otherwise the route's permission key decides (permissionRedirect).
std::optional<QString> routerRedirect(const RouterInputs& inputs, const QString& path, const QString& pattern);

// Screens reach each other only through the router: a stack of locations whose top is
// shown. Every location passes the redirect first; a change of the inputs (session, device
// record, developer-tools unlock) re-runs it for the location on top.
class AppRouter : public QObject {
    Q_OBJECT
public:
    // Redirects followed in a row before the location counts as a loop.
    static constexpr int kRedirectLimit = 5;

    explicit AppRouter(RouteTable table, const QString& initialLocation = QStringLiteral("/login"),
                       QObject* parent = nullptr);

    const RouteTable& routes() const { return m_table; }
    // Later features put their pages in place of the placeholders through this.
    RouteTable& routes() { return m_table; }

    const RouterInputs& inputs() const { return m_inputs; }
    // The root view calls this on every change of the session, the device record or the
    // developer-tools unlock (loading and errors included); it refreshes.
    // On a change of session, lock the developer tools first
    // (DevToolsUnlockNotifier::onSessionChanged), so the new session is never judged with
    // the previous one's unlock.
    void setInputs(const RouterInputs& inputs);
    void setSession(const RouterSession& session);
    void setDeviceRecord(DeviceRecordStatus device);
    void setDevToolsUnlocked(bool unlocked);
    // Re-runs the redirect for the location on top; a redirect replaces the whole stack.
    void refresh();

    // Replaces the stack with the location.
    void go(const QString& location, const QVariant& extra = QVariant());
    // Puts the location on top of the stack (where the redirect sends it). A location
    // redirected to the one already shown stacks nothing.
    void push(const QString& location, const QVariant& extra = QVariant());
    // Pushes the location and completes once that location has left the stack, however it
    // left (popped, or replaced by go() or a redirect). Completes at once when nothing was
    // stacked (refused and sent back to the page shown) or the router is gone.
    static QCoro::Task<void> pushAndWait(QPointer<AppRouter> router, QString location, QVariant extra = QVariant());

    // A page's refusal to be left: while `owner` lives and is the page of the top location,
    // every pop() first asks `mayLeave`; false keeps the page (the guard may ask the user
    // and later call pop(PopMode::Force)). Set it while the page is built (its location is
    // on top then). go() and redirects replace the stack without asking.
    void setLeaveGuard(QObject* owner, std::function<bool()> mayLeave);

    enum class PopMode { AskPage, Force };
    // Drops the top location; the one below passes the redirect again before it shows.
    // False (and nothing happens) when only one location is left or the page refused.
    bool pop(PopMode mode = PopMode::AskPage);
    // The outcome of the last pop(): whether it was refused by the page's guard.
    bool lastPopRefused() const { return m_lastPopRefused; }
    bool canPop() const { return m_stack.size() > 1; }

    QString currentLocation() const;
    // The matched route of the location shown; none when the router shows its error page.
    std::optional<RouteMatch> currentMatch() const;
    // The shell around the current page, or null.
    const ShellDef* currentShell() const;
    // The locations of the stack, bottom first.
    QStringList stackLocations() const;

    // A new page for the current location: the route's page, or the router's error page
    // when no route matches, the route needs an extra value it was not given, or the
    // redirects loop. A page factory that throws gives the red error panel.
    QWidget* buildCurrentPage() const;

Q_SIGNALS:
    // The location shown changed (or was navigated to again).
    void locationChanged();
    // The session, the device record or the developer-tools unlock changed (after any redirect
    // they caused, and its locationChanged).
    void inputsChanged();

private:
    struct Entry {
        QString location;  // normalised
        QVariant extra;
        QString error;     // set when the redirects loop
        quint64 serial = 0;  // tells stacked entries apart for pushAndWait
        QPointer<QObject> guardOwner;
        std::function<bool()> mayLeave;
    };

    Entry resolve(const QString& location, const QVariant& extra);
    bool isStacked(quint64 serial) const;

    RouteTable m_table;
    RouterInputs m_inputs;
    QList<Entry> m_stack;
    quint64 m_nextSerial = 1;
    bool m_lastPopRefused = false;
};

// The one router of the program, starting at "/login".
extern Provider<AppRouter> routerProvider;

}  // namespace palvenor

/*
 * Decides which location shows and keeps the stack of open ones. routerRedirect() judges one
 * location against the inputs, and resolve() repeats it until the location settles or the
 * redirects loop. go(), push(), pop() and refresh() store what resolve() returns and then emit
 * locationChanged(); buildCurrentPage() makes the widget for the top entry. The stack is never
 * empty: the constructor adds the first entry and pop() keeps the last, and constLast() relies on
 * that.
 */
#include "core/router/app_router.h"

#include "core/async/signal_wait.h"
#include "core/diagnostics/error_capture.h"
#include "core/permissions/module_permissions.h"
#include "core/permissions/route_permissions.h"

#include <algorithm>

namespace palvenor {

namespace {

const QString kLogin = QStringLiteral("/login");
const QString kHome = QStringLiteral("/home");
const QString kDeviceSetup = QStringLiteral("/device-setup");
const QString kDev = QStringLiteral("/dev");

// The slash matters: "/dev/logs" counts, while "/device-setup", which also begins with "/dev",
// does not.
bool isDevLocation(const QString& path) {
    return path == kDev || path.startsWith(kDev + QLatin1Char('/'));
}

}  // namespace

std::optional<QString> routerRedirect(const RouterInputs& inputs, const QString& path, const QString& pattern) {
    // Waiting avoids sending a user to "/login" whose session is just not loaded yet; setInputs()
    // asks again when the answer arrives.
    if (inputs.session.status == RouterSession::Status::Loading ||
        inputs.device == DeviceRecordStatus::Loading) {
        return std::nullopt;
    }
    const bool signedIn = inputs.session.isSignedIn();
    const bool registered = inputs.device == DeviceRecordStatus::Registered;

    if (!signedIn) {
        if (path != kLogin) return kLogin;
        return std::nullopt;
    }
    if (path == kLogin) return registered ? kHome : kDeviceSetup;
    if (!registered && path != kDeviceSetup) return kDeviceSetup;
    if (isDevLocation(path) && !inputs.devToolsUnlocked) return kHome;

    const ModulePermissions permissions = ModulePermissions::fromKeys(inputs.session.modules);
    return permissionRedirect(permissions, pattern, path);
}

AppRouter::AppRouter(RouteTable table, const QString& initialLocation, QObject* parent)
    : QObject(parent), m_table(std::move(table)) {
    m_stack.append(resolve(initialLocation, QVariant()));
}

// Follows redirects from the location asked for. With a registered session, "/login" first gives
// "/home", which is then judged in its turn.
AppRouter::Entry AppRouter::resolve(const QString& location, const QVariant& extra) {
    Entry entry{splitLocation(location).normalized(), extra, QString(), m_nextSerial++, {}, {}};
    QStringList seen{entry.location};
    for (int hops = 0;; ++hops) {
        const SplitLocation split = splitLocation(entry.location);
        const auto match = m_table.match(entry.location);
        const auto target = routerRedirect(m_inputs, split.path, match ? match->pattern : QString());
        // A redirect to the location itself counts as settled, otherwise it would be reported as a
        // loop.
        if (!target || splitLocation(*target).normalized() == entry.location) return entry;
        const QString next = splitLocation(*target).normalized();
        // A repeated location stops the chain at once. The limit stops a chain of new ones: five
        // redirects are followed, and the sixth (hops is 5) gives the error.
        if (hops + 1 > kRedirectLimit || seen.contains(next)) {
            entry.error = QStringLiteral("Redirección sin salida: ") + seen.join(QStringLiteral(" → ")) +
                          QStringLiteral(" → ") + next;
            return entry;
        }
        seen.append(next);
        // The extra value belongs to the page asked for, not to the one redirected to.
        entry = Entry{next, QVariant(), QString(), entry.serial, {}, {}};
    }
}

void AppRouter::setInputs(const RouterInputs& inputs) {
    // Stored first, because refresh() judges the top location by m_inputs.
    m_inputs = inputs;
    refresh();
    Q_EMIT inputsChanged();
}

void AppRouter::setSession(const RouterSession& session) {
    RouterInputs next = m_inputs;
    next.session = session;
    setInputs(next);
}

void AppRouter::setDeviceRecord(DeviceRecordStatus device) {
    RouterInputs next = m_inputs;
    next.device = device;
    setInputs(next);
}

void AppRouter::setDevToolsUnlocked(bool unlocked) {
    RouterInputs next = m_inputs;
    next.devToolsUnlocked = unlocked;
    setInputs(next);
}

void AppRouter::refresh() {
    const Entry& top = m_stack.constLast();
    // Starts from the location already redirected to, as the entry doesn't keep the one first
    // asked for. After a sign-out moves the stack to "/login", signing in doesn't bring back the
    // earlier page.
    Entry resolved = resolve(top.location, top.extra);
    // Nothing is emitted here, and the entry keeps its leave guard.
    if (resolved.location == top.location && resolved.error == top.error) return;
    if (resolved.location == top.location) {
        // Same entry, rebuilt: it keeps its identity, but the page (and its guard) is new.
        resolved.serial = top.serial;
        m_stack.last() = std::move(resolved);
    } else {
        // This ends the life of the entry that top refers to, so top must not be read afterwards.
        m_stack = {std::move(resolved)};
    }
    Q_EMIT locationChanged();
}

void AppRouter::go(const QString& location, const QVariant& extra) {
    m_stack = {resolve(location, extra)};
    Q_EMIT locationChanged();
}

void AppRouter::push(const QString& location, const QVariant& extra) {
    // With "/home" shown and the developer tools locked, pushing "/dev" resolves to "/home" and
    // stacks nothing. Pushing "/home" itself does stack a second entry, since no redirect changed
    // it.
    Entry entry = resolve(location, extra);
    // Refused and sent back to the page already shown: nothing to stack.
    if (entry.location != splitLocation(location).normalized() && entry.location == currentLocation() &&
        m_stack.constLast().error.isEmpty()) {
        return;
    }
    m_stack.append(std::move(entry));
    Q_EMIT locationChanged();
}

bool AppRouter::pop(PopMode mode) {
    m_lastPopRefused = false;
    if (!canPop()) return false;
    if (mode == PopMode::AskPage) {
        const Entry& shown = m_stack.constLast();
        // guardOwner turns null when the page is destroyed, so a guard never runs for a page that
        // is gone.
        if (shown.guardOwner && shown.mayLeave && !shown.mayLeave()) {
            m_lastPopRefused = true;
            return false;
        }
    }
    m_stack.removeLast();
    // The page below may have been refused meanwhile (a change of modules).
    const Entry& top = m_stack.constLast();
    Entry resolved = resolve(top.location, top.extra);
    if (resolved.location != top.location) {
        m_stack = {std::move(resolved)};
    } else {
        // The old serial is kept so that a pushAndWait() on this entry goes on waiting. The guard
        // is not carried over; the page built next sets its own.
        resolved.serial = top.serial;
        m_stack.last() = std::move(resolved);
    }
    Q_EMIT locationChanged();
    return true;
}

void AppRouter::setLeaveGuard(QObject* owner, std::function<bool()> mayLeave) {
    Entry& top = m_stack.last();
    top.guardOwner = owner;
    top.mayLeave = std::move(mayLeave);
}

// Compares serials because the same location can be stacked twice.
bool AppRouter::isStacked(quint64 serial) const {
    return std::any_of(m_stack.cbegin(), m_stack.cend(), [serial](const Entry& e) { return e.serial == serial; });
}

// The arguments are taken by value because the coroutine can outlive the caller's own.
QCoro::Task<void> AppRouter::pushAndWait(QPointer<AppRouter> router, QString location, QVariant extra) {
    if (!router) co_return;
    const quint64 before = router->m_stack.constLast().serial;
    const qsizetype depth = router->m_stack.size();
    router->push(location, extra);
    // Listeners of locationChanged() run inside push() and may already have changed the stack or
    // deleted the router, so both are checked again.
    if (!router || router->m_stack.size() <= depth || router->m_stack.constLast().serial == before) co_return;
    const quint64 pushed = router->m_stack.constLast().serial;
    // A page pushed on top also wakes this loop, but the serial is still stacked and the wait goes
    // on.
    while (router && router->isStacked(pushed)) {
        co_await awaitSignal(router.data(), &AppRouter::locationChanged);
    }
}

QString AppRouter::currentLocation() const {
    return m_stack.constLast().location;
}

std::optional<RouteMatch> AppRouter::currentMatch() const {
    const Entry& top = m_stack.constLast();
    if (!top.error.isEmpty()) return std::nullopt;
    return m_table.match(top.location, top.extra);
}

const ShellDef* AppRouter::currentShell() const {
    const auto match = currentMatch();
    if (!match) return nullptr;
    return m_table.shell(match->shell);
}

QStringList AppRouter::stackLocations() const {
    QStringList locations;
    for (const Entry& e : m_stack) locations << e.location;
    return locations;
}

QWidget* AppRouter::buildCurrentPage() const {
    const Entry& top = m_stack.constLast();
    if (!top.error.isEmpty()) return routerErrorPage(top.error);
    const auto match = m_table.match(top.location, top.extra);
    if (!match) return routerErrorPage(QStringLiteral("Página no encontrada: ") + top.location);
    // Never null here: the pattern has just come from a route of the same table.
    const RouteDef* def = m_table.route(match->pattern);
    if (def->needsExtra && !match->extra.isValid()) {
        return routerErrorPage(QStringLiteral("Esta página se abre desde su lista: ") + top.location);
    }
    if (!def->page) return placeholderPage(match->sectionName);
    // A copy, so the running factory stays whole even if setPage() replaces the route's page
    // meanwhile.
    const PageFactory factory = def->page;
    const RouteMatch m = *match;
    return buildOrVisibleError([&factory, &m] { return factory(m); });
}

Provider<AppRouter> routerProvider("routerProvider", [](Container&) {
    return std::make_shared<AppRouter>(appRoutes(), QStringLiteral("/login"));
});

}  // namespace palvenor

#include "app/morvane_app.h"

#include "app/app_frame.h"
#include "core/async/tasks.h"
#include "core/diagnostics/app_logger.h"
#include "core/diagnostics/boot_marker.h"
#include "core/permissions/module_permissions_provider.h"
#include "core/router/app_router.h"
#include "core/router/dev_tools_unlock.h"
#include "core/services/background_services.h"
#include "database/database_health.h"
#include "features/auth/auth_feature.h"
#include "features/updates/updates_feature.h"

namespace palvenor {

namespace {
const QString kBoot = QStringLiteral("boot");
}

MorvaneApp::MorvaneApp(Container& container, QObject* parent)
    : QObject(parent),
      m_container(container),
      m_session(container.read(sessionProvider)),
      m_device(container.read(deviceInfoProvider)) {
    // Once, when first initialised: the rejected sessions. Queued, so the call that announced
    // a rejection has returned before the session goes.
    SessionRejectionSource& rejections = container.read(sessionRejectionsProvider);
    m_rejections = connect(&rejections, &SessionRejectionSource::rejected, this, &MorvaneApp::onSessionRejected,
                           Qt::QueuedConnection);

    // The six listeners, in this order.
    StartupUpdateNotifier& update = container.read(startupUpdateProvider);
    connect(&update, &StateHolderBase::changed, this, [this] { bootReadyCheck(); });
    connect(&m_session, &StateHolderBase::changed, this,
            [this] { remoteSignOutRule(m_session.previous(), m_session.state()); });
    connect(&m_session, &StateHolderBase::changed, this, [this] {
        const SessionState& next = m_session.state();
        if (next.hasError()) AppLogger::error(kBoot, QStringLiteral("sesión: ") + next.errorMessage());
        bootReadyCheck();
    });
    connect(&m_device, &StateHolderBase::changed, this, [this] {
        const DeviceInfoState& next = m_device.state();
        // Registering and reading the record again both wait for the page check: it starts now.
        if (next.hasError() || deviceStatusOf(next) == DeviceRecordStatus::NotRegistered) {
            m_container.read(databaseHealthProvider).releasePageCheck();
        }
        if (next.hasError()) {
            AppLogger::error(kBoot, QStringLiteral("base local / dispositivo: ") + next.errorMessage());
            onDeviceLoadFailed();
        } else if (next.hasValue()) {
            m_deviceRetried = false;
        }
        bootReadyCheck();
    });
    connect(&m_session, &StateHolderBase::changed, this,
            [this] { organisationRule(m_session.previous(), m_session.state()); });
    connect(&m_device, &StateHolderBase::changed, this, [this] { terminalRule(m_device.previous(), m_device.state()); });

    // The database is opened now, not by whichever page reads first: a file that cannot be used
    // stops the start-up with its reason, and nothing is registered, signed in or synced over it.
    DatabaseHealth& health = container.read(databaseHealthProvider);
    connect(&health, &DatabaseHealth::changed, this, [this, &health] {
        if (health.isUnusable()) {
            stopBackground();
        } else if (health.status() == DatabaseHealth::Status::usable && !m_backgroundStarted) {
            // The organisation's work waited for the file to prove usable.
            organisationRule(SessionState::data(nullptr), m_session.state());
        }
        router().setDeviceRecord(routedDeviceStatus());
    });
    startDetached(health.check());

    // Without the accounts feature's sign-in page (wired by wireFeatureServices), "/login" shows
    // its name and the footer.
    if (!container.read(loginPageRegisteredProvider)) {
        router().routes().setPage(QStringLiteral("/login"),
                                  [&container](const RouteMatch&) { return loginPlaceholderPage(container); });
    }

    // The router re-evaluates on every change of the session, the device record and the
    // developer-tools unlock.
    AppRouter& appRouter = router();
    DevToolsUnlockNotifier& devTools = container.read(devToolsUnlockedProvider);
    ModulePermissionsNotifier& permissions = container.read(modulePermissionsProvider);
    const RouterSession initial = routerSessionOf(m_session.state());
    permissions.setModules(initial.modules);
    appRouter.setInputs({initial, routedDeviceStatus(), devTools.unlocked()});
    connect(&m_session, &StateHolderBase::changed, this,
            [this] { feedRouterSession(m_session.previous(), m_session.state()); });
    connect(&m_device, &StateHolderBase::changed, this,
            [this] { router().setDeviceRecord(routedDeviceStatus()); });
    connect(&devTools, &StateHolderBase::changed, this, [this, &devTools] {
        router().setDevToolsUnlocked(devTools.unlocked());
    });
    // A version on trial proves itself in real use: signed in, on the home or the selling page.
    connect(&appRouter, &AppRouter::locationChanged, this, [this] { inUseCheck(); });
    connect(&m_session, &StateHolderBase::changed, this, [this] { inUseCheck(); });
}

void MorvaneApp::inUseCheck() {
    if (!routerSessionOf(m_session.state()).isSignedIn()) return;
    const QString location = router().currentLocation();
    if (location != QLatin1String("/home") && location != QLatin1String("/pos")) return;
    m_container.read(updates::replacedVersionsCleanupProvider).pageInUse();
}

MorvaneApp::~MorvaneApp() {
    disconnect(m_rejections);
}

AppRouter& MorvaneApp::router() const {
    return m_container.read(routerProvider);
}

AppFrame* MorvaneApp::buildFrame(ThemeApplier* theme, QWidget* parent) {
    return new AppFrame(m_container, theme, parent);
}

QString MorvaneApp::orgIdOf(const SessionState& state) {
    const AuthSessionPtr* s = state.valueOrNull();
    return (s && *s) ? (*s)->orgId() : QString();
}

RouterSession MorvaneApp::routerSessionOf(const SessionState& state) {
    if (state.isLoading()) return RouterSession::loading();
    const AuthSessionPtr* s = state.valueOrNull();
    if (!s || !*s) return RouterSession::none();  // a failed load counts as no session
    return RouterSession::signedIn((*s)->sessionToken(), (*s)->modules());
}

DeviceRecordStatus MorvaneApp::deviceStatusOf(const DeviceInfoState& state) {
    // A record that could not be read is unknown, not absent: registering again would make a
    // second terminal on the server.
    if (state.isLoading() || state.hasError()) return DeviceRecordStatus::Loading;
    const auto* d = state.valueOrNull();
    return (d && d->has_value()) ? DeviceRecordStatus::Registered : DeviceRecordStatus::NotRegistered;
}

DeviceRecordStatus MorvaneApp::routedDeviceStatus() const {
    const DeviceRecordStatus status = deviceStatusOf(m_device.state());
    // Registering makes a terminal on the server and writes it into the file: not offered while the
    // file's pages are still being checked (a file found damaged then stops the start-up instead).
    if (status == DeviceRecordStatus::NotRegistered &&
        m_container.read(databaseHealthProvider).status() != DatabaseHealth::Status::usable) {
        return DeviceRecordStatus::Loading;
    }
    return status;
}

void MorvaneApp::onSessionRejected(const QString& token) {
    const AuthSessionPtr current = m_session.session();
    // A rejection of an older token (a call still under way from before a new sign-in) leaves
    // the current session alone.
    if (!current || token.isEmpty() || current->sessionToken() != token) return;
    startDetached(m_session.clear());
}

void MorvaneApp::bootReadyCheck() {
    if (!isPassthrough(m_container.read(startupUpdateProvider).state())) return;
    if (!m_session.state().hasValue() || !m_device.state().hasValue()) return;
    // A version on trial counts a completed start (its second proves it), before the marker says
    // the start completed; off trial, what an earlier update left goes (acts once).
    m_container.read(updates::replacedVersionsCleanupProvider).afterCompleteStart();
    BootMarker::ok();  // acts once
}

void MorvaneApp::remoteSignOutRule(const SessionState& previous, const SessionState& next) {
    const AuthSessionPtr* before = previous.valueOrNull();
    const AuthSessionPtr* after = next.valueOrNull();
    if (!before || !*before || (*before)->sessionToken().isEmpty()) return;
    if (!after || *after) return;  // an error, or another session (a new sign-in)
    const RemoteSignOut& signOut = m_container.read(remoteSignOutProvider);
    startDetached(signOut((*before)->sessionToken()));
}

void MorvaneApp::organisationRule(const SessionState& previous, const SessionState& next) {
    const QString before = orgIdOf(previous);
    const QString after = orgIdOf(next);
    if (before == after) return;
    Container& c = m_container;
    if (after.isEmpty()) {
        stopBackground();
        return;
    }
    // Nothing is synced over a file not known to be usable; the check's outcome starts it.
    if (c.read(databaseHealthProvider).status() != DatabaseHealth::Status::usable) return;
    m_backgroundStarted = true;
    // Each start stops its own previous run, so another organisation restarts everything.
    startDetached(c.read(syncCoordinatorProvider).runOnStartup(after));
    c.read(syncWatchServiceProvider).start(after);
    c.read(backgroundSyncPollerProvider).start(after);
    c.read(connectivitySyncTriggerProvider).start(after);
    c.read(notificationPollerProvider).start();
    startDetached(c.read(desktopNotificationServiceProvider).start());
    startDetached(c.read(pushNotificationServiceProvider).start());
}

void MorvaneApp::terminalRule(const DeviceInfoState& previous, const DeviceInfoState& next) {
    // The record's first reading is the start, which the organisation rule already covers.
    const auto* before = previous.valueOrNull();
    const auto* after = next.valueOrNull();
    if (!before || !after || !after->has_value()) return;
    if (before->has_value() && (*before)->id == (*after)->id && (*before)->storeId == (*after)->storeId) return;
    const QString orgId = orgIdOf(m_session.state());
    // Nothing is synced over a file not known to be usable (the organisation rule starts it later).
    if (orgId.isEmpty() || !m_backgroundStarted) return;
    // A terminal just registered, or moved to another shop, pulls at once what the start-up
    // sync could not (its shop's list needs the record), instead of waiting for the poller.
    Container& c = m_container;
    startDetached(c.read(syncCoordinatorProvider).runOnStartup(orgId));
    if (!before->has_value()) c.read(syncWatchServiceProvider).start(orgId);
}

void MorvaneApp::stopBackground() {
    m_backgroundStarted = false;
    Container& c = m_container;
    c.read(syncWatchServiceProvider).stop();
    c.read(backgroundSyncPollerProvider).stop();
    c.read(connectivitySyncTriggerProvider).stop();
    c.read(notificationPollerProvider).stop();
    c.read(desktopNotificationServiceProvider).stop();
    c.read(pushNotificationServiceProvider).stop();
}

void MorvaneApp::onDeviceLoadFailed() {
    // The file may have become unusable since the start; otherwise the read is tried once more.
    if (m_deviceRetried) return;
    m_deviceRetried = true;
    startDetached(recheckAfterDeviceFailure(QPointer<MorvaneApp>(this), &m_container));
}

QCoro::Task<void> MorvaneApp::recheckAfterDeviceFailure(QPointer<MorvaneApp> self, Container* container) {
    DatabaseHealth& health = container->read(databaseHealthProvider);
    auto check = health.check();
    co_await check;
    if (!self || health.isUnusable()) co_return;
    self->m_device.invalidate();
}

void MorvaneApp::feedRouterSession(const SessionState& previous, const SessionState& next) {
    const RouterSession before = routerSessionOf(previous);
    const RouterSession after = routerSessionOf(next);
    // The new session is never judged with the previous one's developer-tools unlock.
    m_container.read(devToolsUnlockedProvider).onSessionChanged(before, after);
    m_container.read(modulePermissionsProvider).setModules(after.modules);
    AppRouter& r = router();
    RouterInputs inputs = r.inputs();
    inputs.session = after;
    inputs.devToolsUnlocked = m_container.read(devToolsUnlockedProvider).unlocked();
    r.setInputs(inputs);
}

}  // namespace palvenor

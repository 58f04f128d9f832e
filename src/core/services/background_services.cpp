/*
 * Defines the providers through which the shell reaches its background work, with defaults that
 * satisfy each interface without doing the work. A factory logs the absent feature where it has a
 * line for it and returns a shared object, so callers can start and stop it without asking whether
 * the feature exists. The update notifier and the updater bootstrap go further: the first moves
 * from checking to pass-through on the event loop, and the second ends the process when it finds
 * an installer switch. The session-rejection source is a working object, not an empty default.
 */
#include "core/services/background_services.h"

#include "core/diagnostics/app_logger.h"
#include "core/diagnostics/boot_marker.h"

#include <cstdlib>

#include <QTimer>

namespace palvenor {

namespace {

const QString kTag = QStringLiteral("boot");

// Called while a default object is being built, not when its methods run, so repeated starts add
// no lines. The text is read as Latin-1: "change stream" gives "change stream: not in this build,
// does nothing".
void sayAbsent(const char* what) {
    AppLogger::info(kTag, QString::fromLatin1(what) + QStringLiteral(": not in this build, does nothing"));
}

class NoSyncCoordinator : public SyncCoordinator {
public:
    // co_return makes this a coroutine, so the caller gets a task that has already finished and
    // can await it as usual.
    QCoro::Task<void> runOnStartup(QString) override { co_return; }
};

// Holds no state, so a repeated start, or a stop without a start, has no effect.
class NoSyncWatch : public SyncWatchService {
public:
    void start(const QString&) override {}
    void stop() override {}
};

class NoBackgroundPoller : public BackgroundSyncPoller {
public:
    void start(const QString&) override {}
    void stop() override {}
};

class NoConnectivityTrigger : public ConnectivitySyncTrigger {
public:
    void start(const QString&) override {}
    void stop() override {}
};

class NoNotificationPoller : public NotificationPoller {
public:
    void start() override {}
    void stop() override {}
};

class NoDesktopNotifications : public DesktopNotificationService {
public:
    QCoro::Task<void> start() override { co_return; }
    void stop() override {}
};

class NoPushNotifications : public PushNotificationService {
public:
    QCoro::Task<void> start() override { co_return; }
    void stop() override {}
};

// Neither uses nor logs the token. The task ends without contacting a server, so its completion
// does not mean that the session was closed there.
QCoro::Task<void> noRemoteSignOut(QString) {
    co_return;
}

QCoro::Task<void> noUpdaterBootstrap(QStringList args) {
    // Without a framework there is nothing to initialise, but an installer that runs the
    // program with a hook switch must still see it end at once, before any window exists.
    if (holdsInstallerHookSwitch(args)) {
        AppLogger::info(kTag, QStringLiteral("installer hook switch: ending"));
        // std::exit neither returns to the caller nor unwinds the stack, so the marker and the log
        // must be finished before it; flushing last covers the lines written up to here.
        BootMarker::endHookRun();
        AppLogger::flush();
        std::exit(0);
    }
    co_return;
}

// Logs on every call, unlike the defaults that speak once when built, and ends at once without
// using the widget.
QCoro::Task<void> noDevToolsDialog(QWidget*) {
    AppLogger::info(kTag, QStringLiteral("developer tools: password dialog not in this build"));
    co_return;
}

}  // namespace

// The notifier is the timer's context object, so the change is dropped if it is destroyed first.
// The final state carries neither reason nor notice, meaning there was nothing to apply.
StartupUpdateNotifier::StartupUpdateNotifier(QObject* parent)
    : StateHolder<StartupUpdateState>(StartupUpdateChecking{}, parent) {
    sayAbsent("start-up update check");
    // Queued, like a real check, so whoever listens from start-up sees the change.
    QTimer::singleShot(0, this, [this] { setState(StartupUpdatePassthrough{}); });
}

// Sets no timer: a derived class starts in the checking state and must move to pass-through
// itself, or watchers stay at checking.
StartupUpdateNotifier::StartupUpdateNotifier(NoDefaultCheck, QObject* parent)
    : StateHolder<StartupUpdateState>(StartupUpdateChecking{}, parent) {}

// The factory ignores its Container because the default depends on no other provider.
Provider<SyncCoordinator> syncCoordinatorProvider("syncCoordinatorProvider", [](Container&) {
    sayAbsent("start-up sync");
    return std::make_shared<NoSyncCoordinator>();
});

Provider<SyncWatchService> syncWatchServiceProvider("syncWatchServiceProvider", [](Container&) {
    sayAbsent("change stream");
    return std::make_shared<NoSyncWatch>();
});

Provider<BackgroundSyncPoller> backgroundSyncPollerProvider("backgroundSyncPollerProvider", [](Container&) {
    sayAbsent("background poller");
    return std::make_shared<NoBackgroundPoller>();
});

Provider<ConnectivitySyncTrigger> connectivitySyncTriggerProvider("connectivitySyncTriggerProvider", [](Container&) {
    sayAbsent("connectivity trigger");
    return std::make_shared<NoConnectivityTrigger>();
});

Provider<NotificationPoller> notificationPollerProvider("notificationPollerProvider", [](Container&) {
    sayAbsent("notification poller");
    return std::make_shared<NoNotificationPoller>();
});

Provider<DesktopNotificationService> desktopNotificationServiceProvider("desktopNotificationServiceProvider",
                                                                        [](Container&) {
                                                                            sayAbsent("desktop alerts");
                                                                            return std::make_shared<NoDesktopNotifications>();
                                                                        });

Provider<PushNotificationService> pushNotificationServiceProvider("pushNotificationServiceProvider", [](Container&) {
    sayAbsent("push notifications");
    return std::make_shared<NoPushNotifications>();
});

// The provider shares a std::function rather than an interface, so users dereference the pointer
// and call it with the token.
Provider<RemoteSignOut> remoteSignOutProvider("remoteSignOutProvider", [](Container&) {
    sayAbsent("remote sign-out");
    return std::make_shared<RemoteSignOut>(&noRemoteSignOut);
});

// Publisher and listeners must take the source from the same container, since a signal reaches
// only those connected to that very object.
Provider<SessionRejectionSource> sessionRejectionsProvider("sessionRejectionsProvider", [](Container&) {
    return std::make_shared<SessionRejectionSource>();
});

// No log line here, because the notifier's constructor writes it.
Provider<StartupUpdateNotifier> startupUpdateProvider("startupUpdateProvider", [](Container&) {
    return std::make_shared<StartupUpdateNotifier>();
});

// Compares whole arguments with case: "--updated" matches, while "--updated=1" and "--Updated" do
// not.
bool holdsInstallerHookSwitch(const QStringList& args) {
    static const QStringList kSwitches{QStringLiteral("--install"), QStringLiteral("--updated"),
                                       QStringLiteral("--obsolete"), QStringLiteral("--uninstall")};
    for (const QString& a : args) {
        if (kSwitches.contains(a)) return true;
    }
    return false;
}

// Building the function only logs; the arguments are examined when the caller runs it.
Provider<UpdaterBootstrap> updaterBootstrapProvider("updaterBootstrapProvider", [](Container&) {
    sayAbsent("update framework");
    return std::make_shared<UpdaterBootstrap>(&noUpdaterBootstrap);
});

// Nothing is logged on creation, as noDevToolsDialog reports each attempt to open the dialog.
Provider<ShowDevToolsPasswordDialog> devToolsPasswordDialogProvider("devToolsPasswordDialogProvider", [](Container&) {
    return std::make_shared<ShowDevToolsPasswordDialog>(&noDevToolsDialog);
});

}  // namespace palvenor

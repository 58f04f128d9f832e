#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <variant>

class QWidget;

namespace palvenor {

// What the root view reaches of the features built on top of the shell: the organisation's
// background work, the remote sign-out, the start-up update check and the session-rejection
// broadcast. Each entry's default does nothing and says so once in the log; the features
// replace them through the program's wiring (src/app/service_wiring.h) and tests through
// Container overrides.

// The start-up sync: pulls the registered entities, then the reference tables, then runs the
// outbox. It has no stop: a run under way goes on to its end.
class SyncCoordinator {
public:
    virtual ~SyncCoordinator() = default;
    virtual QCoro::Task<void> runOnStartup(QString orgId) = 0;
};

// The change stream. start stops its own previous run first (and returns at once when no sync
// host is configured); stop is synchronous.
class SyncWatchService {
public:
    virtual ~SyncWatchService() = default;
    virtual void start(const QString& orgId) = 0;
    virtual void stop() = 0;
};

// The periodic background pull; start stops its own previous run first.
class BackgroundSyncPoller {
public:
    virtual ~BackgroundSyncPoller() = default;
    virtual void start(const QString& orgId) = 0;
    virtual void stop() = 0;
};

// The outbox run on reconnection; start stops its own previous run first.
class ConnectivitySyncTrigger {
public:
    virtual ~ConnectivitySyncTrigger() = default;
    virtual void start(const QString& orgId) = 0;
    virtual void stop() = 0;
};

// The periodic notification refresh; start stops its own previous run first.
class NotificationPoller {
public:
    virtual ~NotificationPoller() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// Desktop alerts for the notification inbox; start prepares the notifier once and stops its
// own previous run first.
class DesktopNotificationService {
public:
    virtual ~DesktopNotificationService() = default;
    virtual QCoro::Task<void> start() = 0;
    virtual void stop() = 0;
};

// Push notifications: nothing to do on this platform; stop cancels its subscriptions.
class PushNotificationService {
public:
    virtual ~PushNotificationService() = default;
    virtual QCoro::Task<void> start() = 0;
    virtual void stop() = 0;
};

extern Provider<SyncCoordinator> syncCoordinatorProvider;
extern Provider<SyncWatchService> syncWatchServiceProvider;
extern Provider<BackgroundSyncPoller> backgroundSyncPollerProvider;
extern Provider<ConnectivitySyncTrigger> connectivitySyncTriggerProvider;
extern Provider<NotificationPoller> notificationPollerProvider;
extern Provider<DesktopNotificationService> desktopNotificationServiceProvider;
extern Provider<PushNotificationService> pushNotificationServiceProvider;

// Sends the server's sign-out for one session token with a 5 s deadline; server errors are
// swallowed, any other error reaches the returned task. The token is a secret: never logged.
using RemoteSignOut = std::function<QCoro::Task<void>(QString sessionToken)>;
extern Provider<RemoteSignOut> remoteSignOutProvider;

// Session tokens the server rejected, as they are announced (queued; only to listeners
// connected at the time). The token is a secret: compare it, never log it.
class SessionRejectionSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void publish(const QString& token) { Q_EMIT rejected(token); }

Q_SIGNALS:
    void rejected(const QString& token);
};
extern Provider<SessionRejectionSource> sessionRejectionsProvider;

// ---- start-up update check ---------------------------------------------------

// The start-up update check's states, in the order watchers see them.
struct StartupUpdateChecking {};
// A proof is running; the message says which.
struct StartupUpdateVerifying {
    QString message;
};
struct StartupUpdateDownloading {
    QString version;
    int percent = 0;  // the framework's last value, as received (may pass 100)
    double progress() const { return percent <= 0 ? 0.0 : percent >= 100 ? 1.0 : percent / 100.0; }
};
struct StartupUpdateInstalling {
    QString version;
};
// Final: the program opens unchanged. No reason means there was nothing to apply. A notice is
// what the person must be told: an update was installed and taken back, and why.
struct StartupUpdatePassthrough {
    std::optional<QString> reason;
    std::optional<QString> notice{};
};

using StartupUpdateState = std::variant<StartupUpdateChecking, StartupUpdateVerifying, StartupUpdateDownloading,
                                        StartupUpdateInstalling, StartupUpdatePassthrough>;

inline bool isPassthrough(const StartupUpdateState& s) {
    return std::holds_alternative<StartupUpdatePassthrough>(s);
}

// The start-up update check. It starts checking and ends in pass-through unless it installs
// an update and restarts. This default has no update framework to ask and passes through on
// the next turn of the event loop.
class StartupUpdateNotifier : public StateHolder<StartupUpdateState> {
    Q_OBJECT
public:
    explicit StartupUpdateNotifier(QObject* parent = nullptr);

protected:
    // For implementations that run a real check.
    struct NoDefaultCheck {};
    StartupUpdateNotifier(NoDefaultCheck, QObject* parent = nullptr);
};
extern Provider<StartupUpdateNotifier> startupUpdateProvider;

// The update framework's start-up hook, run by main before the window: initialises the
// framework (a failure is only reported) and ends the process with code 0 when the arguments
// hold one of the framework's installer hook switches. The default has no framework.
using UpdaterBootstrap = std::function<QCoro::Task<void>(QStringList args)>;
extern Provider<UpdaterBootstrap> updaterBootstrapProvider;

// The installer hook switches on this platform: "--install", "--updated", "--obsolete" and
// "--uninstall", wherever they stand among the arguments.
bool holdsInstallerHookSwitch(const QStringList& args);

// Opens the developer tools' password dialog over the given view; the task ends when the
// dialog closes. The default only logs that the dialog is not available.
using ShowDevToolsPasswordDialog = std::function<QCoro::Task<void>(QWidget* context)>;
extern Provider<ShowDevToolsPasswordDialog> devToolsPasswordDialogProvider;

}  // namespace palvenor

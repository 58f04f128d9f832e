#pragma once

#include "core/providers/container.h"
#include "core/router/router_inputs.h"
#include "features/auth/domain/session_notifier.h"
#include "features/device/domain/device_info_provider.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

namespace palvenor {

class AppFrame;
class AppRouter;
class ThemeApplier;

// The root view: the place where the program reacts to the signed-in session as a whole.
// It clears a session the server rejected, signs the previous session out on the server,
// starts and stops the organisation's background services when the organisation changes,
// marks the start-up complete in the boot marker, and feeds the router. It builds the frame
// around the routed pages (AppFrame).
//
// Listeners, registered in this order and called in this order for one change:
//  1. start-up update state: the boot-ready check;
//  2. session: the remote sign-out rule;
//  3. session: a failed state is logged under "boot"; then the boot-ready check;
//  4. device record: a failed state is logged under "boot"; then the boot-ready check;
//  5. session: the organisation rule;
//  6. device record: the terminal rule (a new registration or another shop runs the start-up
//     sync at once; a new registration also reopens the change stream, which waited for it).
// They only see changes made after they are registered. The local database is opened at once
// (DatabaseHealth): a file that cannot be used keeps the background services from starting, the
// terminal rule's included. The root view is the session's first
// reader: the stored session is read on the next turn of the event loop, so it arrives here as
// a change (a restart while signed in starts the organisation's services).
class MorvaneApp : public QObject {
    Q_OBJECT
public:
    explicit MorvaneApp(Container& container, QObject* parent = nullptr);
    ~MorvaneApp() override;

    // The framed view of the application, driven by the router; the theme applier (may be null)
    // keeps its title bar in step with the theme mode. The caller owns the frame.
    AppFrame* buildFrame(ThemeApplier* theme, QWidget* parent = nullptr);

    AppRouter& router() const;

    // The organisation of a session state: empty for loading, failed, none or an empty orgId.
    static QString orgIdOf(const SessionState& state);
    static RouterSession routerSessionOf(const SessionState& state);
    static DeviceRecordStatus deviceStatusOf(const DeviceInfoState& state);
    // The device record as the router sees it: an absent record waits for the file's check.
    DeviceRecordStatus routedDeviceStatus() const;

private:
    void onSessionRejected(const QString& token);
    void bootReadyCheck();
    void inUseCheck();
    void remoteSignOutRule(const SessionState& previous, const SessionState& next);
    void organisationRule(const SessionState& previous, const SessionState& next);
    void terminalRule(const DeviceInfoState& previous, const DeviceInfoState& next);
    void feedRouterSession(const SessionState& previous, const SessionState& next);
    void stopBackground();
    void onDeviceLoadFailed();
    static QCoro::Task<void> recheckAfterDeviceFailure(QPointer<MorvaneApp> self, Container* container);

    Container& m_container;
    SessionNotifier& m_session;
    DeviceInfoNotifier& m_device;
    QMetaObject::Connection m_rejections;
    bool m_deviceRetried = false;
    bool m_backgroundStarted = false;
};

}  // namespace palvenor

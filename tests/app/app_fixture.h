#pragma once

#include "core/diagnostics/boot_marker.h"
#include "core/providers/container.h"
#include "core/services/app_paths.h"
#include "core/services/background_services.h"
#include "core/services/preferences.h"
#include "database/database_health.h"
#include "features/auth/domain/session_notifier.h"
#include "features/device/domain/device_info_provider.h"
#include "features/sii/data/services/dte_outbox_service.h"
#include "platform/data_protection.h"
#include "support/test_env.h"

#include <QFile>
#include <QStringList>

#include <memory>

namespace palvenor::test {

// Everything the root view's neighbours do, in call order, as "who.what[:argument]".
using CallLog = std::shared_ptr<QStringList>;

class FakeSyncCoordinator : public SyncCoordinator {
public:
    explicit FakeSyncCoordinator(CallLog log) : m_log(std::move(log)) {}
    QCoro::Task<void> runOnStartup(QString orgId) override {
        m_log->append(QStringLiteral("sync.runOnStartup:") + orgId);
        co_return;
    }

private:
    CallLog m_log;
};

template <class Base>
class FakeOrgService : public Base {
public:
    FakeOrgService(CallLog log, QString name) : m_log(std::move(log)), m_name(std::move(name)) {}
    void start(const QString& orgId) override { m_log->append(m_name + QStringLiteral(".start:") + orgId); }
    void stop() override { m_log->append(m_name + QStringLiteral(".stop")); }

private:
    CallLog m_log;
    QString m_name;
};

class FakeNotificationPoller : public NotificationPoller {
public:
    explicit FakeNotificationPoller(CallLog log) : m_log(std::move(log)) {}
    void start() override { m_log->append(QStringLiteral("notifications.start")); }
    void stop() override { m_log->append(QStringLiteral("notifications.stop")); }

private:
    CallLog m_log;
};

template <class Base>
class FakeAsyncService : public Base {
public:
    FakeAsyncService(CallLog log, QString name) : m_log(std::move(log)), m_name(std::move(name)) {}
    QCoro::Task<void> start() override {
        m_log->append(m_name + QStringLiteral(".start"));
        co_return;
    }
    void stop() override { m_log->append(m_name + QStringLiteral(".stop")); }

private:
    CallLog m_log;
    QString m_name;
};

// A start-up update check that moves only when told to.
class FakeStartupUpdate : public StartupUpdateNotifier {
public:
    FakeStartupUpdate() : StartupUpdateNotifier(NoDefaultCheck{}) {}
    using StateHolder<StartupUpdateState>::setState;
};

inline QCoro::Task<void> recordSignOut(CallLog log, QString token) {
    log->append(QStringLiteral("signOut:") + token);
    co_return;
}

// A root container with fakes for every neighbour of the root view, the real session store
// and device record holder over a temporary folder.
class AppFixture {
public:
    AppFixture() {
        BootMarker::resetForTests();
        BootMarker::begin();
        useStores(c);
        c.overrideWithValue(syncCoordinatorProvider, std::shared_ptr<SyncCoordinator>(new FakeSyncCoordinator(log)));
        c.overrideWithValue(syncWatchServiceProvider, std::shared_ptr<SyncWatchService>(
                                                          new FakeOrgService<SyncWatchService>(log, QStringLiteral("watch"))));
        c.overrideWithValue(backgroundSyncPollerProvider,
                            std::shared_ptr<BackgroundSyncPoller>(
                                new FakeOrgService<BackgroundSyncPoller>(log, QStringLiteral("poller"))));
        c.overrideWithValue(connectivitySyncTriggerProvider,
                            std::shared_ptr<ConnectivitySyncTrigger>(
                                new FakeOrgService<ConnectivitySyncTrigger>(log, QStringLiteral("connectivity"))));
        c.overrideWithValue(notificationPollerProvider,
                            std::shared_ptr<NotificationPoller>(new FakeNotificationPoller(log)));
        c.overrideWithValue(desktopNotificationServiceProvider,
                            std::shared_ptr<DesktopNotificationService>(
                                new FakeAsyncService<DesktopNotificationService>(log, QStringLiteral("desktop"))));
        c.overrideWithValue(pushNotificationServiceProvider,
                            std::shared_ptr<PushNotificationService>(
                                new FakeAsyncService<PushNotificationService>(log, QStringLiteral("push"))));
        CallLog calls = log;
        c.overrideWithValue(remoteSignOutProvider, std::make_shared<RemoteSignOut>([calls](QString token) {
                                return recordSignOut(calls, std::move(token));
                            }));
        c.overrideWithValue(startupUpdateProvider, std::shared_ptr<StartupUpdateNotifier>(update));
    }
    ~AppFixture() {
        // A signed-in session starts the document outboxes' runs. Their steps resume on the event
        // loop and read this container: they end while it lives, never in a later test's loop.
        if (c.has(dteOutboxServiceProvider)) {
            const DteOutboxService& outbox = c.read(dteOutboxServiceProvider);
            EXPECT_TRUE(waitUntil([&] { return outbox.idle(); })) << "the document outboxes are still running";
        }
        BootMarker::resetForTests();
    }

    // Points a container at this test's key and preference files, as a run of the program
    // on this terminal (another container is another run).
    void useStores(Container& other) const {
        const QString keyFile = root.file(QStringLiteral("protection.key"));
        other.overrideWith(dataProtectionProvider, [keyFile](Container&) {
            return std::make_shared<DataProtection>(std::make_shared<FileProtectionKeyStore>(keyFile));
        });
        // The stored session and the device record's copy stay in the test's folder.
        other.overrideWithValue(preferencesProvider,
                                std::make_shared<Preferences>(root.file(QStringLiteral("preferences.ini"))));
    }

    SessionNotifier& session() { return c.read(sessionProvider); }
    DeviceInfoNotifier& device() { return c.read(deviceInfoProvider); }

    static AuthSessionPtr makeSession(const QString& orgId, const QString& token, QStringList modules = {}) {
        return std::make_shared<const AuthSession>(orgId, token, QStringLiteral("u1"), QStringLiteral("Ana"),
                                                   QStringLiteral("ana@example.cl"), QStringLiteral("admin"),
                                                   QStringList{}, std::move(modules));
    }

    // Waits for the stored session and the device record to load, and for the root view's check
    // of the database file (which holds the organisation's work back) when one runs.
    bool loaded() {
        return waitUntil([this] {
            return session().state().hasValue() && device().state().hasValue() &&
                   c.read(databaseHealthProvider).status() != DatabaseHealth::Status::checking;
        });
    }

    QString marker() const {
        QFile f(BootMarker::markerPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    TempRoot root;
    CallLog log = std::make_shared<QStringList>();
    std::shared_ptr<FakeStartupUpdate> update = std::make_shared<FakeStartupUpdate>();
    Container c;
};

}  // namespace palvenor::test

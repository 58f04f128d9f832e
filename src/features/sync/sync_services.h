#pragma once

#include "core/services/background_services.h"
#include "features/sync/sync_contract.h"
#include "platform/app_lifecycle.h"
#include "platform/connectivity.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

namespace palvenor {

// ---- outbox run --------------------------------------------------------------------------------

// One queue the outbox run drains. The feature that owns it puts it in place from
// wireFeatureServices (registerCashFeature, registerSiiFeature, ...), so features plug in their
// queues without replacing each other's; the default only says in the log that the queue is not
// part of this build.
class OutboxQueue {
public:
    virtual ~OutboxQueue() = default;
    virtual QCoro::Task<void> push() = 0;
};
// Pending cash-shift openings, movements and closings.
extern Provider<OutboxQueue> shiftOutboxQueueProvider;
// Tax documents waiting for their signature (boletas, then facturas).
extern Provider<OutboxQueue> documentSignQueueProvider;
// Completed sales waiting for their upload.
extern Provider<OutboxQueue> saleUploadQueueProvider;
// Issued tax documents the server has not been told about; pushed after the sales.
extern Provider<OutboxQueue> documentReportQueueProvider;

// The three offline steps of the outbox run, in order, each pushing its queues from the container
// (tests replace the whole object).
class OutboxSteps {
public:
    OutboxSteps() = default;
    explicit OutboxSteps(Container& c) : m_c(&c) {}
    virtual ~OutboxSteps() = default;
    // Pending cash-shift openings, closings and movements.
    virtual QCoro::Task<void> pushShifts();
    // Pending tax documents to sign (boletas, then facturas).
    virtual QCoro::Task<void> signDocuments();
    // Pending sales and the report of issued documents.
    virtual QCoro::Task<void> uploadSales();

private:
    Container* m_c = nullptr;
};
extern Provider<OutboxSteps> outboxStepsProvider;

// Drains the outboxes. One run at a time: a caller during a run joins it, and one more run follows
// it when anyone asked meanwhile (what they recorded may have missed the running one).
class OutboxRunner {
public:
    explicit OutboxRunner(Container& c) : m_c(c) {}
    virtual ~OutboxRunner() = default;
    virtual QCoro::Task<void> run();
    bool isRunning() const { return bool(m_current); }

private:
    struct Run;
    static QCoro::Task<void> drive(OutboxRunner* self, std::shared_ptr<Run> run);
    QCoro::Task<void> steps();

    Container& m_c;
    std::shared_ptr<Run> m_current;
    bool m_rerun = false;
};
extern Provider<OutboxRunner> outboxRunnerProvider;

// ---- start-up sync -----------------------------------------------------------------------------

class SyncCoordinatorImpl : public SyncCoordinator {
public:
    explicit SyncCoordinatorImpl(Container& c) : m_c(c) {}
    QCoro::Task<void> runOnStartup(QString orgId) override;

private:
    QCoro::Task<void> startupSequence(QString orgId);
    Container& m_c;
};

// ---- clock -------------------------------------------------------------------------------------

using SyncClock = std::function<QDateTime()>;
// The local time; tests replace it.
extern Provider<SyncClock> syncClockProvider;

// ---- background poller -------------------------------------------------------------------------

extern Provider<AppLifecycle> appLifecycleProvider;
extern Provider<Connectivity> connectivityProvider;

// Every 60 s, in the foreground only, a full pass (every pull, then the outbox) once 1200 s have
// gone by since the start or since the end of the previous pass.
class BackgroundSyncPollerImpl : public QObject, public BackgroundSyncPoller {
public:
    static constexpr int kTickMs = 60'000;
    static constexpr int kSpacingS = 1200;

    explicit BackgroundSyncPollerImpl(Container& c) : m_c(c) {}
    void start(const QString& orgId) override;
    void stop() override;

    // Visible for tests: what the timer and the return to the foreground call.
    void tick();
    bool timerActive() const { return m_timer && m_timer->isActive(); }
    int timerInterval() const { return m_timer ? m_timer->interval() : 0; }
    bool busy() const { return m_busy; }

private:
    static QCoro::Task<void> pass(QPointer<BackgroundSyncPollerImpl> self, Container* c, QString orgId);

    Container& m_c;
    std::unique_ptr<QTimer> m_timer;
    QMetaObject::Connection m_lifecycle;
    QString m_orgId;
    bool m_inBackground = false;
    bool m_busy = false;
    quint64 m_generation = 0;
    std::optional<QDateTime> m_next;
};

// Runs the outbox when the network returns after having been away.
class ConnectivitySyncTriggerImpl : public QObject, public ConnectivitySyncTrigger {
public:
    explicit ConnectivitySyncTriggerImpl(Container& c) : m_c(c) {}
    void start(const QString& orgId) override;
    void stop() override;

private:
    void onChange(const QStringList& kinds);

    Container& m_c;
    QMetaObject::Connection m_subscription;
    QString m_orgId;
    bool m_wasOffline = false;
    bool m_seenChange = false;
};

// True unless the latest connectivity result holds only "none".
using IsOnline = std::function<bool()>;
extern Provider<IsOnline> isOnlineProvider;

// Puts the sync engine in place of the shell's defaults.
void registerSyncFeature(Container& container);

}  // namespace palvenor

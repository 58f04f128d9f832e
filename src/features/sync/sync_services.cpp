/*
 * Decides when local data is pulled and when offline work is pushed: once at start-up, at spaced
 * intervals while the program is in the foreground, and when the network comes back. Pulls go one
 * after another through SyncEngine, and each of these paths ends in or consists of a run of the
 * outbox runner, which merges overlapping requests into one run. Collaborators are read from the
 * container when needed, so a feature or a test can swap a queue, a step or the clock. The
 * detached coroutines keep a life token and check it before touching their owner again after a
 * wait. The registration at the end must take place before the shell's providers can answer with
 * these classes.
 */
#include "features/sync/sync_services.h"

#include "core/async/signal_wait.h"
#include "core/async/tasks.h"
#include "core/diagnostics/app_logger.h"
#include "core/services/sync_idle.h"
#include "database/app_database.h"
#include "database/daos/app_status_dao.h"
#include "database/database_provider.h"
#include "features/customers/data/city_grpc_datasource.h"
#include "features/payments/domain/payment_kinds_sync.h"
#include "features/settings/domain/reference_sync.h"
#include "features/sync/catalogue_syncables.h"
#include "features/sync/cert_syncable.h"
#include "features/sync/change_stream.h"
#include "features/sync/completion.h"
#include "features/sync/org_config_syncable.h"
#include "features/sync/price_list_syncable.h"
#include "features/sync/promotions_syncable.h"
#include "features/sync/sync_engine.h"

namespace palvenor {

// ---- outbox ------------------------------------------------------------------------------------

namespace {
// The default of a queue whose feature is not part of this build: it only says so in the log.
class UnbuiltQueue : public OutboxQueue {
public:
    explicit UnbuiltQueue(QString what) : m_what(std::move(what)) {}
    QCoro::Task<void> push() override {
        AppLogger::info(QStringLiteral("sync"), QStringLiteral("outbox: %1 are not queued in this build").arg(m_what));
        co_return;
    }

private:
    QString m_what;
};

// A null container, as in a default-built OutboxSteps, falls back to the queue that only logs. The
// shared pointer lives in the coroutine frame, so the queue outlasts its own suspended push even
// if the container lets go of it.
QCoro::Task<void> pushQueue(Container* c, Provider<OutboxQueue>* provider, QString what) {
    std::shared_ptr<OutboxQueue> queue = c ? c->readShared(*provider) : std::make_shared<UnbuiltQueue>(what);
    auto push = queue->push();
    co_await push;
}
}  // namespace

// The label is the same one OutboxSteps passes to pushQueue, so the log reads alike whether the
// default came from the container or from the null fallback.
Provider<OutboxQueue> shiftOutboxQueueProvider("shiftOutboxQueueProvider", [](Container&) {
    return std::make_shared<UnbuiltQueue>(QStringLiteral("cash shifts"));
});
Provider<OutboxQueue> documentSignQueueProvider("documentSignQueueProvider", [](Container&) {
    return std::make_shared<UnbuiltQueue>(QStringLiteral("tax documents to sign"));
});
Provider<OutboxQueue> saleUploadQueueProvider("saleUploadQueueProvider", [](Container&) {
    return std::make_shared<UnbuiltQueue>(QStringLiteral("sales"));
});
Provider<OutboxQueue> documentReportQueueProvider("documentReportQueueProvider", [](Container&) {
    return std::make_shared<UnbuiltQueue>(QStringLiteral("issued tax documents to report"));
});

QCoro::Task<void> OutboxSteps::pushShifts() {
    auto push = pushQueue(m_c, &shiftOutboxQueueProvider, QStringLiteral("cash shifts"));
    co_await push;
}
QCoro::Task<void> OutboxSteps::signDocuments() {
    auto push = pushQueue(m_c, &documentSignQueueProvider, QStringLiteral("tax documents to sign"));
    co_await push;
}
QCoro::Task<void> OutboxSteps::uploadSales() {
    // The report of issued documents follows the sales it belongs to.
    auto sales = pushQueue(m_c, &saleUploadQueueProvider, QStringLiteral("sales"));
    // An exception here leaves before the report is started, so documents are not reported after a
    // failed sales push.
    co_await sales;
    auto report = pushQueue(m_c, &documentReportQueueProvider, QStringLiteral("issued tax documents to report"));
    co_await report;
}
Provider<OutboxSteps> outboxStepsProvider("outboxStepsProvider",
                                          [](Container& c) { return std::make_shared<OutboxSteps>(c); });

// The bool carries no information: success always completes with true, and a failure travels as
// the exception.
struct OutboxRunner::Run : SharedResult<bool> {};

// Joins the run under way or starts one. If A starts a run and B and C call during it, all three
// get that run's outcome and a single further run follows; B and C do not wait for the further
// one.
QCoro::Task<void> OutboxRunner::run() {
    std::shared_ptr<Run> current = m_current;
    if (current) {
        m_rerun = true;
    } else {
        current = std::make_shared<Run>();
        // Set before drive() is called, because a QCoro task runs at once up to its first
        // suspension. A drive that finished without suspending would clear m_current, and a later
        // assignment would leave a finished run in place for callers to join.
        m_current = current;
        auto task = drive(this, current);
        startDetached(std::move(task));
    }
    // Waits on the local copy, since drive() clears m_current before it publishes the outcome.
    auto joined = awaitFinished(current, Owners{m_c.lifeToken()});
    co_await joined;
}

// Carries one run to its end and hands the outcome to those who joined. It is static and owns its
// share of the run, so the result object stays valid even when the runner does not.
QCoro::Task<void> OutboxRunner::drive(OutboxRunner* self, std::shared_ptr<Run> run) {
    // Taken before the first suspension, while self is certain to exist.
    const LifeToken alive = self->m_c.lifeToken();
    std::exception_ptr error;
    try {
        auto steps = self->steps();
        co_await steps;
    } catch (...) {
        error = std::current_exception();
    }
    // This must stay the first step after the wait: the lines below use self, which may have gone
    // with the container.
    if (releasedWithOwner(*run, alive)) co_return;
    // Both fields are cleared before the outcome is published. A caller resumed by it that calls
    // run() again then starts a new run instead of joining the finished one.
    self->m_current.reset();
    const bool again = std::exchange(self->m_rerun, false);
    if (error) {
        run->fail(error);
    } else {
        run->complete(true);
    }
    // The further run follows a failed run as well as a successful one. It goes through run(), so
    // if a resumed caller has already started one, this request joins it.
    if (again) {
        auto next = self->run();
        startDetached(std::move(next));
    }
}

// Runs the steps strictly in order: shifts, signatures, sales. A failure in the shifts ends the
// run before anything is signed or uploaded, while a signing failure is logged and passed over.
QCoro::Task<void> OutboxRunner::steps() {
    const LifeToken alive = m_c.lifeToken();
    // Keeps the steps object alive across the waits, as the reference below depends on it.
    std::shared_ptr<OutboxSteps> held = m_c.readShared(outboxStepsProvider);
    OutboxSteps& steps = *held;
    auto shifts = steps.pushShifts();
    co_await shifts;
    alive.ensureAlive();
    try {
        auto sign = steps.signDocuments();
        co_await sign;
    } catch (const OwnerGoneError&) {
        // Rethrown apart from other errors, so that a closing program ends the run instead of
        // being logged as a signing failure and carrying on to the sales.
        throw;
    } catch (...) {
        // The signing step never ends the run: the sales still go up.
        AppLogger::info(QStringLiteral("print"), QStringLiteral("OutboxRunner: firma de DTE pendientes falló: ") +
                                                     describeException(std::current_exception()));
    }
    alive.ensureAlive();
    auto sales = steps.uploadSales();
    co_await sales;
    alive.ensureAlive();
}

Provider<OutboxRunner> outboxRunnerProvider("outboxRunnerProvider",
                                            [](Container& c) { return std::make_shared<OutboxRunner>(c); });

// ---- start-up sync -----------------------------------------------------------------------------

QCoro::Task<void> SyncCoordinatorImpl::runOnStartup(QString orgId) {
    // Only the loss of the owner is swallowed; any other exception reaches the caller.
    try {
        auto sequence = startupSequence(orgId);
        co_await sequence;
    } catch (const OwnerGoneError&) {
        // The program closed under it.
    }
}

// Pulls every syncable in registry order, then the reference data, then drains the outbox. An
// outcome that is not ok does not stop the loop, but an exception ends the sequence, outbox
// included.
QCoro::Task<void> SyncCoordinatorImpl::startupSequence(QString orgId) {
    Container& c = m_c;
    const LifeToken alive = c.lifeToken();
    SyncEngine& engine = syncEngine(c);
    for (const SyncablePtr& s : engine.syncables()) {
        auto pull = engine.run(s, orgId);
        const SyncOutcome outcome = co_await pull;
        if (s->entity() == QLatin1String("products")) {
            // Another organisation's result must not land on this one's board.
            if (c.read(activeOrgProvider)() != orgId) co_return;
            // The status row is written for the products pull alone, on failure as well as
            // success, under one fixed key.
            auto status = c.read(appDatabaseProvider)
                              .dao<AppStatusDao>()
                              .upsert(QStringLiteral("PRODUCT_SYNC_STATUS"), QStringLiteral("Sincronización de Catálogo"),
                                      outcome.ok() ? QStringLiteral("OK") : QStringLiteral("ERROR"));
            co_await status;
        }
    }
    // Checked again because the active organisation may have changed during the pulls after
    // products.
    if (c.read(activeOrgProvider)() != orgId) co_return;
    // The reference services run one at a time, with a life check after each wait because the next
    // line reads the container again.
    auto parameters = c.read(parametersSyncServiceProvider).sync();
    co_await parameters;
    alive.ensureAlive();
    auto kinds = c.read(paymentKindsSyncServiceProvider).sync();
    co_await kinds;
    alive.ensureAlive();
    auto cities = c.read(citiesSyncServiceProvider).sync();
    co_await cities;
    alive.ensureAlive();
    auto acteco = c.read(actecoSyncServiceProvider).sync();
    co_await acteco;
    alive.ensureAlive();
    auto outbox = c.read(outboxRunnerProvider).run();
    co_await outbox;
}

// ---- clock, platform ---------------------------------------------------------------------------

Provider<SyncClock> syncClockProvider("syncClockProvider", [](Container&) {
    return std::make_shared<SyncClock>([] { return QDateTime::currentDateTime(); });
});
Provider<AppLifecycle> appLifecycleProvider("appLifecycleProvider", [](Container&) { return makeSystemLifecycle(); });
Provider<Connectivity> connectivityProvider("connectivityProvider",
                                            [](Container&) { return makeSystemConnectivity(); });
Provider<IsOnline> isOnlineProvider("isOnlineProvider", [](Container& c) {
    Container* container = &c;
    // Asks the connectivity service on each call, so a held IsOnline follows the current state
    // rather than the one at its creation.
    return std::make_shared<IsOnline>(
        [container] { return !isOfflineResult(container->read(connectivityProvider).current()); });
});

// ---- poller ------------------------------------------------------------------------------------

void BackgroundSyncPollerImpl::start(const QString& orgId) {
    // Clears the previous timer, subscription and schedule, and moves the generation on so that a
    // pass still in flight cannot alter the new schedule.
    stop();
    m_orgId = orgId;
    m_inBackground = false;
    // The first pass is not immediate: with a start at 10:00:00, ticks return early until the
    // clock reads 10:20:00.
    m_next = m_c.read(syncClockProvider)().addSecs(kSpacingS);
    m_timer = std::make_unique<QTimer>();
    m_timer->setInterval(kTickMs);
    QObject::connect(m_timer.get(), &QTimer::timeout, this, [this] { tick(); });
    m_timer->start();
    AppLifecycle& lifecycle = m_c.read(appLifecycleProvider);
    m_inBackground = !lifecycle.isResumed();
    // Coming back to the foreground ticks at once, so an overdue pass need not wait for the next
    // timer tick. The handle is kept for stop() to disconnect.
    m_lifecycle = QObject::connect(&lifecycle, &AppLifecycle::resumedChanged, this, [this](bool resumed) {
        m_inBackground = !resumed;
        if (resumed) tick();
    });
}

// Does not cancel a pass under way. Clearing m_busy lets a restart schedule its own passes, and
// the new generation keeps the old pass from writing to the schedule when it ends.
void BackgroundSyncPollerImpl::stop() {
    m_timer.reset();
    QObject::disconnect(m_lifecycle);
    m_next.reset();
    m_orgId.clear();
    m_inBackground = false;
    m_busy = false;
    ++m_generation;
}

// Starts a pass only when started, in the foreground, not already busy and due; otherwise it does
// nothing and a later tick tries again.
void BackgroundSyncPollerImpl::tick() {
    if (m_orgId.isEmpty() || m_inBackground || m_busy) return;
    if (!m_next || m_c.read(syncClockProvider)() < *m_next) return;
    // Set before pass() is called, since a pass that finished without suspending would clear the
    // flag first and then find it set again for good.
    m_busy = true;
    auto task = pass(QPointer<BackgroundSyncPollerImpl>(this), &m_c, m_orgId);
    startDetached(std::move(task));
}

QCoro::Task<void> BackgroundSyncPollerImpl::pass(QPointer<BackgroundSyncPollerImpl> self, Container* c,
                                                 QString orgId) {
    // Read before the first suspension and compared at the end, to tell whether stop() or start()
    // was called in between.
    const quint64 generation = self->m_generation;
    const LifeToken alive = c->lifeToken();
    std::exception_ptr error;
    try {
        SyncEngine& engine = syncEngine(*c);
        for (const SyncablePtr& s : engine.syncables()) {
            auto pull = engine.run(s, orgId);
            co_await pull;
        }
        auto outbox = c->read(outboxRunnerProvider).run();
        co_await outbox;
    } catch (...) {
        error = std::current_exception();
    }
    // The container may be gone after the waits, and the clock is read from it below.
    if (!alive.alive()) co_return;
    // A stop or a restart for another organisation meanwhile owns the schedule now.
    if (self && self->m_generation == generation) {
        // Spacing counts from the end of the pass, failed or not: one that ends at 10:23 makes the
        // next due at 10:43.
        self->m_next = c->read(syncClockProvider)().addSecs(kSpacingS);
        self->m_busy = false;
    }
    // Raised again only after the schedule is restored, so a failed pass does not leave the poller
    // busy. The loss of the owner ends quietly; other errors leave the task.
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const OwnerGoneError&) {
        }
    }
}

// ---- connectivity trigger ----------------------------------------------------------------------

void ConnectivitySyncTriggerImpl::start(const QString& orgId) {
    stop();
    m_orgId = orgId;
    Connectivity& connectivity = m_c.read(connectivityProvider);
    // Subscribed before the current state is read. If a change has already been seen, its result
    // stands and the snapshot is ignored.
    m_subscription = QObject::connect(&connectivity, &Connectivity::changed, this,
                                      [this](const QStringList& kinds) { onChange(kinds); });
    // The state at the start (the service answers at once here, before any change can arrive).
    if (!m_seenChange) m_wasOffline = isOfflineResult(connectivity.current());
}

void ConnectivitySyncTriggerImpl::stop() {
    QObject::disconnect(m_subscription);
    m_orgId.clear();
    m_wasOffline = false;
    m_seenChange = false;
}

// Runs the outbox only on the step from offline to online. The sequence none, none, wifi, ethernet
// gives one run, at wifi, because the flag is cleared there.
void ConnectivitySyncTriggerImpl::onChange(const QStringList& kinds) {
    m_seenChange = true;
    if (isOfflineResult(kinds)) {
        m_wasOffline = true;
        return;
    }
    if (m_wasOffline && !m_orgId.isEmpty()) {
        m_wasOffline = false;
        auto run = m_c.read(outboxRunnerProvider).run();
        startDetached(std::move(run));
    }
}

// ---- wiring ------------------------------------------------------------------------------------

Provider<SyncRegistry> syncRegistryProvider("syncRegistryProvider", [](Container& c) {
    return std::make_shared<SyncRegistry>(SyncRegistry{makeBrandsSyncable(c), makeProductsSyncable(c),
                                                       makeServicesSyncable(c), makeCustomersSyncable(c),
                                                       makePromotionsSyncable(c), makePriceListSyncable(c),
                                                       makeOrgConfigSyncable(c), makeCertSyncable(c)});
});

namespace {

// The engine's own idle wait behind the entry that auth reads.
class EngineSyncIdle : public SyncIdle {
public:
    explicit EngineSyncIdle(Container& c) : m_c(c) {}
    // Looks the engine up at each call, so creating this object does not create the engine.
    QCoro::Task<void> idle() override { return syncEngine(m_c).idle(); }

private:
    Container& m_c;
};

}  // namespace

void registerSyncFeature(Container& container) {
    // Must produce a SyncEngine, since syncEngine() hands out the container's runner as one.
    container.overrideWith(syncRunnerProvider, [](Container& c) { return std::make_shared<SyncEngine>(c); });
    container.overrideWith(syncIdleProvider, [](Container& c) { return std::make_shared<EngineSyncIdle>(c); });
    container.overrideWith(syncCoordinatorProvider,
                           [](Container& c) { return std::make_shared<SyncCoordinatorImpl>(c); });
    container.overrideWith(syncWatchServiceProvider,
                           [](Container& c) { return std::make_shared<SyncWatchServiceImpl>(c); });
    container.overrideWith(backgroundSyncPollerProvider,
                           [](Container& c) { return std::make_shared<BackgroundSyncPollerImpl>(c); });
    container.overrideWith(connectivitySyncTriggerProvider,
                           [](Container& c) { return std::make_shared<ConnectivitySyncTriggerImpl>(c); });
}

}  // namespace palvenor

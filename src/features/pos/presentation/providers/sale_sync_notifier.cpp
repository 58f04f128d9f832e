/*
 * Uploads completed sales, records how the upload stands and keeps a live count of the sales still
 * waiting. sync() lets one run through at a time and hands the work to runOnce(), which uploads,
 * reports, writes the status row and, if something is left over, arms a one-shot timer that calls
 * sync() again. SaleUploadQueue enters through the same sync(), so the outbox run and the timer
 * share one busy flag. registerPosFeature() has to run before the outbox can reach this upload.
 */
#include "features/pos/presentation/providers/sale_sync_notifier.h"

#include "core/async/tasks.h"
#include "features/pos/presentation/pages/pos_page.h"
#include "database/daos/app_status_dao.h"
#include "database/daos/local_sales_dao.h"
#include "database/database_provider.h"
#include "features/pos/data/services/sale_sync_service.h"
#include "features/sii/data/services/dte_outbox_service.h"
#include "features/sync/sync_contract.h"
#include "features/sync/sync_services.h"

#include <QDebug>
#include <QPointer>

namespace palvenor {

namespace {

void saleSyncNotifierPrint(const QString& line) {
    qDebug().noquote() << QStringLiteral("SaleSyncNotifier: ") + line;
}

// The outbox run's sales step.
class SaleUploadQueue : public OutboxQueue {
public:
    explicit SaleUploadQueue(Container& c) : m_c(c) {}
    QCoro::Task<void> push() override {
        auto task = m_c.read(saleSyncNotifierProvider).sync();
        co_await task;
    }

private:
    Container& m_c;
};

}  // namespace

SaleSyncNotifier::SaleSyncNotifier(Container& container, std::chrono::milliseconds retryDelay)
    : m_container(container), m_retryDelay(retryDelay) {}

SaleSyncNotifier::~SaleSyncNotifier() {
    dispose();
}

void SaleSyncNotifier::dispose() {
    cancelRetry();
}

void SaleSyncNotifier::cancelRetry() {
    if (m_retry) {
        m_retry->stop();
        m_retry.reset();
    }
}

QCoro::Task<void> SaleSyncNotifier::sync() {
    // A caller turned away here is not told when the current run ends, so it may go on before the
    // sales are up.
    if (m_busy) co_return;
    m_busy = true;
    cancelRetry();
    // This object may be destroyed while the run is suspended. The guarded pointer is null by
    // then, and m_busy is not touched.
    QPointer<SaleSyncNotifier> self(this);
    try {
        auto run = runOnce();
        co_await run;
    } catch (...) {
        // A flag left set after a failure would turn away every later sync(). The exception still
        // reaches the caller.
        if (self) m_busy = false;
        throw;
    }
    if (self) m_busy = false;
}

QCoro::Task<void> SaleSyncNotifier::runOnce() {
    Container& c = m_container;
    const LifeToken alive = c.lifeToken();
    QPointer<SaleSyncNotifier> self(this);
    auto outbox = c.readShared(dteOutboxServiceProvider);
    const bool online = c.read(isOnlineProvider)();
    if (online) {
        auto upload = c.read(saleSyncServiceProvider).syncPending();
        const bool wentThrough = co_await upload;
        // The container may have gone during the upload, so this check stands before the next use
        // of what it owns.
        alive.ensureAlive();
        if (wentThrough) {
            try {
                auto report = outbox->reportPending();
                co_await report;
            } catch (...) {
                // An ordinary report failure ends in the log, and the run still goes on to count
                // the sales and write the status row.
                rethrowIfOwnerGone();
                saleSyncNotifierPrint(QStringLiteral("reporte de DTE falló: ") +
                                      describeException(std::current_exception()));
            }
        }
    }
    // Counted after the upload and also when offline, so the row shows what is really left: 3
    // waiting sales give "ERROR" and a retry, 0 gives "OK".
    AppDatabase& db = c.read(appDatabaseProvider);
    auto pendingTask = db.dao<LocalSalesDao>().pendingSyncCount();
    const qint64 waiting = co_await pendingTask;
    auto statusTask = db.dao<AppStatusDao>().upsert(QString::fromLatin1(kStatusCode),
                                                    QStringLiteral("Sincronización de Ventas"),
                                                    waiting > 0 ? QStringLiteral("ERROR") : QStringLiteral("OK"));
    co_await statusTask;
    bool again = waiting > 0;
    if (!again) {
        // Asked just when no sale waits, since a waiting sale already settles the retry. The
        // status can thus be "OK" while a retry is armed for documents.
        auto unreported = outbox->hasUnreported();
        again = co_await unreported;
    }
    if (again && self) {
        m_retry = std::make_unique<QTimer>();
        m_retry->setSingleShot(true);
        QObject::connect(m_retry.get(), &QTimer::timeout, this, [this] { startDetached(sync()); });
        m_retry->start(m_retryDelay);
    }
}

Provider<SaleSyncNotifier> saleSyncNotifierProvider("saleSyncNotifierProvider",
                                                    [](Container& c) { return std::make_shared<SaleSyncNotifier>(c); });

// The count reads 0 until the query delivers its first result.
PendingSyncCount::PendingSyncCount(Container& container)
    : StateHolder<qint64>(0), m_query(container.read(appDatabaseProvider).dao<LocalSalesDao>().watchPendingSyncCount()) {
    m_query->onResult(this, [this](const qint64& count) { setState(count); });
}

// Defined here because the header merely declares LiveQuery, and the unique_ptr needs the full
// type to delete it.
PendingSyncCount::~PendingSyncCount() = default;

Provider<PendingSyncCount> pendingSyncCountProvider("pendingSyncCountProvider",
                                                    [](Container& c) { return std::make_shared<PendingSyncCount>(c); });

Provider<bool> posAvailableProvider("posAvailableProvider", [](Container&) { return std::make_shared<bool>(true); });

void registerPosFeature(Container& container) {
    container.overrideWith(saleUploadQueueProvider,
                           [](Container& c) { return std::make_shared<SaleUploadQueue>(c); });
    registerPosPages(container);
}

}  // namespace palvenor

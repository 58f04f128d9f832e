/*
 * Runs the signing and the reporting of queued documents as two independent runs, each shared by
 * the callers that ask while it lasts. The first call stores a Run in its member and starts a
 * detached driver; later calls wait on that same Run. A driver takes boletas before facturas, then
 * frees the member and settles the Run with success or the exception. The life token guards the
 * container after each wait, since a detached driver can outlast it.
 */
#include "features/sii/data/services/dte_outbox_service.h"

#include "core/async/signal_wait.h"
#include "core/async/tasks.h"
#include "database/app_database.h"
#include "database/daos/manual_invoices_dao.h"
#include "database/daos/sii_dte_local_dao.h"
#include "database/database_provider.h"
#include "features/sii/data/services/boleta_emission_service.h"
#include "features/sii/data/services/factura_emission_service.h"
#include "features/sync/completion.h"
#include "features/sync/sync_contract.h"

namespace palvenor {

QCoro::Task<void> DteOutboxService::signPending() {
    std::shared_ptr<Run> run = m_sign;
    if (!run) {
        run = std::make_shared<Run>();
        // Stored before the driver starts, because a QCoro task runs at once up to its first
        // suspension. A driver that finished within that stretch would find nothing to clear, and
        // the finished run stored afterwards would block new ones.
        m_sign = run;
        auto drive = driveSign(this, run);
        startDetached(std::move(drive));
    }
    // Waits on the local pointer, since the driver may already have reset m_sign.
    return awaitFinished(run, Owners{m_c.lifeToken()});
}

QCoro::Task<void> DteOutboxService::reportPending() {
    std::shared_ptr<Run> run = m_report;
    if (!run) {
        run = std::make_shared<Run>();
        m_report = run;
        auto drive = driveReport(this, run);
        startDetached(std::move(drive));
    }
    return awaitFinished(run, Owners{m_c.lifeToken()});
}

QCoro::Task<void> DteOutboxService::driveSign(DteOutboxService* self, std::shared_ptr<Run> run) {
    // A step resumes on the event loop: if the container went meanwhile, nothing of it is touched.
    const LifeToken alive = self->m_c.lifeToken();
    // Kept in a variable so that success and failure share the same closing steps. An exception
    // from the boletas also skips the facturas of this run.
    std::exception_ptr error;
    try {
        auto boletas = self->m_c.read(boletaEmissionServiceProvider).processPending();
        co_await boletas;
        alive.ensureAlive();
        auto facturas = self->m_c.read(facturaEmissionServiceProvider).processPending();
        co_await facturas;
    } catch (...) {
        error = std::current_exception();
    }
    if (releasedWithOwner(*run, alive)) co_return;
    // Cleared before the run settles, so a waiter that calls again starts a new run instead of
    // joining the finished one.
    if (self->m_sign == run) self->m_sign.reset();
    if (error) {
        run->fail(error);
    } else {
        run->complete(true);
    }
}

QCoro::Task<void> DteOutboxService::driveReport(DteOutboxService* self, std::shared_ptr<Run> run) {
    // A step resumes on the event loop: if the container went meanwhile, nothing of it is touched.
    const LifeToken alive = self->m_c.lifeToken();
    std::exception_ptr error;
    try {
        auto boletas = self->m_c.read(boletaEmissionServiceProvider).reportPending();
        co_await boletas;
        alive.ensureAlive();
        auto facturas = self->m_c.read(facturaEmissionServiceProvider).reportPending();
        co_await facturas;
    } catch (...) {
        error = std::current_exception();
    }
    if (releasedWithOwner(*run, alive)) co_return;
    if (self->m_report == run) self->m_report.reset();
    if (error) {
        run->fail(error);
    } else {
        run->complete(true);
    }
}

QCoro::Task<bool> DteOutboxService::hasUnreported() {
    AppDatabase& db = m_c.read(appDatabaseProvider);
    auto boletas = db.dao<SiiDteLocalDao>().unreported();
    const QList<SiiDteLocalData> issued = co_await boletas;
    for (const auto& row : issued) {
        // An issued boleta without a folio cannot be reported and does not count. The first one
        // with a folio settles the answer without reading the invoices.
        if (row.folio) co_return true;
    }
    auto facturas = db.dao<ManualInvoicesDao>().unreported();
    const QList<ManualInvoicesLocalData> invoices = co_await facturas;
    co_return !invoices.isEmpty();
}

Provider<DteOutboxService> dteOutboxServiceProvider("dteOutboxServiceProvider",
                                                    [](Container& c) { return std::make_shared<DteOutboxService>(c); });

}  // namespace palvenor

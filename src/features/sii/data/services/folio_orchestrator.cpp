/*
 * Obtains blocks of folio numbers from the server and stores them in the local database, which
 * signing on the terminal draws on. ensureFoliosFor and maybeRecharge both end in leaseBlock,
 * which shares one request among callers through m_leases; driveLease runs that request and hands
 * its outcome to those waiting. restoreFromBackend refreshes stored blocks without letting their
 * next number fall behind local use. In remote signing mode the public coroutines return at once.
 * The two free functions at the end turn failures into outcomes and messages for callers.
 */
#include "features/sii/data/services/folio_orchestrator.h"

#include "core/async/signal_wait.h"
#include "core/async/tasks.h"
#include "core/diagnostics/crash_point.h"
#include "database/app_database.h"
#include "database/daos/dte_folio_claims_dao.h"
#include "database/daos/parameters_dao.h"
#include "database/daos/sii_folio_dao.h"
#include "database/database_provider.h"
#include "features/sii/data/datasources/sii_grpc_datasource.h"
#include "features/sii/data/services/dte_terminal.h"
#include "features/sii/domain/dte_signing_mode.h"
#include "features/sync/completion.h"
#include "features/sync/sync_contract.h"
#include "sii.pb.h"

namespace palvenor {

// Only the exact value "development" reads as certificación; any other environment, even an empty
// one, reads as producción. Code 33 with "development" gives "DTE 33, ambiente certificación."
QString FolioOrchestrator::contextLabel(int dteCode, const QString& environment) {
    return QStringLiteral("DTE %1, ambiente %2.")
        .arg(dteCode)
        .arg(environment == QLatin1String("development") ? QStringLiteral("certificación")
                                                          : QStringLiteral("producción"));
}

// Tries the cheapest source first: blocks already stored, then a refresh of those blocks from the
// server, and only then a new lease. The count is taken again after the refresh, so a block that
// turns out to have folios left avoids leasing another.
QCoro::Task<FolioLeaseOutcome> FolioOrchestrator::ensureFoliosFor(int dteCode) {
    if (m_c.read(dteSigningModeProvider) == DteSigningMode::remote) co_return FolioLeaseOutcome::success();
    auto loading = loadedDteTerminal(m_c);
    const DteTerminal t = co_await loading;
    if (t.orgId.isEmpty() || t.deviceId.isEmpty()) {
        co_return FolioLeaseOutcome::failure(QStringLiteral("Sesión o dispositivo no disponibles."));
    }
    SiiFolioDao& folios = m_c.read(appDatabaseProvider).dao<SiiFolioDao>();
    auto count = folios.blocksWithFoliosCount(dteCode, t.environment);
    if (co_await count > 0) co_return FolioLeaseOutcome::success();

    auto restore = restoreFromBackend(t.deviceId, t.environment, dteCode);
    co_await restore;
    auto again = folios.blocksWithFoliosCount(dteCode, t.environment);
    if (co_await again > 0) co_return FolioLeaseOutcome::success();

    dtePrint(QStringLiteral("FolioOrchestrator: sin lease local para dte %1 (%2), arrendando…")
                 .arg(dteCode)
                 .arg(t.environment));
    // Leased as active because no stored block has folios left; maybeRecharge passes false, since
    // its block is a reserve behind the one in use.
    auto lease = leaseBlock(dteCode, true, t.environment);
    co_return co_await lease;
}

QCoro::Task<void> FolioOrchestrator::maybeRecharge(int dteCode) {
    if (m_c.read(dteSigningModeProvider) == DteSigningMode::remote) co_return;
    const DteTerminal t = currentDteTerminal(m_c);
    SiiFolioDao& folios = m_c.read(appDatabaseProvider).dao<SiiFolioDao>();
    auto reading = folios.activeLease(dteCode, t.environment);
    const auto block = co_await reading;
    if (!block) co_return;
    const qint64 used = block->nextNum - block->leaseStart;
    const qint64 size = block->leaseEnd - block->leaseStart + 1;
    // Integer arithmetic keeps the threshold exact. For a block 101 to 200 the size is 100: with
    // nextNum 190, 89 are used and 8900 < 9000 returns; with nextNum 191, 90 are used and the
    // reserve is considered.
    if (used * 100 < size * 90) co_return;
    auto counting = folios.blocksWithFoliosCount(dteCode, t.environment);
    // The block in use still counts while it has folios, so a count of two means a reserve is
    // already stored and another would pile up unused numbers.
    if (co_await counting >= 2) co_return;
    auto lease = leaseBlock(dteCode, false, t.environment);
    co_await lease;
}

QCoro::Task<void> FolioOrchestrator::restoreLeases() {
    if (m_c.read(dteSigningModeProvider) == DteSigningMode::remote) co_return;
    auto loading = loadedDteTerminal(m_c);
    const DteTerminal t = co_await loading;
    if (t.orgId.isEmpty() || t.deviceId.isEmpty()) co_return;
    auto restore = restoreFromBackend(t.deviceId, t.environment, std::nullopt);
    co_await restore;
}

// The key joins code and environment, so a request for another document type or environment runs
// separately. A caller that joins gets the outcome of the lease already under way, and the active
// flag of the first caller is the one that applies.
QCoro::Task<FolioLeaseOutcome> FolioOrchestrator::leaseBlock(int dteCode, bool active, QString environment) {
    const QString key = QStringLiteral("%1|%2").arg(dteCode).arg(environment);
    std::shared_ptr<Pending> pending = m_leases.value(key);
    if (!pending) {
        pending = std::make_shared<Pending>();
        // Must come before driveLease is called: a QCoro task starts running at once, and a lease
        // that fails without suspending removes its key right there. Inserted afterwards, the
        // finished entry would stay and later callers would keep receiving its old outcome.
        m_leases.insert(key, pending);
        auto drive = driveLease(this, pending, key, dteCode, active, environment);
        startDetached(std::move(drive));
    }
    auto joined = awaitFinished(pending, Owners{m_c.lifeToken()});
    co_await joined;
    co_return FolioLeaseOutcome(*pending->value);
}

// Static, with its arguments held by value, because it runs detached and can outlast both the
// caller and the orchestrator. The life token is taken before the first suspension, while self is
// still valid.
QCoro::Task<void> FolioOrchestrator::driveLease(FolioOrchestrator* self, std::shared_ptr<Pending> pending, QString key,
                                                int dteCode, bool active, QString environment) {
    const LifeToken alive = self->m_c.lifeToken();
    std::exception_ptr error;
    FolioLeaseOutcome outcome;
    try {
        auto lease = self->leaseNow(dteCode, active, environment);
        outcome = co_await lease;
    } catch (...) {
        error = std::current_exception();
    }
    // Has to precede any use of self, which may no longer exist after the await.
    if (releasedWithOwner(*pending, alive)) co_return;
    // The entry goes before the waiters are told, so one that asks again on waking starts a new
    // lease instead of joining the finished one.
    if (self->m_leases.value(key) == pending) self->m_leases.remove(key);
    if (error) {
        pending->fail(error);
    } else {
        pending->complete(outcome);
    }
}

QCoro::Task<FolioLeaseOutcome> FolioOrchestrator::leaseNow(int dteCode, bool active, QString environment) {
    const DteTerminal t = currentDteTerminal(m_c);
    if (t.orgId.isEmpty() || t.deviceId.isEmpty()) {
        co_return FolioLeaseOutcome::failure(QStringLiteral("Sesión o dispositivo no disponibles."));
    }
    AppDatabase& db = m_c.read(appDatabaseProvider);
    auto sizing = db.dao<ParametersDao>().getDefaultLeaseSize();
    const qint64 size = co_await sizing;
    ::sii::LeaseFoliosResponse reply;
    try {
        // The configured size is clamped before it is narrowed to int: 0 asks for 1 folio and
        // 250000 asks for 100000.
        auto call = m_c.read(siiGrpcDatasourceProvider)
                        .leaseFolios(t.deviceId, dteCode, environment, int(std::clamp<qint64>(size, 1, 100000)));
        reply = co_await call;
    } catch (const SiiException& e) {
        dtePrint(QStringLiteral("FolioOrchestrator: leaseFolios dte %1 (%2) falló: %3")
                     .arg(dteCode)
                     .arg(environment, e.message()));
        const bool offline = dynamic_cast<const SiiUnavailableException*>(&e) ||
                             dynamic_cast<const SiiTimeoutException*>(&e);
        // The server's message stays on the first line and the context on the second;
        // folioUnavailableText relies on this order to show the reason alone.
        co_return FolioLeaseOutcome::failure(e.message() + QLatin1Char('\n') + contextLabel(dteCode, environment),
                                             offline);
    }
    const QString leaseId = QString::fromStdString(reply.leaseid());
    // From here until saveLease finishes, the block is leased on the server but not stored on the
    // terminal.
    crashPoint("folio.block_leased");
    try {
        auto save = db.dao<SiiFolioDao>().saveLease(SiiFolioDao::Lease{
            .id = leaseId,
            .dteCode = reply.dtecode(),
            .leaseStart = reply.leasestart(),
            .leaseEnd = reply.leaseend(),
            .cafB64 = QString::fromStdString(reply.cafb64()),
            .environment = environment,
            .active = active,
        });
        co_await save;
    } catch (...) {
        rethrowIfOwnerGone();
        dtePrint(QStringLiteral("FolioOrchestrator: lease %1 (dte %2) arrendado en el backend pero saveLease local "
                                "falló: %3\n")
                     .arg(leaseId)
                     .arg(dteCode)
                     .arg(describeException(std::current_exception())));
        co_return FolioLeaseOutcome::failure(QStringLiteral("El folio se arrendó pero no se pudo guardar en el terminal."));
    }
    co_return FolioLeaseOutcome::success();
}

QCoro::Task<void> FolioOrchestrator::restoreFromBackend(QString deviceId, QString environment,
                                                        std::optional<int> dteCode) {
    QList<DeviceLeaseDto> leases;
    try {
        auto call = m_c.read(siiGrpcDatasourceProvider).listDeviceLeases(deviceId, environment);
        leases = co_await call;
    } catch (const SiiException&) {
        // Not reaching the server is no error here: stored blocks stay as they are, and
        // ensureFoliosFor goes on to try a lease.
        co_return;
    }
    AppDatabase& db = m_c.read(appDatabaseProvider);
    // Only blocks this installation holds already are refreshed: a block the server lists that is
    // not here may be in use by another installation with this terminal's data (a copy), and two
    // installations signing from one block number two documents alike. Without its own, this one
    // leases a block of its own.
    auto stored = db.dao<SiiFolioDao>().storedIds();
    const QSet<QString> held = co_await stored;
    for (const DeviceLeaseDto& lease : leases) {
        if (dteCode && lease.dteCode != *dteCode) continue;
        if (!held.contains(lease.leaseId)) continue;
        // Caught per block, so one that cannot be saved is logged and the rest are still
        // refreshed.
        try {
            // Never behind what this terminal already used: the server may not have heard of
            // the documents signed offline yet, and a wiped lease table forgets its own count.
            auto highest = db.dao<DteFolioClaimsDao>().highestLocalFolio(lease.dteCode, environment, lease.leaseStart,
                                                                         lease.leaseEnd);
            const std::optional<qint64> local = co_await highest;
            // With a block 101 to 200, a server value of 120 and a highest local folio of 134, the
            // next is 135. Without local folios it is the server's 120, and never less than
            // leaseStart.
            const qint64 next = std::max(lease.nextFolio, local ? *local + 1 : lease.leaseStart);
            auto save = db.dao<SiiFolioDao>().saveRestoredLease(SiiFolioDao::RestoredLease{
                .id = lease.leaseId,
                .dteCode = lease.dteCode,
                .leaseStart = lease.leaseStart,
                .leaseEnd = lease.leaseEnd,
                .nextNum = next,
                .cafB64 = lease.cafB64,
                .environment = environment,
            });
            co_await save;
        } catch (...) {
            rethrowIfOwnerGone();
            dtePrint(QStringLiteral("FolioOrchestrator: rehidratar lease %1 falló: %2\n")
                         .arg(lease.leaseId, describeException(std::current_exception())));
        }
    }
    auto normalize = db.dao<SiiFolioDao>().normalizeActiveFlags();
    co_await normalize;
}

QCoro::Task<FolioLeaseOutcome> ensureFoliosWaiting(Container& c, int dteCode) {
    std::optional<QString> failure;
    try {
        auto ensuring = c.read(folioOrchestratorProvider).ensureFoliosFor(dteCode);
        co_return co_await ensuring;
    } catch (const OwnerGoneError&) {
        // The owner's end must reach the caller as an exception; as an offline outcome it would
        // look like something to retry.
        throw;
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    dtePrint(QStringLiteral("FolioOrchestrator: no se pudo pedir folios para dte %1: %2").arg(dteCode).arg(*failure));
    // Only thrown exceptions are turned into an offline outcome; a failure that ensureFoliosFor
    // returns keeps its own offline flag.
    co_return FolioLeaseOutcome::failure(*failure, true);
}

QString folioUnavailableText(int dteCode, const FolioLeaseOutcome& lease) {
    // Drops the context line that leaseNow appends, as the message already names the document
    // code.
    const QString reason = lease.error.value_or(QString()).section(QLatin1Char('\n'), 0, 0).trimmed();
    if (lease.ok || lease.offline || reason.isEmpty()) {
        return QStringLiteral("Sin folios disponibles offline para DTE %1.").arg(dteCode);
    }
    return QStringLiteral("No se pudo arrendar folio para DTE %1: %2").arg(dteCode).arg(reason);
}

// Callers need to share one instance for their leases to be joined, since m_leases belongs to the
// orchestrator.
Provider<FolioOrchestrator> folioOrchestratorProvider(
    "folioOrchestratorProvider", [](Container& c) { return std::make_shared<FolioOrchestrator>(c); });

}  // namespace palvenor

/*
 * Sends the terminal's unsent shift openings, movements and closes to the shift service and writes
 * the result back to the local tables. syncPending() starts a detached drive() or joins the queued
 * pass; drive() runs runPass(), which collects the shifts with unsent rows and hands them one at a
 * time to pushShift(). m_current and m_queued are the state shared between callers, and drive()
 * moves one into the other before it reports its own result. Upload errors are sorted into
 * CashUploadFailure, whose kind decides between a rejection mark, a row left pending and an end to
 * the pass.
 */
#include "features/cash/data/cash_session_sync_service.h"

#include "core/async/signal_wait.h"
#include "core/async/tasks.h"
#include "core/diagnostics/app_logger.h"
#include "core/grpc/grpc_error.h"
#include "database/daos/cash_sessions_dao.h"
#include "database/database_provider.h"
#include "features/cash/data/shift_grpc_datasource.h"
#include "features/cash/domain/cash_clock.h"
#include "features/sync/completion.h"
#include "features/sync/sync_contract.h"

namespace palvenor {

namespace {

void cashSyncLog(const QString& line) {
    AppLogger::info(QStringLiteral("print"), QStringLiteral("[CashSync] ") + line);
}

// How one upload call ended, when it did not succeed.
struct CashUploadFailure {
    enum Kind { conflict, notFound, notSynced, other } kind = other;
    int status = -1;  // the gRPC status, -1 when the failure was not the server's
    QString text;

    // notSynced is left out because such a record can still succeed once its shift is on the
    // server, so it must not get a lasting mark.
    bool rejected() const { return kind == conflict || kind == notFound; }
};

// Rethrows the stored exception to sort it by type. Status 6 arrives as
// CashSessionConflictException and gives {conflict, 6, text}; status 14 arrives as a plain
// GrpcError and gives {other, 14, text}.
CashUploadFailure classifyCashUpload(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const OwnerGoneError&) {
        // A vanished owner is no upload result. It passes through the caller and ends the pass
        // instead of being logged as a failed record.
        throw;
    } catch (const CashSessionConflictException& e) {
        return {CashUploadFailure::conflict, e.status(), e.serverText()};
    } catch (const CashSessionNotFoundException& e) {
        return {CashUploadFailure::notFound, e.status(), e.serverText()};
    } catch (const CashSessionNotSyncedException& e) {
        return {CashUploadFailure::notSynced, e.status(), e.serverText()};
    } catch (const api::GrpcError& e) {
        return {CashUploadFailure::other, e.code(), e.message()};
    } catch (...) {
        return {CashUploadFailure::other, -1, describeException(std::current_exception())};
    }
}

// Status 14 with the text "x" gives "estado 14: x", and without text "estado 14"; a status of -1
// gives the text alone.
QString cashFailureText(const CashUploadFailure& f) {
    if (f.status < 0) return f.text;
    return f.text.isEmpty() ? QStringLiteral("estado %1").arg(f.status)
                            : QStringLiteral("estado %1: %2").arg(f.status).arg(f.text);
}

}  // namespace

// The outcome shared by the callers that wait for one run. The bool carries nothing: completion is
// always true, and a local error is reported through fail().
struct CashSessionSyncService::Pass : SharedResult<bool> {};

CashSessionSyncService::~CashSessionSyncService() = default;

// With a run in progress, callers B and C both get the same m_queued and so share one later run.
// Once that pass has become m_current, a further caller D creates a new m_queued.
QCoro::Task<void> CashSessionSyncService::syncPending() {
    std::shared_ptr<Pass> target;
    if (!m_current) {
        m_current = std::make_shared<Pass>();
        // Copied before drive() is called: a QCoro task starts running at the call, so drive() may
        // already have replaced m_current when it returns.
        target = m_current;
        auto task = drive(this, m_current);
        startDetached(std::move(task));
    } else {
        // Whatever this caller recorded may have been read before it was written: it waits for
        // the one run queued after the current one.
        if (!m_queued) m_queued = std::make_shared<Pass>();
        target = m_queued;
    }
    auto joined = awaitFinished(target, Owners{m_container.lifeToken()});
    co_await joined;
}

// Static with an explicit self, because the service can be destroyed during the await. The pass is
// held by value, so its result outlives the service.
QCoro::Task<void> CashSessionSyncService::drive(CashSessionSyncService* self, std::shared_ptr<Pass> pass) {
    // Taken before the first suspension, while self is certain to exist.
    const LifeToken alive = self->m_container.lifeToken();
    std::exception_ptr error;
    try {
        auto run = self->runPass();
        co_await run;
    } catch (...) {
        // Kept instead of rethrown, so that the queued pass still starts after a failed one.
        error = std::current_exception();
    }
    // The service is gone with its container: nobody may touch it.
    if (releasedWithOwner(*pass, alive)) co_return;
    // The state changes before this pass is settled, so a caller that continues afterwards finds
    // it up to date. With nothing queued, m_current becomes null: isRunning() is false and the
    // next syncPending() starts a new run.
    std::shared_ptr<Pass> next = std::exchange(self->m_queued, nullptr);
    self->m_current = next;
    if (next) {
        auto task = drive(self, next);
        startDetached(std::move(task));
    }
    // The error goes to this pass's own callers only; the pass just started reports its own
    // result.
    if (error) {
        pass->fail(error);
    } else {
        pass->complete(true);
    }
}

QCoro::Task<void> CashSessionSyncService::runPass() {
    Container& c = m_container;
    const LifeToken alive = c.lifeToken();
    // Held for the whole coroutine, since dao is used across the awaits below.
    std::shared_ptr<AppDatabase> database = c.readShared(appDatabaseProvider);
    CashSessionsDao& dao = database->dao<CashSessionsDao>();

    auto opensTask = dao.pendingOpen();
    const QList<LocalShift> opens = co_await opensTask;
    auto closesTask = dao.pendingClose();
    const QList<LocalShift> closes = co_await closesTask;
    auto movesTask = dao.pendingMovements();
    const QList<LocalCashMovement> moves = co_await movesTask;

    // One entry per shift, whatever is unsent. Opens [A], closes [B] and movements [A, A] give {A,
    // B}. Movements add their shift's id, so a shift whose opening was sent and which is still
    // open is visited too.
    QSet<QString> ids;
    for (const LocalShift& s : opens) ids.insert(s.id);
    for (const LocalShift& s : closes) ids.insert(s.id);
    for (const LocalCashMovement& m : moves) ids.insert(m.shiftLocalId);
    if (ids.isEmpty()) co_return;

    // Read once per pass. pushShift() gets a copy, so a mark written during this pass takes effect
    // from the next one.
    auto rejectionsTask = dao.rejections();
    const QList<CashOutboxRejection> marks = co_await rejectionsTask;
    Rejected rejected;
    for (const CashOutboxRejection& r : marks) {
        if (r.recordKind == QLatin1String(CashSessionsDao::kRejectedOpen)) rejected.openings.insert(r.recordId);
        if (r.recordKind == QLatin1String(CashSessionsDao::kRejectedClose)) rejected.closes.insert(r.recordId);
        if (r.recordKind == QLatin1String(CashSessionsDao::kRejectedMovement)) rejected.movements.insert(r.recordId);
    }

    // These rows are a snapshot: a close recorded after this read is not in it and waits for a
    // later pass.
    auto shiftsTask = dao.sessionsByIds(ids);
    const QList<LocalShift> shifts = co_await shiftsTask;
    for (const LocalShift& shift : shifts) {
        auto push = pushShift(shift, rejected);
        const ShiftOutcome outcome = co_await push;
        // The container may have gone during the await, and the next pushShift() would read its
        // providers from it.
        alive.ensureAlive();
        // The remaining shifts keep their unsent rows for a later pass. Stopping is not an error,
        // so the pass still completes and its callers see no failure.
        if (outcome == ShiftOutcome::stop) break;
    }
}

// Takes the row and the marks by value so that they stay in the coroutine frame across the awaits.
// An opening refused with 6 is marked and gives next; one that fails with 14 gives stop and leaves
// no mark.
QCoro::Task<CashSessionSyncService::ShiftOutcome> CashSessionSyncService::pushShift(LocalShift shift,
                                                                                   Rejected rejected) {
    Container& c = m_container;
    const LifeToken alive = c.lifeToken();
    std::shared_ptr<AppDatabase> database = c.readShared(appDatabaseProvider);
    CashSessionsDao& dao = database->dao<CashSessionsDao>();
    std::shared_ptr<ShiftGrpcDatasource> shifts = c.readShared(shiftGrpcDatasourceProvider);
    const CashClock clock = c.read(cashClockProvider);

    // Captures locals by reference, so the returned task has to be awaited before pushShift()
    // ends.
    auto reject = [&](const char* kind, const QString& recordId, const CashUploadFailure& f) {
        return dao.markRejected(CashOutboxRejection{.recordKind = QString::fromLatin1(kind),
                                                    .recordId = recordId,
                                                    .shiftLocalId = shift.id,
                                                    .statusCode = f.status,
                                                    .message = f.text,
                                                    .rejectedAt = clock()});
    };

    // 1. The opening. Until the server has it, the shift's movements and close wait.
    if (!shift.openSyncedAt) {
        // Returns from the whole method, so the movements and the close of a refused opening are
        // not tried either.
        if (rejected.openings.contains(shift.id)) co_return ShiftOutcome::next;
        std::optional<QString> serverId;
        std::exception_ptr error;
        try {
            auto call = shifts->openShift({.deviceId = shift.deviceId,
                                           .localId = shift.id,
                                           .notes = shift.openingNotes.value_or(QString()),
                                           .openedAt = shift.openedAt,
                                           .openingCashCents = shift.openingCashCents});
            serverId = co_await call;
        } catch (...) {
            // Stored because co_await is not allowed inside a handler, and writing the mark below
            // needs one.
            error = std::current_exception();
        }
        // If the container goes here, an opening the server took stays unmarked locally and is
        // sent again later with the same localId.
        alive.ensureAlive();
        if (error) {
            const CashUploadFailure f = classifyCashUpload(error);
            // Only the log text differs here: conflict and notFound both go on to the rejection
            // mark below.
            if (f.kind == CashUploadFailure::conflict) {
                cashSyncLog(QStringLiteral("apertura ") + shift.id +
                            QStringLiteral(": el servidor ya tiene una caja abierta para este terminal que no es "
                                           "esta. Queda solo local."));
            } else if (f.rejected()) {
                cashSyncLog(QStringLiteral("apertura ") + shift.id + QStringLiteral(" rechazada por el servidor (") +
                            cashFailureText(f) + QStringLiteral("). Queda sin enviar."));
            } else {
                cashSyncLog(QStringLiteral("apertura ") + shift.id + QStringLiteral(" falló, queda pendiente: ") +
                            cashFailureText(f));
                // Status 9 on an opening ends here as well, since rejected() is false for it.
                co_return ShiftOutcome::stop;
            }
            auto mark = reject(CashSessionsDao::kRejectedOpen, shift.id, f);
            co_await mark;
            co_return ShiftOutcome::next;
        }
        // serverId is set whenever there is no error, though it may be "". The movements and the
        // close then follow in this same pass.
        auto mark = dao.markOpenSynced(shift.id, *serverId, clock());
        co_await mark;
    }

    // 2. The unsent movements, oldest first; one that fails does not hold the others back.
    auto movesTask = dao.pendingMovementsFor(shift.id);
    // Queried again instead of reusing runPass()'s list, which served only to find the shifts;
    // movements written since then are included.
    const QList<LocalCashMovement> moves = co_await movesTask;
    for (const LocalCashMovement& m : moves) {
        if (rejected.movements.contains(m.id)) continue;
        std::exception_ptr error;
        try {
            auto call = shifts->registerMovement({.amountCents = m.amountCents,
                                                  .createdAt = m.createdAt,
                                                  .kind = m.kind,
                                                  .localId = m.id,
                                                  .notes = m.notes.value_or(QString()),
                                                  .reason = m.reason,
                                                  .shiftLocalId = m.shiftLocalId});
            co_await call;
        } catch (...) {
            error = std::current_exception();
        }
        alive.ensureAlive();
        if (!error) {
            // Marked right after its own upload, so an interruption later in the loop does not
            // cause this movement to be sent again.
            auto mark = dao.markMovementSynced(m.id, clock());
            co_await mark;
            continue;
        }
        const CashUploadFailure f = classifyCashUpload(error);
        if (f.kind == CashUploadFailure::notSynced) {
            cashSyncLog(QStringLiteral("movimiento ") + m.id +
                        QStringLiteral(": la sesión no está en el servidor. Queda pendiente."));
        } else if (f.rejected()) {
            cashSyncLog(QStringLiteral("movimiento ") + m.id + QStringLiteral(" rechazado por el servidor (") +
                        cashFailureText(f) + QStringLiteral("). Queda sin enviar."));
            auto mark = reject(CashSessionsDao::kRejectedMovement, m.id, f);
            co_await mark;
        } else {
            // Neither marks nor returns. If the second of three movements times out, the first and
            // third are still sent, the second stays pending and the close is still tried.
            cashSyncLog(QStringLiteral("movimiento ") + m.id + QStringLiteral(" falló, queda pendiente: ") +
                        cashFailureText(f));
        }
    }

    // 3. The close.
    if (shift.closedAt && !shift.closeSyncedAt && !rejected.closes.contains(shift.id)) {
        std::exception_ptr error;
        try {
            // The upload has no empty state for amounts, so a missing count, expected cash or
            // difference goes out as 0 cents.
            auto call = shifts->closeShift({.closedAt = *shift.closedAt,
                                            .countedCashCents = shift.countedCashCents.value_or(0),
                                            .differenceCents = shift.differenceCents.value_or(0),
                                            .expectedCashCents = shift.expectedCashCents.value_or(0),
                                            .localId = shift.id,
                                            .notes = shift.closingNotes.value_or(QString())});
            co_await call;
        } catch (...) {
            error = std::current_exception();
        }
        alive.ensureAlive();
        if (!error) {
            auto mark = dao.markCloseSynced(shift.id, clock());
            co_await mark;
            co_return ShiftOutcome::next;
        }
        const CashUploadFailure f = classifyCashUpload(error);
        if (f.kind == CashUploadFailure::notSynced) {
            cashSyncLog(QStringLiteral("cierre ") + shift.id +
                        QStringLiteral(": la sesión no está en el servidor. Queda pendiente."));
        } else if (f.rejected()) {
            cashSyncLog(QStringLiteral("cierre ") + shift.id +
                        (f.kind == CashUploadFailure::notFound
                             ? QStringLiteral(": el servidor no conoce la sesión. Queda sin enviar.")
                             : QStringLiteral(" rechazado por el servidor (") + cashFailureText(f) +
                                   QStringLiteral("). Queda sin enviar.")));
            auto mark = reject(CashSessionsDao::kRejectedClose, shift.id, f);
            co_await mark;
        } else {
            cashSyncLog(QStringLiteral("cierre ") + shift.id + QStringLiteral(" falló, queda pendiente: ") +
                        cashFailureText(f));
            // Leaves the close unmarked, so a later pass sends it again, and ends this one.
            co_return ShiftOutcome::stop;
        }
    }
    // Also reached when the close was not due, was refused or got status 9; none of these holds
    // back the next shift.
    co_return ShiftOutcome::next;
}

// Reads the marks straight from the table without touching the pass state, so it can be called
// during a run.
QCoro::Task<QList<CashOutboxRejection>> CashSessionSyncService::rejectedRecords() {
    std::shared_ptr<AppDatabase> database = m_container.readShared(appDatabaseProvider);
    auto task = database->dao<CashSessionsDao>().rejections();
    co_return co_await task;
}

// The marks must be gone before syncPending() is called. A pass already running has its own copy
// of them, but the one queued behind it reads the table after the clearing.
QCoro::Task<void> CashSessionSyncService::retryRejected() {
    std::shared_ptr<AppDatabase> database = m_container.readShared(appDatabaseProvider);
    auto clearing = database->dao<CashSessionsDao>().clearRejections();
    const qint64 cleared = co_await clearing;
    if (cleared > 0) cashSyncLog(QStringLiteral("%1 registros rechazados vuelven a intentarse").arg(cleared));
    auto run = syncPending();
    co_await run;
}

Provider<CashSessionSyncService> cashSessionSyncServiceProvider(
    "cashSessionSyncServiceProvider", [](Container& c) { return std::make_shared<CashSessionSyncService>(c); });

// Gives local time, which is what the upload marks receive; times sent to the server are converted
// by shiftWireTime().
Provider<CashClock> cashClockProvider("cashClockProvider",
                                      [](Container&) { return std::make_shared<CashClock>([] { return QDateTime::currentDateTime(); }); });

}  // namespace palvenor

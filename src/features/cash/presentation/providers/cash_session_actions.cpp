/*
 * Carries out the writes on a cash shift: opening it, recording a movement and closing it with a
 * count. Each action checks its input, waits for the stored session, writes through
 * CashSessionsDao and raises CashSessionException when the write is refused. An upload starts only
 * after the local write has succeeded, and the action does not wait for it. Opening and closing
 * then read the row back and return it. The outcome of the write, not the earlier checks, settles
 * a race between two callers.
 */
#include "features/cash/presentation/providers/cash_session_actions.h"

#include "core/async/signal_wait.h"
#include "core/async/tasks.h"
#include "database/daos/cash_sessions_dao.h"
#include "database/database_provider.h"
#include "features/auth/domain/session_notifier.h"
#include "features/cash/data/cash_session_sync_service.h"
#include "features/cash/domain/cash_clock.h"
#include "features/device/domain/device_info_provider.h"

#include <QPointer>
#include <QUuid>

namespace palvenor {

namespace {

// The signed-in user once the stored session has been read; null when nobody is signed in.
QCoro::Task<AuthSessionPtr> cashActionsSession(Container* container) {
    // A change signal does not prove that loading is over, so the state is tested again after each
    // one.
    SessionNotifier& sessions = container->read(sessionProvider);
    while (sessions.state().isLoading()) co_await awaitSignal(&sessions, &StateHolderBase::changed);
    co_return sessions.session();
}

// A note as stored: trimmed, none when nothing is left.
std::optional<QString> cashActionsNote(const QString& text) {
    // For example, " caja 2 " is stored as "caja 2", while a text of spaces only becomes no note
    // at all.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

// The id is made locally, so a row has its key before any upload and can be read back by it at
// once.
QString cashActionsNewId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

}  // namespace

// Runs the upload on its own, so a slow one does not hold up the action that started it, and its
// outcome is not reported to that action's caller.
void CashSessionActions::startUpload() {
    startDetached(m_container.read(cashSessionSyncServiceProvider).syncPending());
}

// Refuses a terminal without a device record first, then a negative float, and touches the shift
// table only after both checks pass.
QCoro::Task<CashSessionEntity> CashSessionActions::open(QString openingNotes, qint64 openingCashCents) {
    Container& c = m_container;
    auto deviceTask = c.read(deviceInfoProvider).loaded();
    const std::optional<DeviceInfoEntity> device = co_await deviceTask;
    if (!device) throw CashSessionException(kNoDevice);
    // Zero is a valid float: a shift may start with an empty drawer.
    if (openingCashCents < 0) throw CashSessionException(kNegativeFloat);
    auto sessionTask = cashActionsSession(&c);
    const AuthSessionPtr session = co_await sessionTask;

    const QString id = cashActionsNewId();
    // The row takes its store and terminal from the device record. Without a signed-in user the
    // cashier fields are empty strings here, whereas movements and closes leave them unset. The
    // clock is read after the waits above, so openedAt is close to the actual insert.
    LocalShiftsCompanion row{.id = id,
                             .storeId = device->storeId,
                             .deviceId = device->id,
                             .cashierId = session ? session->userId() : QString(),
                             .cashierName = session ? session->userName() : QString(),
                             .openingCashCents = openingCashCents,
                             .openingNotes = db::Value<QString>(cashActionsNote(openingNotes)),
                             .openedAt = c.read(cashClockProvider)()};
    // This share stays in the coroutine's frame and keeps the database, and with it the DAO
    // reference, alive across the waits below.
    std::shared_ptr<AppDatabase> database = c.readShared(appDatabaseProvider);
    CashSessionsDao& dao = database->dao<CashSessionsDao>();
    // The check and the insert run as one unit, so two quick openings cannot both succeed.
    auto insert = dao.openUnlessOneIsOpen(row);
    const std::optional<QString> alreadyOpen = co_await insert;
    if (alreadyOpen) throw CashSessionException(kAlreadyOpen);
    startUpload();
    // The result is built from the stored row rather than from the values passed in, so the caller
    // sees what the database holds.
    auto readBack = dao.getById(id);
    const std::optional<LocalShift> stored = co_await readBack;
    if (!stored) throw CashSessionException(kNoSession);
    co_return cashSessionFromRow(*stored);
}

QCoro::Task<void> CashSessionActions::registerMovement(qint64 amountCents, QString notes, CashMovementReason reason,
                                                       QString shiftId) {
    // Amounts are positive in both directions, with one cent as the minimum; the kind carries the
    // sign. Taking out 500 cents is stored as amountCents 500 with kMovementOut.
    if (amountCents < 1) throw CashSessionException(kMovementAmount);
    Container& c = m_container;
    auto sessionTask = cashActionsSession(&c);
    const AuthSessionPtr session = co_await sessionTask;
    // The kind is derived from the reason, so the two cannot contradict each other in a stored
    // row.
    LocalCashMovementsCompanion row{
        .id = cashActionsNewId(),
        .shiftLocalId = shiftId,
        .kind = QString::fromLatin1(cashReasonIsIn(reason) ? CashSessionsDao::kMovementIn : CashSessionsDao::kMovementOut),
        .amountCents = amountCents,
        .reason = cashReasonCode(reason),
        .notes = db::Value<QString>(cashActionsNote(notes)),
        .cashierId = session ? db::Value<QString>(session->userId()) : db::Value<QString>(std::nullopt),
        .cashierName = session ? db::Value<QString>(session->userName()) : db::Value<QString>(std::nullopt),
        .createdAt = c.read(cashClockProvider)()};
    std::shared_ptr<AppDatabase> database = c.readShared(appDatabaseProvider);
    // A movement after the count would change a closed shift's cash behind its figures.
    auto insert = database->dao<CashSessionsDao>().registerMovementOnOpenShift(row);
    // The write itself reports whether the shift was missing or closed, so no separate check is
    // needed beforehand. Neither refusal reaches the upload.
    const CashSessionsDao::MovementWrite written = co_await insert;
    if (written == CashSessionsDao::MovementWrite::noShift) throw CashSessionException(kNoSession);
    if (written == CashSessionsDao::MovementWrite::shiftClosed) throw CashSessionException(kAlreadyClosed);
    startUpload();
}

// Works out the expected cash from the opening float and the shift's totals, then stores it
// together with the counted cash.
QCoro::Task<CashCloseResult> CashSessionActions::close(qint64 countedCashCents, QString closingNotes,
                                                      QString shiftId) {
    Container& c = m_container;
    std::shared_ptr<AppDatabase> database = c.readShared(appDatabaseProvider);
    CashSessionsDao& dao = database->dao<CashSessionsDao>();
    auto totalsTask = dao.totalsFor(shiftId);
    const CashSessionTotals totals = co_await totalsTask;
    auto rowTask = dao.getById(shiftId);
    const std::optional<LocalShift> row = co_await rowTask;
    if (!row) throw CashSessionException(kNoSession);
    // Catches a shift that is already closed at this point; one closed during the waits below is
    // caught by the changed-row count.
    if (row->closedAt) throw CashSessionException(kAlreadyClosed);
    if (countedCashCents < 0) throw CashSessionException(kNegativeCount);

    const CashArqueo arqueo = cashArqueoFrom(row->openingCashCents, totals);
    // The expected figure is saved beside the count, so the closed row keeps the amount the drawer
    // was compared with.
    const qint64 expected = arqueo.expectedCashCents();
    auto sessionTask = cashActionsSession(&c);
    const AuthSessionPtr session = co_await sessionTask;
    auto write = dao.closeSession(shiftId, c.read(cashClockProvider)(),
                                  session ? std::optional(session->userId()) : std::nullopt,
                                  session ? std::optional(session->userName()) : std::nullopt,
                                  cashActionsNote(closingNotes), countedCashCents, expected);
    const qint64 changed = co_await write;
    // Closed meanwhile by another caller: its count stands.
    if (changed == 0) throw CashSessionException(kAlreadyClosed);
    startUpload();
    // The row read earlier dates from before the close, so it is fetched again to include the
    // closing fields.
    auto readBack = dao.getById(shiftId);
    const std::optional<LocalShift> closed = co_await readBack;
    if (!closed) throw CashSessionException(kNoSession);
    // Returns the arqueo calculated before the write, so its expected cash matches the figure just
    // stored.
    co_return CashCloseResult{.arqueo = arqueo, .session = cashSessionFromRow(*closed)};
}

// Asks the database directly for the given terminal instead of using the live notifier, so it does
// not depend on that notifier having loaded.
QCoro::Task<std::optional<QString>> CashSessionActions::currentSessionId(QString deviceId) {
    std::shared_ptr<AppDatabase> database = m_container.readShared(appDatabaseProvider);
    auto task = database->dao<CashSessionsDao>().currentSession(deviceId);
    const std::optional<LocalShift> row = co_await task;
    if (!row) co_return std::nullopt;
    co_return std::optional<QString>(row->id);
}

// The actions receive the container and look up the database, session and clock during each call.
Provider<CashSessionActions> cashSessionActionsProvider(
    "cashSessionActionsProvider", [](Container& c) { return std::make_shared<CashSessionActions>(c); });

}  // namespace palvenor

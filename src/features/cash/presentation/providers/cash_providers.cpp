/*
 * Turns database reads about cash shifts, movements and settings into shared state that the
 * interface can follow. The device record picks the terminal, the terminal picks the live query
 * behind the current shift, and that shift together with the parameters decides whether charging
 * is blocked. The live notifiers start out loading, publish data on each query result and show a
 * query failure only while they hold no value. The arqueo and the closed shifts come from
 * coroutines instead, wrapped in LoadedValue. The registration at the end connects the shift
 * upload and the pages to the container.
 */
#include "features/cash/presentation/providers/cash_providers.h"

#include "core/async/signal_wait.h"
#include "database/daos/cash_sessions_dao.h"
#include "database/daos/parameters_dao.h"
#include "database/database_provider.h"
#include "features/cash/data/cash_session_sync_service.h"
#include "features/cash/presentation/pages/cash_pages.h"
#include "features/device/domain/device_info_provider.h"
#include "features/sync/sync_services.h"

#include <QPointer>

namespace palvenor {

// ---- current shift -----------------------------------------------------------------------------

CurrentCashSessionNotifier::CurrentCashSessionNotifier(std::shared_ptr<DeviceInfoNotifier> device,
                                                       std::shared_ptr<AppDatabase> database)
    : StateHolder(AsyncValue<std::optional<CashSessionEntity>>::loading()),
      m_device(std::move(device)),
      m_database(std::move(database)) {
    // The signal reports later changes only, so the direct call below picks up a device record
    // that is already loaded.
    connect(m_device.get(), &StateHolderBase::changed, this, &CurrentCashSessionNotifier::onDevice);
    onDevice();
}

CurrentCashSessionNotifier::~CurrentCashSessionNotifier() = default;

// Reduces the device state to a terminal id and restarts the query only when that id differs from
// the one followed so far.
void CurrentCashSessionNotifier::onDevice() {
    const DeviceInfoState& device = m_device->state();
    // Until the record is read the shift is unknown (a reload keeps following the terminal known
    // so far); a record that failed to load stands for none.
    if (device.isLoading()) return;
    // Two levels are unwrapped here: the pointer tells whether the state holds a value, the
    // optional inside it whether a device record exists. The id stays empty when either is
    // missing.
    std::optional<QString> id;
    if (const auto* record = device.valueOrNull(); record && *record) id = (*record)->id;
    // The flag matters on the first pass: with no record, id and m_deviceId are both empty and
    // compare equal, so without it the state would stay at loading instead of becoming "none".
    if (m_deviceKnown && id == m_deviceId) return;
    m_deviceKnown = true;
    m_deviceId = id;
    // The old query goes before anything new is published, so a late result for the previous
    // terminal cannot replace the new state.
    m_query.reset();
    if (!id) {
        setState(AsyncValue<std::optional<CashSessionEntity>>::data(std::nullopt));
        return;
    }
    // Another terminal's shift must not stay visible while the new query runs. On the first pass
    // the state is loading already, and the extra notification is skipped.
    if (!state().isLoading()) setState(AsyncValue<std::optional<CashSessionEntity>>::loading());
    m_query = m_database->dao<CashSessionsDao>().watchCurrentShift(*id);
    auto* query = m_query.get();
    // A missing row is published as data holding an empty optional, which means "known to have no
    // open shift" and differs from loading. The refusal flag sits beside the shift in the query's
    // row, so it is copied separately after the conversion.
    query->onResult(this, [this](const std::optional<CashSessionsDao::CurrentShift>& row) {
        std::optional<CashSessionEntity> value;
        if (row) {
            value = cashSessionFromRow(row->shift);
            value->openingRefused = row->openingRefused;
        }
        setState(AsyncValue<std::optional<CashSessionEntity>>::data(std::move(value)));
    });
    connect(query, &db::LiveQueryBase::failed, this, [this](const QString& message) {
        // A failed re-run keeps the shift already shown.
        if (!state().hasValue()) setState(AsyncValue<std::optional<CashSessionEntity>>::error(message));
    });
}

// Gives the same empty answer for "not known yet" and "no open shift". Code that must tell them
// apart has to look at state(), as the charge gate does.
std::optional<CashSessionEntity> CurrentCashSessionNotifier::current() const {
    if (const auto* value = state().valueOrNull()) return *value;
    return std::nullopt;
}

// Sleeps until the next change and checks the state again after each wake-up. The notifier can be
// destroyed while this coroutine is suspended, so the guard is tested before state() is touched.
QCoro::Task<std::optional<CashSessionEntity>> CurrentCashSessionNotifier::loaded() {
    QPointer<StateHolderBase> guard(this);
    while (guard && state().isLoading()) co_await awaitSignal(guard.data(), &StateHolderBase::changed);
    if (!guard) throw std::runtime_error("caja actual descartada antes de cargar");
    if (state().hasError()) throw std::runtime_error(state().errorMessage().toStdString());
    co_return std::optional<CashSessionEntity>(state().value());
}

Provider<CurrentCashSessionNotifier> currentCashSessionProvider("currentCashSessionProvider", [](Container& c) {
    return std::make_shared<CurrentCashSessionNotifier>(c.readShared(deviceInfoProvider),
                                                        c.readShared(appDatabaseProvider));
});

// ---- parameters --------------------------------------------------------------------------------

CashParametersNotifier::CashParametersNotifier(std::shared_ptr<AppDatabase> database)
    : StateHolder(AsyncValue<CashParameters>::loading()), m_database(std::move(database)) {
    // The query belongs to this notifier, and its callbacks capture this, so both are meant to end
    // together.
    m_query = m_database->dao<ParametersDao>().watch();
    m_query->onResult(this, [this](const std::optional<Parameter>& row) {
        // Starts from the defaults and overwrites them only when a row exists, so a missing row
        // still ends the loading state.
        CashParameters value;
        if (row) value = {.blindCashCount = row->blindCashCount, .requireOpenShift = row->requireOpenShift};
        setState(AsyncValue<CashParameters>::data(value));
    });
    // After one good read a failed re-run leaves the last known settings in force, so a shift
    // requirement does not lapse because of a read error.
    connect(m_query.get(), &db::LiveQueryBase::failed, this, [this](const QString& message) {
        if (!state().hasValue()) setState(AsyncValue<CashParameters>::error(message));
    });
}

CashParametersNotifier::~CashParametersNotifier() = default;

// Returns a copy that does not reveal whether it came from the row or from the defaults.
CashParameters CashParametersNotifier::current() const {
    if (const auto* value = state().valueOrNull()) return *value;
    return {};
}

Provider<CashParametersNotifier> cashParametersProvider("cashParametersProvider", [](Container& c) {
    return std::make_shared<CashParametersNotifier>(c.readShared(appDatabaseProvider));
});

// ---- charge gate -------------------------------------------------------------------------------

CashBlocksChargeNotifier::CashBlocksChargeNotifier(std::shared_ptr<CashParametersNotifier> parameters,
                                                   std::shared_ptr<CurrentCashSessionNotifier> current)
    : StateHolder(false), m_parameters(std::move(parameters)), m_current(std::move(current)) {
    connect(m_parameters.get(), &StateHolderBase::changed, this, &CashBlocksChargeNotifier::recompute);
    connect(m_current.get(), &StateHolderBase::changed, this, &CashBlocksChargeNotifier::recompute);
    // Both inputs may already be loaded when this object is created, in which case no signal would
    // prompt the first calculation.
    recompute();
}

// Blocks only on two known facts. With requireOpenShift true and a loaded but empty shift the
// result is true; once a shift opens, has_value() turns it false. While either input has no value,
// the result is false and charging stays possible.
void CashBlocksChargeNotifier::recompute() {
    bool blocked = false;
    const CashParameters* parameters = m_parameters->state().valueOrNull();
    const auto* current = m_current->state().valueOrNull();
    if (parameters && parameters->requireOpenShift && current) blocked = !current->has_value();
    // Listeners are notified only when the answer flips, not on each update of the shift or the
    // parameters.
    if (blocked != state()) setState(blocked);
}

Provider<CashBlocksChargeNotifier> cashBlocksChargeProvider("cashBlocksChargeProvider", [](Container& c) {
    return std::make_shared<CashBlocksChargeNotifier>(c.readShared(cashParametersProvider),
                                                      c.readShared(currentCashSessionProvider));
});

// ---- arqueo, history, movements ----------------------------------------------------------------

namespace {

// The arguments are taken by value because the coroutine outlives the call that starts it; its own
// share of the database also keeps the DAO reference valid across the waits.
QCoro::Task<CashArqueo> loadCashArqueo(std::shared_ptr<AppDatabase> database, QString shiftId) {
    CashSessionsDao& dao = database->dao<CashSessionsDao>();
    auto rowTask = dao.getById(shiftId);
    const std::optional<LocalShift> row = co_await rowTask;
    if (!row) co_return CashArqueo{};
    auto totalsTask = dao.totalsFor(shiftId);
    const CashSessionTotals totals = co_await totalsTask;
    // Uses the same calculation as the close action, so the count shown beforehand and the one
    // stored follow the same rule.
    co_return cashArqueoFrom(row->openingCashCents, totals);
}

// Waits for the device record first, since the terminal's id selects the rows. A failed device
// read is raised from here, while a missing record gives an empty list.
QCoro::Task<QList<CashSessionEntity>> loadClosedCashSessions(std::shared_ptr<DeviceInfoNotifier> device,
                                                            std::shared_ptr<AppDatabase> database) {
    auto deviceTask = device->loaded();
    const std::optional<DeviceInfoEntity> record = co_await deviceTask;
    if (!record) co_return QList<CashSessionEntity>();
    auto rowsTask = database->dao<CashSessionsDao>().recentClosed(record->id);
    const QList<LocalShift> rows = co_await rowsTask;
    QList<CashSessionEntity> out;
    out.reserve(rows.size());
    for (const LocalShift& row : rows) out.append(cashSessionFromRow(row));
    co_return out;
}

}  // namespace

ProviderFamily<LoadedValue<CashArqueo>, QString> cashArqueoProvider(
    "cashArqueoProvider", [](Container& c, const QString& shiftId) {
        std::shared_ptr<AppDatabase> database = c.readShared(appDatabaseProvider);
        // The loader captures the database and the shift id by value, so it does not depend on the
        // factory's arguments after this returns.
        return std::make_shared<LoadedValue<CashArqueo>>([database, shiftId] { return loadCashArqueo(database, shiftId); });
    });

// The family needs a key, but the factory ignores it: the terminal comes from the device record.
ProviderFamily<LoadedValue<QList<CashSessionEntity>>, int> closedCashSessionsProvider(
    "closedCashSessionsProvider", [](Container& c, const int&) {
        std::shared_ptr<DeviceInfoNotifier> device = c.readShared(deviceInfoProvider);
        std::shared_ptr<AppDatabase> database = c.readShared(appDatabaseProvider);
        return std::make_shared<LoadedValue<QList<CashSessionEntity>>>(
            [device, database] { return loadClosedCashSessions(device, database); });
    });

// The fixed key 0 makes callers share one entry. They must hold the returned pointer for as long
// as they use the list.
std::shared_ptr<LoadedValue<QList<CashSessionEntity>>> readClosedCashSessions(Container& container) {
    return container.read(closedCashSessionsProvider, 0);
}

CashMovementsNotifier::CashMovementsNotifier(std::shared_ptr<AppDatabase> database, const QString& shiftId)
    : StateHolder(AsyncValue<QList<CashMovementEntity>>::loading()), m_database(std::move(database)) {
    m_query = m_database->dao<CashSessionsDao>().watchMovementsFor(shiftId);
    // Each result replaces the whole list and keeps the row order delivered by the query.
    m_query->onResult(this, [this](const QList<LocalCashMovement>& rows) {
        QList<CashMovementEntity> out;
        out.reserve(rows.size());
        for (const LocalCashMovement& row : rows) out.append(cashMovementFromRow(row));
        setState(AsyncValue<QList<CashMovementEntity>>::data(std::move(out)));
    });
    connect(m_query.get(), &db::LiveQueryBase::failed, this, [this](const QString& message) {
        if (!state().hasValue()) setState(AsyncValue<QList<CashMovementEntity>>::error(message));
    });
}

CashMovementsNotifier::~CashMovementsNotifier() = default;

ProviderFamily<CashMovementsNotifier, QString> cashMovementsProvider(
    "cashMovementsProvider", [](Container& c, const QString& shiftId) {
        return std::make_shared<CashMovementsNotifier>(c.readShared(appDatabaseProvider), shiftId);
    });

// ---- wiring ------------------------------------------------------------------------------------

namespace {

// The outbox run's shift step: one upload run, awaited.
class CashShiftOutboxQueue : public OutboxQueue {
public:
    // Only a reference is kept, so the container must outlive this queue.
    explicit CashShiftOutboxQueue(Container& container) : m_container(container) {}
    // Hands back the upload's own task, so whoever awaits push() waits for the run to finish,
    // unlike the detached upload the cash actions start.
    QCoro::Task<void> push() override { return m_container.read(cashSessionSyncServiceProvider).syncPending(); }

private:
    Container& m_container;
};

}  // namespace

// Replaces the outbox's shift step with the queue above and then registers the pages, so one call
// wires up the cash feature.
void registerCashFeature(Container& container) {
    container.overrideWith(shiftOutboxQueueProvider,
                           [](Container& c) { return std::make_shared<CashShiftOutboxQueue>(c); });
    registerCashPages(container);
}

}  // namespace palvenor

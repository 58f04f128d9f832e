/*
 * Moves the terminal to another shop and supplies the checks and shop lists that go with it.
 * storeSwitchBlocker looks in the local tables for work still tied to the current shop.
 * StoreSwitchBlockerState publishes that result for display, while switchTo runs the check again
 * itself and does not rely on what was last shown. switchTo then goes from the server to the
 * device record, the leftover sale and the price list, awaiting each step before the next. The
 * shops on offer come from a cache per organisation, narrowed to those the session permits.
 */
#include "features/device/domain/store_switcher.h"

#include "core/async/signal_wait.h"
#include "core/services/preferences.h"
#include "core/services/sync_runner.h"
#include "database/daos/cash_sessions_dao.h"
#include "database/daos/local_sales_dao.h"
#include "database/database_provider.h"
#include "database/query.h"
#include "database/tables/price_list_items_table.h"
#include "features/auth/domain/session_notifier.h"
#include "features/device/data/device_grpc_datasource.h"
#include "features/device/domain/device_exceptions.h"
#include "features/device/domain/device_info_provider.h"

namespace palvenor {

QCoro::Task<std::optional<QString>> storeSwitchBlocker(std::shared_ptr<AppDatabase> database, QString deviceId) {
    CashSessionsDao& cash = database->dao<CashSessionsDao>();
    auto openShift = cash.currentSession(deviceId);
    if ((co_await openShift).has_value()) {
        co_return QStringLiteral("La caja está abierta. Ciérrala antes de cambiar de sucursal.");
    }
    // A cart holds the old shop's prices and is stored under its id: it ends here first.
    auto openSale = database->dao<LocalSalesDao>().findActiveSale(deviceId);
    // An active sale without items does not block; switchTo voids such a row after the move.
    if (const std::optional<LocalSaleWithItems> sale = co_await openSale; sale && !sale->items.isEmpty()) {
        co_return QStringLiteral("Hay una venta en curso en esta caja. Cóbrala o anúlala antes de cambiar de sucursal.");
    }
    auto pendingSales = database->dao<LocalSalesDao>().pendingSyncCount();
    const qint64 waiting = co_await pendingSales;
    // One sale has its own singular text; with 3 waiting, the next branch gives "Hay 3 ventas".
    if (waiting == 1) {
        co_return QStringLiteral("Hay 1 venta sin enviar al servidor. Espera a que se sincronice.");
    }
    if (waiting > 1) {
        co_return QStringLiteral("Hay %1 ventas sin enviar al servidor. Espera a que se sincronicen.").arg(waiting);
    }
    // Shared by the three checks below; each query starts only when the one before it found
    // nothing.
    const QString cashText = QStringLiteral("Hay movimientos de caja sin enviar al servidor. Espera a que se sincronicen.");
    auto openings = cash.pendingOpen();
    if (!(co_await openings).isEmpty()) co_return cashText;
    auto closings = cash.pendingClose();
    if (!(co_await closings).isEmpty()) co_return cashText;
    auto movements = cash.pendingMovements();
    if (!(co_await movements).isEmpty()) co_return cashText;
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> currentStoreSwitchBlocker(Container& container) {
    auto device = container.readShared(deviceInfoProvider);
    auto database = container.readShared(appDatabaseProvider);
    auto loading = device->loaded();
    const std::optional<DeviceInfoEntity> record = co_await loading;
    // Without a record there is no terminal id to check, so nothing blocks.
    if (!record) co_return std::nullopt;
    auto check = storeSwitchBlocker(database, record->id);
    std::optional<QString> reason = co_await check;
    co_return reason;
}

StoreSwitchBlockerState::StoreSwitchBlockerState(Container& container, QObject* parent)
    : StateHolder<AsyncValue<std::optional<QString>>>({}, parent), m_container(container) {
    connect(&container.read(deviceInfoProvider), &StateHolderBase::changed, this, &StoreSwitchBlockerState::refresh);
    refresh();
}

void StoreSwitchBlockerState::refresh() {
    // Skipped when already loading, as on the first call from the constructor, so watchers get no
    // needless change.
    if (!state().isLoading()) setState(AsyncValue<std::optional<QString>>::loading());
    // The task is not awaited. compute is static and gets what it needs as arguments, because this
    // object may be gone before it ends; the container must outlive it.
    compute(QPointer<StoreSwitchBlockerState>(this), &m_container, ++m_run);
}

// Each refresh takes a new run number. If run 1 is still waiting when the device record changes,
// refresh sets m_run to 2, and run 1 finds 1 != 2 at its end and publishes nothing.
QCoro::Task<void> StoreSwitchBlockerState::compute(QPointer<StoreSwitchBlockerState> self, Container* container,
                                                   quint64 run) {
    AsyncValue<std::optional<QString>> next;
    try {
        auto check = currentStoreSwitchBlocker(*container);
        std::optional<QString> reason = co_await check;
        next = AsyncValue<std::optional<QString>>::data(std::move(reason));
    } catch (const std::exception& e) {
        next = AsyncValue<std::optional<QString>>::error(QString::fromUtf8(e.what()));
    } catch (...) {
        next = AsyncValue<std::optional<QString>>::error(QStringLiteral("error desconocido"));
    }
    // Only the newest computation speaks.
    if (self && run == self->m_run) self->setState(std::move(next));
}

QCoro::Task<void> StoreSwitcher::switchTo(StoreEntity store) {
    // Taken before the first await; the steps below use this reference and not the member, so they
    // need the container to stay alive but not this object.
    Container& container = m_container;
    auto device = container.readShared(deviceInfoProvider);
    auto loading = device->loaded();
    const std::optional<DeviceInfoEntity> record = co_await loading;
    // Picking the current shop ends here, before the server is asked or any prices are dropped.
    if (!record || store.id == record->storeId) co_return;

    auto database = container.readShared(appDatabaseProvider);
    auto check = storeSwitchBlocker(database, record->id);
    if (const std::optional<QString> reason = co_await check) throw StoreSwitchBlockedException(*reason);

    auto server = container.readShared(deviceGrpcDatasourceProvider);
    // The server is asked before anything local is written, so a refusal leaves the record on the
    // old shop. The two exceptions caught here become the same type as a local block, so callers
    // handle one kind of refusal.
    try {
        auto move = server->updateDeviceStore(record->id, store.id);
        co_await move;
    } catch (const DeviceStoreChangeBlockedException& e) {
        throw StoreSwitchBlockedException(e.message());
    } catch (const DeviceUnavailableException&) {
        throw StoreSwitchBlockedException(QStringLiteral("Cambiar de sucursal requiere conexión con el servidor."));
    }

    // Saving the record also publishes it, which makes a live StoreSwitchBlockerState compute its
    // reason again.
    auto selecting = device->selectStore(store);
    co_await selecting;
    // A cart emptied by hand keeps its sale row, stored under the old shop: it is voided, so the
    // next line starts a sale of the new shop.
    auto leftover = database->dao<LocalSalesDao>().findActiveSale(record->id);
    if (const std::optional<LocalSaleWithItems> empty = co_await leftover) {
        auto voiding = database->dao<LocalSalesDao>().voidSale(empty->sale.id);
        co_await voiding;
    }

    const AuthSessionPtr session = container.read(sessionProvider).session();
    const QString orgId = session ? session->orgId() : QString();
    // The prices and their watermark are both selected by organisation id. Without one the switch
    // ends here, with the shop already changed.
    if (orgId.isEmpty()) co_return;
    // The new shop may use another list: drop the old prices and pull the list from scratch.
    auto clearing = database->remove(priceListItemsTable(), {db::eq(QStringLiteral("org_id"), orgId)});
    co_await clearing;
    // Reached only when the delete succeeded: if it throws, the watermark stays together with the
    // old rows. Both have to be gone before the pull below starts.
    container.read(preferencesProvider).remove(QLatin1String(kPriceListWatermarkPrefix) + orgId);
    auto pull = container.read(syncRunnerProvider).pullEntity(QStringLiteral("price_lists"), orgId);
    co_await pull;
}

Provider<StoreSwitcher> storeSwitcherProvider("storeSwitcherProvider",
                                              [](Container& c) { return std::make_shared<StoreSwitcher>(c); });

QCoro::Task<QList<StoreEntity>> StoresForPicker::forOrg(QString orgId) {
    // Hands out a copy of the list, so a caller's changes do not reach the cache.
    if (auto it = m_cache.find(orgId); it != m_cache.end()) co_return QList<StoreEntity>(it->second);
    auto stores = m_container.readShared(storeGrpcProvider);
    // The call takes no organisation id; orgId serves only as the cache key.
    auto call = stores->getStoresByOrg();
    QList<StoreEntity> result = co_await call;
    m_cache[orgId] = result;
    co_return result;
}

Provider<StoresForPicker> storesForPickerProvider("storesForPickerProvider",
                                                  [](Container& c) { return std::make_shared<StoresForPicker>(c); });

QCoro::Task<QList<StoreEntity>> selectableStores(Container& container) {
    SessionNotifier& sessions = container.read(sessionProvider);
    // Wait for the stored session to be read once.
    while (sessions.state().isLoading()) {
        co_await awaitSignal(&sessions, &StateHolderBase::changed);
    }
    const AuthSessionPtr session = sessions.session();
    if (!session || session->orgId().isEmpty()) co_return QList<StoreEntity>();
    auto picker = container.readShared(storesForPickerProvider);
    auto call = picker->forOrg(session->orgId());
    const QList<StoreEntity> all = co_await call;
    // The filter is applied after the cache, which keeps the full list, so another user of the
    // same organisation gets their own selection without a new request.
    co_return storesPermittedTo(all, session->storeIds());
}

// With shops A, B, C and permitted ids C, A the result is A, C; a permitted id that matches no
// shop is ignored.
QList<StoreEntity> storesPermittedTo(const QList<StoreEntity>& all, const QStringList& permittedIds) {
    if (permittedIds.isEmpty()) return all;
    QList<StoreEntity> allowed;
    for (const StoreEntity& s : all) {
        if (permittedIds.contains(s.id)) allowed.append(s);
    }
    return allowed;
}

}  // namespace palvenor

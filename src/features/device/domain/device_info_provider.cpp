/*
 * Holds the device record as an observable state over the local datasource, writing to storage
 * first and publishing afterwards. Loads run detached under a generation number that publishing
 * also raises, so a slow read cannot replace a newer record. Changes to the environment or shop
 * take the current record, copy it with the new fields and go through save. Coroutines that touch
 * the notifier after an await check a QPointer first, since it may be destroyed meanwhile.
 */
#include "features/device/domain/device_info_provider.h"

#include "core/async/signal_wait.h"
#include "core/async/tasks.h"
#include "features/device/data/device_info_local_datasource.h"

#include <QPointer>

namespace palvenor {

DeviceInfoNotifier::DeviceInfoNotifier(std::shared_ptr<DeviceInfoLocalDatasource> datasource, QObject* parent)
    : StateHolder<DeviceInfoState>(DeviceInfoState::loading(), parent), m_datasource(std::move(datasource)) {
    startDetached(build(++m_generation));
}

void DeviceInfoNotifier::invalidate() {
    // A load still running becomes stale here: if it carries 1 and this call makes the counter 2,
    // build drops its result when it ends.
    const quint64 generation = ++m_generation;
    if (!state().isLoading()) setState(DeviceInfoState::loading());
    startDetached(build(generation));
}

QCoro::Task<void> DeviceInfoNotifier::build(quint64 generation) {
    QPointer<DeviceInfoNotifier> self(this);
    auto datasource = m_datasource;
    DeviceInfoState next;
    try {
        auto load = datasource->load();
        next = DeviceInfoState::data(co_await load);
    } catch (const std::exception& e) {
        // Nobody awaits this detached task, so a failure is turned into an error state.
        next = DeviceInfoState::error(QString::fromUtf8(e.what()));
    } catch (...) {
        next = DeviceInfoState::error(QStringLiteral("error desconocido"));
    }
    if (!self || generation != m_generation) co_return;
    // A failed load has no value, so m_lastData keeps the earlier record.
    if (const auto* value = next.valueOrNull()) m_lastData = *value;
    setState(std::move(next));
}

void DeviceInfoNotifier::publish(std::optional<DeviceInfoEntity> record) {
    ++m_generation;
    m_lastData = record;
    setState(DeviceInfoState::data(std::move(record)));
}

QCoro::Task<void> DeviceInfoNotifier::save(DeviceInfoEntity record) {
    QPointer<DeviceInfoNotifier> self(this);
    auto datasource = m_datasource;
    auto write = datasource->save(record);
    co_await write;
    if (self) publish(std::move(record));
}

QCoro::Task<void> DeviceInfoNotifier::proveWritable() {
    auto datasource = m_datasource;
    auto probe = datasource->proveWritable();
    co_await probe;
}

QCoro::Task<void> DeviceInfoNotifier::clear() {
    QPointer<DeviceInfoNotifier> self(this);
    auto datasource = m_datasource;
    auto remove = datasource->clear();
    co_await remove;
    if (self) publish(std::nullopt);
}

std::optional<DeviceInfoEntity> DeviceInfoNotifier::currentForChange() const {
    if (const auto* value = state().valueOrNull()) return *value;
    // The outer optional tells whether data was ever published, the inner one whether it held a
    // record. After clear this returns none, even if a later load failed.
    if (m_lastData) return *m_lastData;
    if (state().hasError()) throw DeviceInfoLoadError(state().errorMessage());
    return std::nullopt;  // still loading the first time: no record yet
}

QCoro::Task<void> DeviceInfoNotifier::setEnvironment(QString environment) {
    std::optional<DeviceInfoEntity> current = currentForChange();
    if (!current) co_return;
    // The three nullopt arguments keep the shop's id, name and address.
    auto saving = save(current->copyWith(std::nullopt, std::nullopt, std::nullopt, environment));
    co_await saving;
}

QCoro::Task<void> DeviceInfoNotifier::selectStore(StoreEntity store) {
    std::optional<DeviceInfoEntity> current = currentForChange();
    if (!current) co_return;
    auto saving = save(current->copyWith(store.id, store.name, store.address));
    co_await saving;
}

QCoro::Task<std::optional<DeviceInfoEntity>> DeviceInfoNotifier::loaded() {
    QPointer<DeviceInfoNotifier> self(this);
    // A change can lead to another loading state, so the state is tested again after each signal.
    while (self && self->state().isLoading()) {
        co_await awaitSignal(self.data(), &StateHolderBase::changed);
    }
    if (!self) throw DeviceInfoLoadError(QStringLiteral("registro del dispositivo no disponible"));
    if (self->state().hasError()) throw DeviceInfoLoadError(self->state().errorMessage());
    co_return std::optional<DeviceInfoEntity>(self->state().value());
}

std::optional<DeviceInfoEntity> DeviceInfoNotifier::device() const {
    if (const auto* d = state().valueOrNull()) return *d;
    return std::nullopt;
}

Provider<DeviceInfoNotifier> deviceInfoProvider("deviceInfoProvider", [](Container& c) {
    return std::make_shared<DeviceInfoNotifier>(c.readShared(deviceInfoLocalProvider));
});

}  // namespace palvenor

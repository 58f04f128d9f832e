#pragma once

#include "core/providers/async_value.h"
#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/device/domain/store_entity.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>

namespace palvenor {

class AppDatabase;

// Why the terminal cannot leave its shop now, or none: an open cash shift of this terminal,
// completed sales not yet uploaded, or cash shift records not yet sent (first hit wins).
// Reads the local tables only.
QCoro::Task<std::optional<QString>> storeSwitchBlocker(std::shared_ptr<AppDatabase> database, QString deviceId);

// The blocking reason for the current device record: none without a record.
QCoro::Task<std::optional<QString>> currentStoreSwitchBlocker(Container& container);

// The blocking reason as a watched state: made by whoever shows it (and gone with it), computed
// when made and again on every change of the device record; not refreshed by new sales or
// shift records.
class StoreSwitchBlockerState : public StateHolder<AsyncValue<std::optional<QString>>> {
public:
    explicit StoreSwitchBlockerState(Container& container, QObject* parent = nullptr);

private:
    static QCoro::Task<void> compute(QPointer<StoreSwitchBlockerState> self, Container* container, quint64 run);
    void refresh();

    Container& m_container;
    quint64 m_run = 0;
};

// Moves this terminal to another shop of the organisation: refused while anything of the
// current shop is local only; once the server accepts, the device record carries the new
// shop and the organisation's price list is pulled again from scratch.
class StoreSwitcher {
public:
    static constexpr const char* kPriceListWatermarkPrefix = "price_lists_last_update_at_";

    explicit StoreSwitcher(Container& container) : m_container(container) {}

    // Fails with StoreSwitchBlockedException (nothing changed) or the device call's own
    // exception; a failure after the server accepted leaves the earlier steps standing.
    QCoro::Task<void> switchTo(StoreEntity store);

private:
    Container& m_container;
};

extern Provider<StoreSwitcher> storeSwitcherProvider;

// The organisation's shops, asked of the server once per organisation and kept while the
// program runs (a failed answer is not kept).
class StoresForPicker {
public:
    explicit StoresForPicker(Container& container) : m_container(container) {}
    QCoro::Task<QList<StoreEntity>> forOrg(QString orgId);

private:
    Container& m_container;
    std::map<QString, QList<StoreEntity>> m_cache;
};

extern Provider<StoresForPicker> storesForPickerProvider;

// The shops a user may work in: all of them when the user's permitted shop ids are empty, else
// only those, in the given order.
QList<StoreEntity> storesPermittedTo(const QList<StoreEntity>& all, const QStringList& permittedIds);

// The shops the signed-in user may pick: none without a session or organisation; all of the
// organisation's when the session lists no permitted shops, else only those, in server order.
QCoro::Task<QList<StoreEntity>> selectableStores(Container& container);

}  // namespace palvenor

#pragma once

#include "core/providers/container.h"
#include "features/device/domain/store_entity.h"

#include <QList>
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

// The shops the signed-in user may pick: none without a session or organisation; all of the
// organisation's when the session lists no permitted shops, else only those, in server order.
QCoro::Task<QList<StoreEntity>> selectableStores(Container& container);

}  // namespace palvenor

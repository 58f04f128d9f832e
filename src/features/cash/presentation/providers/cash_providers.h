#pragma once

#include "core/providers/async_value.h"
#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "database/daos/cash_sessions_dao.h"
#include "features/cash/domain/entities/cash_entities.h"
#include "features/catalog/domain/loaded_value.h"

#include <QList>
#include <QMetaObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace palvenor {

class AppDatabase;
class DeviceInfoNotifier;

namespace db {
template <class T>
class LiveQuery;
}
struct LocalCashMovement;
struct LocalShift;
struct Parameter;

// The terminal's open shift, live: loading until the device record and then the shift's row are
// read; none without a device record or without an open shift; the newest open shift of the
// terminal otherwise. Follows a change of the device record.
class CurrentCashSessionNotifier : public StateHolder<AsyncValue<std::optional<CashSessionEntity>>> {
public:
    CurrentCashSessionNotifier(std::shared_ptr<DeviceInfoNotifier> device, std::shared_ptr<AppDatabase> database);
    ~CurrentCashSessionNotifier() override;

    // The open shift, or none (also while loading or after a failed read).
    std::optional<CashSessionEntity> current() const;
    // The first value once known; a failed read is raised.
    QCoro::Task<std::optional<CashSessionEntity>> loaded();

private:
    void onDevice();

    std::shared_ptr<DeviceInfoNotifier> m_device;
    std::shared_ptr<AppDatabase> m_database;
    std::optional<QString> m_deviceId;  // the terminal followed; none before the record is known
    bool m_deviceKnown = false;
    std::unique_ptr<db::LiveQuery<std::optional<CashSessionsDao::CurrentShift>>> m_query;
};
extern Provider<CurrentCashSessionNotifier> currentCashSessionProvider;

// The organisation's cash settings, live from the parameters row: loading until its first read,
// then the row's values, or the default while the row does not exist.
class CashParametersNotifier : public StateHolder<AsyncValue<CashParameters>> {
public:
    explicit CashParametersNotifier(std::shared_ptr<AppDatabase> database);
    ~CashParametersNotifier() override;
    // The value, or the default while loading or after a failed read.
    CashParameters current() const;

private:
    std::shared_ptr<AppDatabase> m_database;
    std::unique_ptr<db::LiveQuery<std::optional<Parameter>>> m_query;
};
extern Provider<CashParametersNotifier> cashParametersProvider;

// Whether charging must wait for a shift to be opened: only once the parameters say a shift is
// required and the current shift has loaded as none. Recomputed on every change of either.
class CashBlocksChargeNotifier : public StateHolder<bool> {
public:
    CashBlocksChargeNotifier(std::shared_ptr<CashParametersNotifier> parameters,
                             std::shared_ptr<CurrentCashSessionNotifier> current);

private:
    void recompute();

    std::shared_ptr<CashParametersNotifier> m_parameters;
    std::shared_ptr<CurrentCashSessionNotifier> m_current;
};
extern Provider<CashBlocksChargeNotifier> cashBlocksChargeProvider;

// The count of one shift, computed once when the entry is made (the empty arqueo for an unknown
// shift); dropped when nobody holds it.
extern ProviderFamily<LoadedValue<CashArqueo>, QString> cashArqueoProvider;

// The terminal's last 20 closed shifts, latest close first (empty without a device record),
// computed once when the entry is made; dropped when nobody holds it.
extern ProviderFamily<LoadedValue<QList<CashSessionEntity>>, int> closedCashSessionsProvider;
std::shared_ptr<LoadedValue<QList<CashSessionEntity>>> readClosedCashSessions(Container& container);

// One shift's movements, live, oldest first; dropped when nobody holds it.
class CashMovementsNotifier : public StateHolder<AsyncValue<QList<CashMovementEntity>>> {
public:
    CashMovementsNotifier(std::shared_ptr<AppDatabase> database, const QString& shiftId);
    ~CashMovementsNotifier() override;

private:
    std::shared_ptr<AppDatabase> m_database;
    std::unique_ptr<db::LiveQuery<QList<LocalCashMovement>>> m_query;
};
extern ProviderFamily<CashMovementsNotifier, QString> cashMovementsProvider;

// Puts the cash shift upload in place as the shift step of the outbox run.
void registerCashFeature(Container& container);

}  // namespace palvenor

#pragma once

#include "core/providers/async_value.h"
#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/settings/data/reference_grpc_datasources.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <memory>

namespace palvenor {

class AppDatabase;

// Replaces the local parameters row with the server's values. Never fails: a failed pull or
// write is printed ("ParametersSync: falló, se mantiene el valor local: ...") and the row keeps
// its values. A block size that is missing or below 1, or a notice below 0 days, keeps the
// stored value of that column (a terminal must never lease blocks of no folios).
class ParametersSyncService {
public:
    ParametersSyncService(std::shared_ptr<ParametersGrpcDatasource> remote, std::shared_ptr<AppDatabase> db)
        : m_remote(std::move(remote)), m_db(std::move(db)) {}
    virtual ~ParametersSyncService() = default;

    virtual QCoro::Task<void> sync();

private:
    std::shared_ptr<ParametersGrpcDatasource> m_remote;
    std::shared_ptr<AppDatabase> m_db;
};

// Replaces the local activity codes with the server's list. Never fails: an empty answer keeps
// the table, a failure is printed ("ActecoSync: falló, se mantiene el cache local: ...") and the
// table keeps its rows (the replacement is all or nothing).
class ActecoSyncService {
public:
    ActecoSyncService(std::shared_ptr<ActecoGrpcDatasource> remote, std::shared_ptr<AppDatabase> db)
        : m_remote(std::move(remote)), m_db(std::move(db)) {}
    virtual ~ActecoSyncService() = default;

    virtual QCoro::Task<void> sync();

private:
    std::shared_ptr<ActecoGrpcDatasource> m_remote;
    std::shared_ptr<AppDatabase> m_db;
};

extern Provider<ParametersSyncService> parametersSyncServiceProvider;
extern Provider<ActecoSyncService> actecoSyncServiceProvider;

// The local activity codes by code, read once when first used and kept for the process (the
// activity picker's list).
class ActecoListNotifier : public StateHolder<AsyncValue<QList<ActecoEntity>>> {
public:
    explicit ActecoListNotifier(std::shared_ptr<AppDatabase> db, QObject* parent = nullptr);

    // The list once read; a failed read is raised.
    QCoro::Task<QList<ActecoEntity>> loaded();
    // Reads the table again (the picker does when it opens on an empty list: the start-up pull
    // may have filled the table since).
    void reload();

private:
    QCoro::Task<void> read();
    std::shared_ptr<AppDatabase> m_db;
};

extern Provider<ActecoListNotifier> actecoProvider;

}  // namespace palvenor

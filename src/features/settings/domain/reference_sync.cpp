/*
 * Pulls two sets of reference data, the parameters row and the activity codes, from the server
 * into the local database, and holds the stored codes as observable state. Both sync services run
 * the same way: fetch, check, replace, and print a failure instead of raising it. The list
 * notifier reads the database alone and is not told when a sync has written, so a list read before
 * the pull stays old until reload().
 */
#include "features/settings/domain/reference_sync.h"

#include "core/async/signal_wait.h"
#include "core/async/tasks.h"
#include "database/app_database.h"
#include "database/daos/acteco_dao.h"
#include "database/daos/parameters_dao.h"
#include "database/database_provider.h"

#include <QDebug>
#include <QPointer>

#include <stdexcept>

namespace palvenor {

QCoro::Task<void> ParametersSyncService::sync() {
    // The coroutine frame takes its own references: `this` is not touched after the first
    // suspension, so the service may be destroyed while the pull is running.
    auto remote = m_remote;
    auto db = m_db;
    std::exception_ptr failure;
    try {
        auto pull = remote->getParameters();
        const ServerParameters server = co_await pull;
        // Read after the pull has succeeded, so a server failure ends the sync before the database
        // is asked for anything.
        auto current = db->dao<ParametersDao>().getOrCreate();
        const Parameter stored = co_await current;
        // Checks column by column, so one bad value does not discard the others. With a lease size
        // of 50 stored, a server value of 0 writes 50 back and a value of 1 writes 1. A notice of
        // 0 days is valid and replaces the stored one, while -1 keeps it. The two flags are taken
        // as sent.
        RemoteParameters values{
            .blindCashCount = server.blindCashCount,
            .commitmentNotifyDaysBefore =
                server.commitmentNotifyDaysBefore >= 0 ? server.commitmentNotifyDaysBefore : stored.commitmentNotifyDaysBefore,
            .defaultLeaseSize = server.defaultLeaseSize && *server.defaultLeaseSize >= 1 ? *server.defaultLeaseSize
                                                                                          : stored.defaultLeaseSize,
            .requireOpenShift = server.requireOpenShift,
        };
        auto write = db->dao<ParametersDao>().replaceFromRemote(values);
        co_await write;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        qDebug().noquote() << QStringLiteral("ParametersSync: falló, se mantiene el valor local: ") +
                                  describeException(failure);
    }
}

QCoro::Task<void> ActecoSyncService::sync() {
    auto remote = m_remote;
    auto db = m_db;
    std::exception_ptr failure;
    try {
        auto pull = remote->listActeco();
        const QList<ActecoEntity> items = co_await pull;
        // Leaves before replaceAll() and without a log line: an empty answer is not counted as a
        // failure.
        if (items.isEmpty()) co_return;
        QList<ActecoCompanion> rows;
        rows.reserve(items.size());
        for (const ActecoEntity& item : items) rows.append({.codigo = item.codigo, .descripcion = item.descripcion});
        auto write = db->dao<ActecoDao>().replaceAll(std::move(rows));
        co_await write;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        qDebug().noquote() << QStringLiteral("ActecoSync: falló, se mantiene el cache local: ") +
                                  describeException(failure);
    }
}

Provider<ParametersSyncService> parametersSyncServiceProvider("parametersSyncServiceProvider", [](Container& c) {
    return std::make_shared<ParametersSyncService>(c.readShared(parametersGrpcDatasourceProvider),
                                                   c.readShared(appDatabaseProvider));
});

Provider<ActecoSyncService> actecoSyncServiceProvider("actecoSyncServiceProvider", [](Container& c) {
    return std::make_shared<ActecoSyncService>(c.readShared(actecoGrpcDatasourceProvider),
                                               c.readShared(appDatabaseProvider));
});

ActecoListNotifier::ActecoListNotifier(std::shared_ptr<AppDatabase> db, QObject* parent)
    : StateHolder(AsyncValue<QList<ActecoEntity>>::loading(), parent), m_db(std::move(db)) {
    startDetached(read());
}

// A call during a running read is dropped, so two reads cannot overlap. Loading is set before
// read() starts, because setting it afterwards could overwrite a result that was already in.
void ActecoListNotifier::reload() {
    if (state().isLoading()) return;
    setState(AsyncValue<QList<ActecoEntity>>::loading());
    startDetached(read());
}

// Uses `this` up to the first suspension; after that the local db reference carries the query and
// `self` tells whether the notifier still exists. Success and failure both end in the one
// setState() below, which takes the state out of loading.
QCoro::Task<void> ActecoListNotifier::read() {
    QPointer<ActecoListNotifier> self(this);
    auto db = m_db;
    QList<ActecoEntity> list;
    QString error;
    bool ok = true;
    try {
        auto rows = db->dao<ActecoDao>().getAll();
        const QList<ActecoData> stored = co_await rows;
        for (const ActecoData& row : stored) list.append({row.codigo, row.descripcion});
    } catch (...) {
        ok = false;
        error = describeException(std::current_exception());
    }
    if (!self) co_return;
    setState(ok ? AsyncValue<QList<ActecoEntity>>::data(list) : AsyncValue<QList<ActecoEntity>>::error(error));
}

// Tests the state again after each change signal, since a change may be another loading state. It
// returns a copy, so a later reload() does not alter the list the caller got.
QCoro::Task<QList<ActecoEntity>> ActecoListNotifier::loaded() {
    QPointer<ActecoListNotifier> self(this);
    while (self && self->state().isLoading()) {
        co_await awaitSignal(self.data(), &StateHolderBase::changed);
    }
    if (!self) throw std::runtime_error("acteco list gone");
    if (self->state().hasError()) throw std::runtime_error(self->state().errorMessage().toStdString());
    co_return QList<ActecoEntity>(self->state().value());
}

Provider<ActecoListNotifier> actecoProvider("actecoProvider", [](Container& c) {
    return std::make_shared<ActecoListNotifier>(c.readShared(appDatabaseProvider));
});

}  // namespace palvenor

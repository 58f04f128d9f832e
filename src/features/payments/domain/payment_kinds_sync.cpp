/*
 * Keeps a readable list of the payment kinds stored locally and refills their table from the
 * server. The sync service pulls the enabled kinds, replaces the rows and then invalidates the
 * notifier, which reads the table again. Reads run detached and are numbered, so only the latest
 * one may publish its result. Failures on either side leave what was there before in place.
 */
#include "features/payments/domain/payment_kinds_sync.h"

#include "core/async/signal_wait.h"
#include "core/async/tasks.h"
#include "database/app_database.h"
#include "database/daos/payment_kinds_dao.h"
#include "database/database_provider.h"
#include "features/payments/data/payment_kind_grpc_datasource.h"

#include <QDebug>
#include <QPointer>

#include <stdexcept>

namespace palvenor {

PaymentKindsNotifier::PaymentKindsNotifier(std::shared_ptr<AppDatabase> db, QObject* parent)
    : StateHolder(AsyncValue<QList<PaymentKindEntity>>::loading(), parent), m_db(std::move(db)) {
    // The first read starts with construction, so the loading state set above ends without a call
    // from outside.
    invalidate();
}

void PaymentKindsNotifier::invalidate() {
    // Raising the number first makes older reads that are still running stale. With reads 1 and 2
    // in flight, read 1 finds m_generation at 2 and drops its rows, whichever finishes first.
    startDetached(read(++m_generation));
}

QCoro::Task<void> PaymentKindsNotifier::read(quint64 generation) {
    // The notifier can be destroyed while the query runs. The guarded pointer detects that, and
    // the local copy of the database pointer keeps the database alive until the read ends.
    QPointer<PaymentKindsNotifier> self(this);
    auto db = m_db;
    QList<PaymentKindEntity> kinds;
    QString error;
    bool ok = true;
    try {
        auto rows = db->dao<PaymentKindsDao>().getAll();
        const QList<PaymentKind> stored = co_await rows;
        for (const PaymentKind& row : stored) {
            // A null description becomes an empty string, the reverse of what sync does when it
            // stores the row.
            kinds.append({row.code, row.label, row.description.value_or(QString()), row.requiresReference,
                          row.requiresChange, row.allowsPartial, row.isCashEquivalent});
        }
    } catch (...) {
        ok = false;
        error = describeException(std::current_exception());
    }
    // A newer refresh already started: its answer is the one to show.
    if (!self || generation != self->m_generation) co_return;
    if (ok) {
        // After a failed refresh a list read earlier stays in place, and the error is shown only
        // when there is no value to keep.
        self->setState(AsyncValue<QList<PaymentKindEntity>>::data(kinds));
    } else if (!self->state().hasValue()) {
        self->setState(AsyncValue<QList<PaymentKindEntity>>::error(error));
    }
}

QList<PaymentKindEntity> PaymentKindsNotifier::kinds() const {
    if (const auto* list = state().valueOrNull()) return *list;
    return {};
}

QCoro::Task<QList<PaymentKindEntity>> PaymentKindsNotifier::loaded() {
    QPointer<PaymentKindsNotifier> self(this);
    // The state is checked again after each change signal, since a change need not mean that
    // loading is over. The guard is tested first because the notifier may vanish during the wait.
    while (self && self->state().isLoading()) {
        co_await awaitSignal(self.data(), &StateHolderBase::changed);
    }
    if (!self) throw std::runtime_error("payment kinds gone");
    if (self->state().hasError()) throw std::runtime_error(self->state().errorMessage().toStdString());
    co_return self->kinds();
}

Provider<PaymentKindsNotifier> paymentKindsProvider("paymentKindsProvider", [](Container& c) {
    return std::make_shared<PaymentKindsNotifier>(c.readShared(appDatabaseProvider));
});

QCoro::Task<void> PaymentKindsSyncService::sync() {
    // The run works on its own copies, so the service itself may go away between awaits. The
    // container is held by address only and must outlive the run.
    auto remote = m_remote;
    auto db = m_db;
    Container* container = &m_container;
    std::exception_ptr failure;
    try {
        auto pull = remote->listPaymentKinds(true);
        const QList<PaymentKindEntity> kinds = co_await pull;
        // An empty answer returns before replaceAll, which would otherwise leave the terminal with
        // no payment kinds.
        if (kinds.isEmpty()) co_return;
        QList<PaymentKindsCompanion> rows;
        rows.reserve(kinds.size());
        for (const PaymentKindEntity& k : kinds) {
            rows.append({.code = k.code,
                         .label = k.label,
                         .description = k.description.isEmpty() ? db::Value<QString>(std::nullopt)
                                                                : db::Value<QString>(k.description),
                         .requiresReference = k.requiresReference,
                         .requiresChange = k.requiresChange,
                         .allowsPartial = k.allowsPartial,
                         .isCashEquivalent = k.isCashEquivalent});
        }
        auto write = db->dao<PaymentKindsDao>().replaceAll(std::move(rows));
        co_await write;
        // Only a list somebody reads needs refreshing; an unread one reads the new rows first.
        if (container->has(paymentKindsProvider)) container->read(paymentKindsProvider).invalidate();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        qDebug().noquote() << QStringLiteral("PaymentKindsSync: falló, se mantiene el cache local: ") +
                                  describeException(failure);
    }
}

Provider<PaymentKindsSyncService> paymentKindsSyncServiceProvider("paymentKindsSyncServiceProvider", [](Container& c) {
    return std::make_shared<PaymentKindsSyncService>(c, c.readShared(paymentKindGrpcDatasourceProvider),
                                                     c.readShared(appDatabaseProvider));
});

}  // namespace palvenor

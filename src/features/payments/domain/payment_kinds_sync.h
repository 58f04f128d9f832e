#pragma once

#include "core/providers/async_value.h"
#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/payments/domain/payment_kind_entity.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <memory>

namespace palvenor {

class AppDatabase;
class PaymentKindGrpcDatasource;

// The local payment kinds by label (byte order), read when first used and held for the
// process. It does not follow the table by itself: the payment-kind sync refreshes it after it
// replaced the table. While a refresh runs the previous list stays readable.
class PaymentKindsNotifier : public StateHolder<AsyncValue<QList<PaymentKindEntity>>> {
public:
    explicit PaymentKindsNotifier(std::shared_ptr<AppDatabase> db, QObject* parent = nullptr);

    // Reads the table again.
    void invalidate();
    // The last list read (empty before the first).
    QList<PaymentKindEntity> kinds() const;
    // The list once read; a failed read is raised.
    QCoro::Task<QList<PaymentKindEntity>> loaded();

private:
    QCoro::Task<void> read(quint64 generation);

    std::shared_ptr<AppDatabase> m_db;
    quint64 m_generation = 0;
};

extern Provider<PaymentKindsNotifier> paymentKindsProvider;

// Replaces the local payment kinds with the kinds the organisation enabled on the server, then
// refreshes paymentKindsProvider. Never fails: an empty answer keeps the table; any failure is
// printed ("PaymentKindsSync: falló, se mantiene el cache local: ...") and the rows stay.
class PaymentKindsSyncService {
public:
    PaymentKindsSyncService(Container& container, std::shared_ptr<PaymentKindGrpcDatasource> remote,
                            std::shared_ptr<AppDatabase> db)
        : m_container(container), m_remote(std::move(remote)), m_db(std::move(db)) {}
    virtual ~PaymentKindsSyncService() = default;

    virtual QCoro::Task<void> sync();

private:
    Container& m_container;
    std::shared_ptr<PaymentKindGrpcDatasource> m_remote;
    std::shared_ptr<AppDatabase> m_db;
};

extern Provider<PaymentKindsSyncService> paymentKindsSyncServiceProvider;

}  // namespace palvenor

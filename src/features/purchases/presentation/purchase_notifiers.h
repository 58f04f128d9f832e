#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "core/widgets/shared/latest_request.h"
#include "features/purchases/domain/purchase_repository.h"
#include "features/purchases/domain/supplier_entities.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <variant>

namespace palvenor {

// ---- the order list ----------------------------------------------------------------------------

struct PurchaseListLoading {};
struct PurchaseListLoaded {
    QList<PurchaseSummaryEntity> purchases;
    int total = 0;
    QString search;  // as sent
    QString status;  // as sent; empty: all
};
struct PurchaseListFailure {
    QString message;
};
using PurchaseListState = std::variant<PurchaseListLoading, PurchaseListLoaded, PurchaseListFailure>;

// The orders of the terminal's shop. The status filter outlives the page; only the answer of the
// newest request is shown.
class PurchaseListNotifier : public StateHolder<PurchaseListState> {
public:
    explicit PurchaseListNotifier(PurchaseRepository& repository, QObject* parent = nullptr);

    // Spinner, search emptied, filter kept.
    QCoro::Task<void> load(QString storeId);
    QCoro::Task<void> search(QString text, QString storeId);
    QCoro::Task<void> filterByStatus(QString status, QString storeId);

    const QString& status() const { return m_status; }
    const PurchaseListLoaded* loaded() const { return std::get_if<PurchaseListLoaded>(&state()); }

private:
    QCoro::Task<void> fetch(QString storeId);
    static QCoro::Task<void> runFetch(QPointer<PurchaseListNotifier> self, PurchaseRepository* repository,
                                      LatestRequest::Ticket ticket, QString search, QString status, QString storeId);

    PurchaseRepository& m_repository;
    QString m_search;
    QString m_status;
    LatestRequest m_latest;
};
extern Provider<PurchaseListNotifier> purchaseListNotifierProvider;

// ---- suppliers ---------------------------------------------------------------------------------

struct SupplierListLoading {};
struct SupplierListLoaded {
    QList<SupplierEntity> suppliers;
    int total = 0;
    QString search;
};
struct SupplierListFailure {
    QString message;
};
using SupplierListState = std::variant<SupplierListLoading, SupplierListLoaded, SupplierListFailure>;

// The supplier list: page 1 of 50. Only the answer of the newest request is shown.
class SupplierListNotifier : public StateHolder<SupplierListState> {
public:
    explicit SupplierListNotifier(SupplierRepository& repository, QObject* parent = nullptr);
    QCoro::Task<void> load();
    // Straight to the answer: the shown list stays until it comes.
    QCoro::Task<void> fetch(QString search);
    const SupplierListLoaded* loaded() const { return std::get_if<SupplierListLoaded>(&state()); }

private:
    static QCoro::Task<void> runFetch(QPointer<SupplierListNotifier> self, SupplierRepository* repository,
                                      LatestRequest::Ticket ticket, QString search);
    SupplierRepository& m_repository;
    LatestRequest m_latest;
};
extern Provider<SupplierListNotifier> supplierListNotifierProvider;

struct SupplierFormIdle {};
struct SupplierFormLoading {};
struct SupplierFormSuccess {
    SupplierEntity saved;
};
struct SupplierFormDeleted {};
struct SupplierFormFailure {
    QString message;
};
using SupplierFormState =
    std::variant<SupplierFormIdle, SupplierFormLoading, SupplierFormSuccess, SupplierFormDeleted, SupplierFormFailure>;

// Saves and deletes one supplier for a form page (one per page). A success also drops the
// wizard's cached supplier list, so the change is offered there at once.
class SupplierFormNotifier : public StateHolder<SupplierFormState> {
public:
    SupplierFormNotifier(Container& container, SupplierRepository& repository, QObject* parent = nullptr);
    QCoro::Task<void> save(std::optional<QString> id, bool active, SupplierFields fields);
    QCoro::Task<void> remove(QString id);
    void reset();
    bool isLoading() const { return std::holds_alternative<SupplierFormLoading>(state()); }

private:
    Container& m_container;
    SupplierRepository& m_repository;
};

// The wizard's suppliers: the first 200 of the organisation, asked once per organisation and
// kept for the process. A failed answer is not kept (the next reader asks again), and any change
// made in the supplier screens drops what was kept.
class SupplierPickerCache : public QObject {
    Q_OBJECT
public:
    explicit SupplierPickerCache(Container& container) : m_container(container) {}
    QCoro::Task<QList<SupplierEntity>> forOrg(QString orgId);
    void invalidate();

Q_SIGNALS:
    void invalidated();

private:
    Container& m_container;
    std::map<QString, QList<SupplierEntity>> m_cache;
    quint64 m_generation = 0;
};
extern Provider<SupplierPickerCache> suppliersForPickerProvider;

}  // namespace palvenor

/*
 * Feeds the purchase and supplier screens: two lists, a supplier form and a cache of suppliers for
 * the order wizard. Each list request takes a ticket, runs in a static coroutine on copied
 * arguments, and publishes its answer only if the notifier still exists and no newer ticket was
 * taken. The form awaits the repository and, when a change succeeds, empties the supplier cache
 * through the container. The cache counts its invalidations, so that a slow answer cannot bring
 * back a list dropped meanwhile.
 */
#include "features/purchases/presentation/purchase_notifiers.h"

#include "features/purchases/data/supplier_grpc_datasource.h"
#include "features/purchases/domain/purchase_exceptions.h"

namespace palvenor {

PurchaseListNotifier::PurchaseListNotifier(PurchaseRepository& repository, QObject* parent)
    : StateHolder<PurchaseListState>(PurchaseListLoading{}, parent), m_repository(repository) {}

QCoro::Task<void> PurchaseListNotifier::load(QString storeId) {
    // Cleared before fetch, which copies the search text when it starts the request.
    m_search.clear();
    setState(PurchaseListLoading{});
    auto task = fetch(std::move(storeId));
    co_await task;
}

QCoro::Task<void> PurchaseListNotifier::search(QString text, QString storeId) {
    // No loading state is set here, so the shown list stays until the answer replaces it.
    m_search = std::move(text);
    auto task = fetch(std::move(storeId));
    co_await task;
}

QCoro::Task<void> PurchaseListNotifier::filterByStatus(QString status, QString storeId) {
    m_status = std::move(status);
    auto task = fetch(std::move(storeId));
    co_await task;
}

QCoro::Task<void> PurchaseListNotifier::fetch(QString storeId) {
    // Taking the ticket makes earlier requests outdated at once, before this one has an answer.
    const LatestRequest::Ticket ticket = m_latest.next();
    // The search and filter are passed by value, so later changes to the members do not alter a
    // request under way, and the coroutine can finish after the notifier is gone.
    auto task = runFetch(QPointer<PurchaseListNotifier>(this), &m_repository, ticket, m_search, m_status,
                         std::move(storeId));
    co_await task;
}

QCoro::Task<void> PurchaseListNotifier::runFetch(QPointer<PurchaseListNotifier> self, PurchaseRepository* repository,
                                                 LatestRequest::Ticket ticket, QString search, QString status,
                                                 QString storeId) {
    PurchaseListState next;
    try {
        auto call = repository->listPurchases(search, status, storeId);
        const PurchaseListPage page = co_await call;
        // The loaded state carries the texts this request was sent with, which may differ from
        // what the members hold by now.
        next = PurchaseListLoaded{page.purchases, page.total, search, status};
    } catch (const PurchaseException& e) {
        next = PurchaseListFailure{e.message()};
    } catch (...) {
        next = PurchaseListFailure{QStringLiteral("Error inesperado al cargar las compras.")};
    }
    if (!self || !self->m_latest.isLatest(ticket)) co_return;  // overtaken by a newer request
    self->setState(std::move(next));
}

Provider<PurchaseListNotifier> purchaseListNotifierProvider("purchaseListNotifierProvider", [](Container& c) {
    return std::make_shared<PurchaseListNotifier>(c.read(purchaseRepositoryProvider));
});

SupplierListNotifier::SupplierListNotifier(SupplierRepository& repository, QObject* parent)
    : StateHolder<SupplierListState>(SupplierListLoading{}, parent), m_repository(repository) {}

QCoro::Task<void> SupplierListNotifier::load() {
    setState(SupplierListLoading{});
    auto task = fetch(QString());
    co_await task;
}

QCoro::Task<void> SupplierListNotifier::fetch(QString search) {
    const LatestRequest::Ticket ticket = m_latest.next();
    auto task = runFetch(QPointer<SupplierListNotifier>(this), &m_repository, ticket, std::move(search));
    co_await task;
}

QCoro::Task<void> SupplierListNotifier::runFetch(QPointer<SupplierListNotifier> self, SupplierRepository* repository,
                                                 LatestRequest::Ticket ticket, QString search) {
    SupplierListState next;
    try {
        auto call = repository->listSuppliers(50, search);
        const SupplierListPage page = co_await call;
        next = SupplierListLoaded{page.suppliers, page.total, search};
    } catch (const SupplierException& e) {
        next = SupplierListFailure{e.message()};
    } catch (...) {
        next = SupplierListFailure{QStringLiteral("Error inesperado al cargar los proveedores.")};
    }
    // The pointer is tested first because the ticket counter lives in the notifier. Failures pass
    // through here too: if "a" fails after "ab" was asked, its error is dropped and cannot cover
    // the newer result.
    if (!self || !self->m_latest.isLatest(ticket)) co_return;
    self->setState(std::move(next));
}

Provider<SupplierListNotifier> supplierListNotifierProvider("supplierListNotifierProvider", [](Container& c) {
    return std::make_shared<SupplierListNotifier>(c.read(supplierRepositoryProvider));
});

SupplierFormNotifier::SupplierFormNotifier(Container& container, SupplierRepository& repository, QObject* parent)
    : StateHolder<SupplierFormState>(SupplierFormIdle{}, parent), m_container(container), m_repository(repository) {}

QCoro::Task<void> SupplierFormNotifier::save(std::optional<QString> id, bool active, SupplierFields fields) {
    QPointer<SupplierFormNotifier> self(this);
    // Copied before the await, since the cache is invalidated afterwards even if the form has been
    // closed and its members are gone. The container itself has to outlive the call.
    Container* container = &m_container;
    setState(SupplierFormLoading{});
    SupplierFormState outcome;
    try {
        SupplierEntity saved;
        // The active flag travels only with an update; creating a supplier ignores it.
        if (!id) {
            auto call = m_repository.createSupplier(std::move(fields));
            saved = co_await call;
        } else {
            auto call = m_repository.updateSupplier(*id, active, std::move(fields));
            saved = co_await call;
        }
        // Runs before the success state is set, so whoever reacts to that state by asking for the
        // picker's suppliers no longer gets the old list. A failed save skips it and the cache
        // stays.
        container->read(suppliersForPickerProvider).invalidate();
        outcome = SupplierFormSuccess{saved};
    } catch (const SupplierException& e) {
        outcome = SupplierFormFailure{e.message()};
    } catch (...) {
        outcome = SupplierFormFailure{QStringLiteral("Error inesperado. Intenta de nuevo.")};
    }
    if (self) self->setState(std::move(outcome));
}

QCoro::Task<void> SupplierFormNotifier::remove(QString id) {
    QPointer<SupplierFormNotifier> self(this);
    Container* container = &m_container;
    setState(SupplierFormLoading{});
    SupplierFormState outcome;
    try {
        auto call = m_repository.deleteSupplier(std::move(id));
        co_await call;
        // Not tied to the form still being open: the supplier is deleted either way, and the
        // picker must stop offering it.
        container->read(suppliersForPickerProvider).invalidate();
        outcome = SupplierFormDeleted{};
    } catch (const SupplierException& e) {
        outcome = SupplierFormFailure{e.message()};
    } catch (...) {
        outcome = SupplierFormFailure{QStringLiteral("Error al eliminar el proveedor.")};
    }
    if (self) self->setState(std::move(outcome));
}

void SupplierFormNotifier::reset() {
    setState(SupplierFormIdle{});
}

QCoro::Task<QList<SupplierEntity>> SupplierPickerCache::forOrg(QString orgId) {
    // The iterator is used only before the await; an invalidation during the wait would leave it
    // dangling. The organisation serves as the cache key and is not part of the request. Calls
    // made before the first answer arrives each send their own request.
    const auto it = m_cache.find(orgId);
    // A copy: co_return moves a named value out, and the cache would be left empty.
    if (it != m_cache.end()) co_return QList<SupplierEntity>(it->second);
    QPointer<SupplierPickerCache> self(this);
    // Remembered before the request to detect an invalidation during it: if it is 3 here and 4
    // when the answer comes, the list is returned to the caller but not stored.
    const quint64 generation = m_generation;
    auto call = m_container.read(supplierRepositoryProvider).listSuppliers(200, QString());
    const SupplierListPage page = co_await call;  // a failure is thrown, and not kept
    // An answer that started before a change in the supplier screens is used but not kept.
    if (self && generation == self->m_generation) self->m_cache[orgId] = page.suppliers;
    co_return page.suppliers;
}

void SupplierPickerCache::invalidate() {
    m_cache.clear();
    // Raised along with the clearing and before the signal, so a listener that asks again at once
    // starts under the new number and its answer can be kept. Clearing alone would let a request
    // already under way store its older list.
    ++m_generation;
    Q_EMIT invalidated();
}

Provider<SupplierPickerCache> suppliersForPickerProvider("suppliersForPickerProvider", [](Container& c) {
    return std::make_shared<SupplierPickerCache>(c);
});

}  // namespace palvenor

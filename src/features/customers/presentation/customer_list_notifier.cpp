/*
 * Fetches customers and publishes the result as a loading, loaded or failed state. load() and
 * fetch() each take a ticket from m_latest and hand it to run(), which makes the call and sets the
 * state only if that ticket is still the newest. load() returns to the loading state first, while
 * fetch() leaves the present state up.
 */
#include "features/customers/presentation/customer_list_notifier.h"

#include "features/customers/data/customer_repository_impl.h"
#include "features/customers/domain/customer_exceptions.h"
#include "features/customers/domain/customer_repository.h"

namespace palvenor {

// Begins as loading, so a page shown before the first request does not look like an empty list.
CustomerListNotifier::CustomerListNotifier(std::shared_ptr<ListCustomers> list, QObject* parent)
    : StateHolder<CustomerListState>(CustomerListLoading{}, parent), m_list(std::move(list)) {}

QCoro::Task<void> CustomerListNotifier::load(QString /*orgId*/, std::optional<QString> clientType) {
    const LatestRequest::Ticket ticket = m_latest.next();
    setState(CustomerListLoading{});
    auto task = run(QPointer<CustomerListNotifier>(this), m_list, ticket, QString(), std::move(clientType));
    co_await task;
}

QCoro::Task<void> CustomerListNotifier::fetch(QString /*orgId*/, QString search, std::optional<QString> clientType) {
    // The server takes the organisation from the session.
    const LatestRequest::Ticket ticket = m_latest.next();
    auto task = run(QPointer<CustomerListNotifier>(this), m_list, ticket, std::move(search), std::move(clientType));
    co_await task;
}

// Static and given its own share of the list call, so it can finish after the notifier is gone. If
// "ana" is sent after "an", a late answer to "an" is dropped, failures included.
QCoro::Task<void> CustomerListNotifier::run(QPointer<CustomerListNotifier> self, std::shared_ptr<ListCustomers> list,
                                            LatestRequest::Ticket ticket, QString search,
                                            std::optional<QString> clientType) {
    CustomerListState next;
    try {
        auto call = (*list)(search, clientType);
        const CustomerPage page = co_await call;
        next = CustomerListLoaded{page.customers, page.total, search, clientType};
    } catch (const CustomerException& e) {
        next = CustomerListFailure{e.message()};
    } catch (...) {
        next = CustomerListFailure{QStringLiteral("Error inesperado al cargar los clientes.")};
    }
    // An answer overtaken by a newer request is dropped.
    if (!self || !self->m_latest.isLatest(ticket)) co_return;
    self->setState(std::move(next));
}

Provider<CustomerListNotifier> customerListNotifierProvider("customerListNotifierProvider", [](Container& c) {
    return std::make_shared<CustomerListNotifier>(c.readShared(listCustomersProvider));
});

}  // namespace palvenor

/*
 * Turns list requests into one of three states a page can draw: loading, loaded or failed. Both
 * entry points take a ticket before anything is awaited and pass it to one shared coroutine, which
 * asks the use case, turns the answer or an exception into a state, and publishes it if the ticket
 * is still the latest. Loads and searches draw tickets from the same counter, so either kind
 * overtakes the other.
 */
#include "features/services/presentation/service_list_notifier.h"

#include "features/services/data/service_repository_impl.h"
#include "features/services/domain/service_exceptions.h"
#include "features/services/domain/service_repository.h"

namespace palvenor {

ServiceListNotifier::ServiceListNotifier(std::shared_ptr<ListServices> list, QObject* parent)
    : StateHolder<ServiceListState>(ServiceListLoading{}, parent), m_list(std::move(list)) {}

QCoro::Task<void> ServiceListNotifier::load(QString orgId) {
    const LatestRequest::Ticket ticket = m_latest.next();
    setState(ServiceListLoading{});
    auto task = run(QPointer<ServiceListNotifier>(this), m_list, ticket, std::move(orgId), QString());
    co_await task;
}

QCoro::Task<void> ServiceListNotifier::fetch(QString orgId, QString search) {
    const LatestRequest::Ticket ticket = m_latest.next();
    auto task = run(QPointer<ServiceListNotifier>(this), m_list, ticket, std::move(orgId), std::move(search));
    co_await task;
}

// Static, with the notifier behind a QPointer and the use case held by its own shared_ptr, so a
// call still pending when the notifier is destroyed can finish without touching it.
QCoro::Task<void> ServiceListNotifier::run(QPointer<ServiceListNotifier> self, std::shared_ptr<ListServices> list,
                                           LatestRequest::Ticket ticket, QString orgId, QString search) {
    ServiceListState next;
    try {
        auto call = (*list)(orgId, search);
        const ServicePage page = co_await call;
        next = ServiceListLoaded{page.services, page.total, search};
    } catch (const ServiceException& e) {
        next = ServiceListFailure{e.message()};
    } catch (...) {
        next = ServiceListFailure{QStringLiteral("Error inesperado al cargar los servicios.")};
    }
    // An answer overtaken by a newer request is dropped.
    if (!self || !self->m_latest.isLatest(ticket)) co_return;
    self->setState(std::move(next));
}

Provider<ServiceListNotifier> serviceListNotifierProvider("serviceListNotifierProvider", [](Container& c) {
    return std::make_shared<ServiceListNotifier>(c.readShared(listServicesUseCaseProvider));
});

}  // namespace palvenor

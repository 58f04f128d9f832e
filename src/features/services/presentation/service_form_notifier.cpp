/*
 * Runs a save or a delete for the service form and publishes its progress as states: loading at
 * once, then success, deleted or a failure with its message. The public methods pass everything on
 * to static coroutines, which hold the use cases by shared pointer and the notifier by QPointer,
 * so the form may go away while the server is still answering. Exceptions from the use cases end
 * as failure states and do not reach the caller.
 */
#include "features/services/presentation/service_form_notifier.h"

#include "features/services/data/service_repository_impl.h"
#include "features/services/domain/service_exceptions.h"
#include "features/services/domain/service_repository.h"

namespace palvenor {

ServiceFormNotifier::ServiceFormNotifier(std::shared_ptr<CreateService> create, std::shared_ptr<UpdateService> update,
                                         std::shared_ptr<DeleteService> remove, QObject* parent)
    : StateHolder<ServiceFormState>(ServiceFormIdle{}, parent),
      m_create(std::move(create)),
      m_update(std::move(update)),
      m_remove(std::move(remove)) {}

QCoro::Task<void> ServiceFormNotifier::save(std::optional<QString> id, bool active, ServiceFields fields) {
    // Set before the first suspension, so listeners hear of the loading state before the request
    // starts.
    setState(ServiceFormLoading{});
    auto task = runSave(QPointer<ServiceFormNotifier>(this), m_create, m_update, std::move(id), active, std::move(fields));
    co_await task;
}

QCoro::Task<void> ServiceFormNotifier::remove(QString serviceId) {
    setState(ServiceFormLoading{});
    auto task = runRemove(QPointer<ServiceFormNotifier>(this), m_remove, std::move(serviceId));
    co_await task;
}

// Static, so that no use of this can slip in after a suspension; all it needs arrives by value.
QCoro::Task<void> ServiceFormNotifier::runSave(QPointer<ServiceFormNotifier> self, std::shared_ptr<CreateService> create,
                                               std::shared_ptr<UpdateService> update, std::optional<QString> id,
                                               bool active, ServiceFields fields) {
    ServiceFormState next;
    try {
        if (id) {
            auto call = (*update)(*id, active, std::move(fields));
            co_await call;
        } else {
            auto call = (*create)(std::move(fields));
            co_await call;
        }
        // Reached even if the local copy failed, since the repository only logs that.
        next = ServiceFormSuccess{};
    } catch (const ServiceException& e) {
        // The family's messages go to the user as they are; anything else gets the fixed text
        // below.
        next = ServiceFormFailure{e.message()};
    } catch (...) {
        next = ServiceFormFailure{QStringLiteral("Error inesperado. Intenta de nuevo.")};
    }
    // Null when the notifier was destroyed during the wait. The outcome is then dropped, though
    // the server may have applied the change.
    if (self) self->setState(std::move(next));
}

QCoro::Task<void> ServiceFormNotifier::runRemove(QPointer<ServiceFormNotifier> self,
                                                 std::shared_ptr<DeleteService> remove, QString serviceId) {
    ServiceFormState next;
    try {
        auto call = (*remove)(serviceId);
        co_await call;
        next = ServiceFormDeleted{};
    } catch (const ServiceException& e) {
        next = ServiceFormFailure{e.message()};
    } catch (...) {
        next = ServiceFormFailure{QStringLiteral("Error al eliminar el servicio.")};
    }
    if (self) self->setState(std::move(next));
}

// The factory ignores the key, which only separates one notifier from another; the service id
// reaches the notifier later through save or remove.
ProviderFamily<ServiceFormNotifier, QString> serviceFormNotifierProvider(
    "serviceFormNotifierProvider", [](Container& c, const QString&) {
        return std::make_shared<ServiceFormNotifier>(c.readShared(createServiceUseCaseProvider),
                                                     c.readShared(updateServiceUseCaseProvider),
                                                     c.readShared(deleteServiceUseCaseProvider));
    });

}  // namespace palvenor

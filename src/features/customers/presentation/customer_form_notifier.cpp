/*
 * Runs a save or a delete and publishes its progress as a CustomerFormState. save and remove set
 * the loading state, then await a static coroutine that calls the use case and sets the final
 * state. Exceptions from the use case end as a failure state, so whoever awaits the task learns
 * the outcome from the state and not from a throw.
 */
#include "features/customers/presentation/customer_form_notifier.h"

#include "features/customers/data/customer_repository_impl.h"
#include "features/customers/domain/customer_exceptions.h"
#include "features/customers/domain/customer_repository.h"

namespace palvenor {

CustomerFormNotifier::CustomerFormNotifier(std::shared_ptr<CreateCustomer> create, std::shared_ptr<UpdateCustomer> update,
                                           std::shared_ptr<DeleteCustomer> remove, QObject* parent)
    : StateHolder<CustomerFormState>(CustomerFormIdle{}, parent),
      m_create(std::move(create)),
      m_update(std::move(update)),
      m_remove(std::move(remove)) {}

QCoro::Task<void> CustomerFormNotifier::save(std::optional<QString> id, QString /*orgId*/, bool active,
                                             CustomerFields fields) {
    setState(CustomerFormLoading{});
    // From here on save uses no member, so the notifier may be destroyed while the task is
    // awaited.
    auto task = runSave(QPointer<CustomerFormNotifier>(this), m_create, m_update, std::move(id), active, std::move(fields));
    co_await task;
}

QCoro::Task<void> CustomerFormNotifier::remove(QString customerId) {
    setState(CustomerFormLoading{});
    auto task = runRemove(QPointer<CustomerFormNotifier>(this), m_remove, std::move(customerId));
    co_await task;
}

// Static, with its own shared use cases, so a request already under way can finish without the
// notifier; self is then null and the outcome is dropped.
QCoro::Task<void> CustomerFormNotifier::runSave(QPointer<CustomerFormNotifier> self,
                                                std::shared_ptr<CreateCustomer> create,
                                                std::shared_ptr<UpdateCustomer> update, std::optional<QString> id,
                                                bool active, CustomerFields fields) {
    // Starts as CustomerFormIdle, the variant's first alternative; every path below replaces it.
    CustomerFormState next;
    try {
        // Tests whether an id is present, not whether it has text: an id holding an empty string
        // still goes to the update.
        if (id) {
            auto call = (*update)(*id, active, std::move(fields));
            CustomerEntity saved = co_await call;
            next = CustomerFormSuccess{std::move(saved)};
        } else {
            auto call = (*create)(std::move(fields));
            CustomerEntity saved = co_await call;
            next = CustomerFormSuccess{std::move(saved)};
        }
    } catch (const CustomerException& e) {
        // Errors of the customer family keep their own message, such as the not-found text;
        // anything else gets a general one.
        next = CustomerFormFailure{e.message()};
    } catch (...) {
        next = CustomerFormFailure{QStringLiteral("Error inesperado. Intenta de nuevo.")};
    }
    // Both outcomes meet here, so the loading state is replaced exactly once per run.
    if (self) self->setState(std::move(next));
}

// Follows the same pattern as runSave: by-value use case, one final state, nothing published once
// the notifier is gone.
QCoro::Task<void> CustomerFormNotifier::runRemove(QPointer<CustomerFormNotifier> self,
                                                  std::shared_ptr<DeleteCustomer> remove, QString customerId) {
    CustomerFormState next;
    try {
        auto call = (*remove)(customerId);
        co_await call;
        // A delete returns no customer, so it has a state of its own and not a success with an
        // empty entity.
        next = CustomerFormDeleted{};
    } catch (const CustomerException& e) {
        next = CustomerFormFailure{e.message()};
    } catch (...) {
        next = CustomerFormFailure{QStringLiteral("Error al eliminar el cliente.")};
    }
    if (self) self->setState(std::move(next));
}

// The key only separates entries and does not affect how the notifier is built. No QObject parent
// is passed, because the shared pointer owns the notifier and a parent would delete it a second
// time.
ProviderFamily<CustomerFormNotifier, QString> customerFormNotifierProvider(
    "customerFormNotifierProvider", [](Container& c, const QString&) {
        return std::make_shared<CustomerFormNotifier>(c.readShared(createCustomerUseCaseProvider),
                                                      c.readShared(updateCustomerUseCaseProvider),
                                                      c.readShared(deleteCustomerUseCaseProvider));
    });

}  // namespace palvenor

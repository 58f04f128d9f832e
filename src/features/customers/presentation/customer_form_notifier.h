#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/customers/domain/customer_entity.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <variant>

namespace palvenor {

class CreateCustomer;
class UpdateCustomer;
class DeleteCustomer;

struct CustomerFormIdle {};
struct CustomerFormLoading {};
struct CustomerFormSuccess {
    CustomerEntity customer;  // as the server saved it
};
struct CustomerFormFailure {
    QString message;
};
struct CustomerFormDeleted {};
using CustomerFormState =
    std::variant<CustomerFormIdle, CustomerFormLoading, CustomerFormSuccess, CustomerFormFailure, CustomerFormDeleted>;

// Creates, changes or deletes one customer on the server; writes nothing locally.
class CustomerFormNotifier : public StateHolder<CustomerFormState> {
public:
    CustomerFormNotifier(std::shared_ptr<CreateCustomer> create, std::shared_ptr<UpdateCustomer> update,
                         std::shared_ptr<DeleteCustomer> remove, QObject* parent = nullptr);

    // Without id a creation (which carries no active flag), with id an update of every field.
    // The organisation is the session's on the server; it is taken here and not sent.
    QCoro::Task<void> save(std::optional<QString> id, QString orgId, bool active, CustomerFields fields);
    QCoro::Task<void> remove(QString customerId);
    void reset() { setState(CustomerFormIdle{}); }
    bool isLoading() const { return std::holds_alternative<CustomerFormLoading>(state()); }

private:
    static QCoro::Task<void> runSave(QPointer<CustomerFormNotifier> self, std::shared_ptr<CreateCustomer> create,
                                     std::shared_ptr<UpdateCustomer> update, std::optional<QString> id, bool active,
                                     CustomerFields fields);
    static QCoro::Task<void> runRemove(QPointer<CustomerFormNotifier> self, std::shared_ptr<DeleteCustomer> remove,
                                       QString customerId);

    std::shared_ptr<CreateCustomer> m_create;
    std::shared_ptr<UpdateCustomer> m_update;
    std::shared_ptr<DeleteCustomer> m_remove;
};

// Shared by whichever customer form is on screen (read with the empty key), dropped when no form
// or sheet holds it; the create sheet resets it when it opens.
extern ProviderFamily<CustomerFormNotifier, QString> customerFormNotifierProvider;

}  // namespace palvenor

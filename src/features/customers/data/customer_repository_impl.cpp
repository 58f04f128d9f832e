/*
 * Passes each repository call straight to the gRPC datasource and wires the customer use cases
 * into providers. A use case provider reads the repository provider, which in turn reads the
 * datasource provider. The picker family sits on top of the list use case and wraps its call in a
 * LoadedValue. Nothing here catches an exception, so a datasource failure reaches the awaiting
 * code unchanged.
 */
#include "features/customers/data/customer_repository_impl.h"

#include "features/customers/data/customer_grpc_datasource.h"

namespace palvenor {

QCoro::Task<CustomerPage> CustomerRepositoryImpl::listCustomers(int pageSize, QString search,
                                                                std::optional<QString> clientType) {
    // Like the three methods below, a plain function and not a coroutine: it hands back the
    // datasource's own task.
    return m_datasource->listCustomers(pageSize, std::move(search), std::move(clientType));
}

QCoro::Task<CustomerEntity> CustomerRepositoryImpl::createCustomer(CustomerFields fields) {
    return m_datasource->createCustomer(std::move(fields));
}

QCoro::Task<CustomerEntity> CustomerRepositoryImpl::updateCustomer(QString id, bool active, CustomerFields fields) {
    return m_datasource->updateCustomer(std::move(id), active, std::move(fields));
}

QCoro::Task<void> CustomerRepositoryImpl::deleteCustomer(QString id) {
    return m_datasource->deleteCustomer(std::move(id));
}

Provider<CustomerRepository> customerRepositoryProvider("customerRepositoryProvider", [](Container& c) {
    return std::make_shared<CustomerRepositoryImpl>(c.readShared(customerGrpcDatasourceProvider));
});
Provider<ListCustomers> listCustomersProvider("listCustomersProvider", [](Container& c) {
    return std::make_shared<ListCustomers>(c.readShared(customerRepositoryProvider));
});
Provider<CreateCustomer> createCustomerUseCaseProvider("createCustomerUseCaseProvider", [](Container& c) {
    return std::make_shared<CreateCustomer>(c.readShared(customerRepositoryProvider));
});
Provider<UpdateCustomer> updateCustomerUseCaseProvider("updateCustomerUseCaseProvider", [](Container& c) {
    return std::make_shared<UpdateCustomer>(c.readShared(customerRepositoryProvider));
});
Provider<DeleteCustomer> deleteCustomerUseCaseProvider("deleteCustomerUseCaseProvider", [](Container& c) {
    return std::make_shared<DeleteCustomer>(c.readShared(customerRepositoryProvider));
});

namespace {
// The use case and the text are taken by value, so the coroutine frame keeps both alive while the
// server call is suspended.
QCoro::Task<QList<CustomerEntity>> customersForPicker(std::shared_ptr<ListCustomers> list, QString search) {
    auto call = (*list)(search, std::nullopt);
    const CustomerPage page = co_await call;
    // page.total is dropped: the entry holds the customers alone.
    co_return QList<CustomerEntity>(page.customers);
}
}  // namespace

ProviderFamily<LoadedValue<QList<CustomerEntity>>, std::pair<QString, QString>> customersForPickerProvider(
    "customersForPickerProvider", [](Container& c, const std::pair<QString, QString>& key) {
        std::shared_ptr<ListCustomers> list = c.readShared(listCustomersProvider);
        const QString search = key.second;
        // The loader captures copies of the use case and the text, not c or key, so it can still
        // run after this factory has returned.
        return std::make_shared<LoadedValue<QList<CustomerEntity>>>(
            [list, search] { return customersForPicker(list, search); });
    });

}  // namespace palvenor

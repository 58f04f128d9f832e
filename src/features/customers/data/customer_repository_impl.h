#pragma once

#include "core/providers/container.h"
#include "features/catalog/domain/loaded_value.h"
#include "features/customers/domain/customer_repository.h"

#include <utility>

namespace palvenor {

class CustomerGrpcDatasource;

class CustomerRepositoryImpl : public CustomerRepository {
public:
    explicit CustomerRepositoryImpl(std::shared_ptr<CustomerGrpcDatasource> datasource)
        : m_datasource(std::move(datasource)) {}

    QCoro::Task<CustomerPage> listCustomers(int pageSize, QString search, std::optional<QString> clientType) override;
    QCoro::Task<CustomerEntity> createCustomer(CustomerFields fields) override;
    QCoro::Task<CustomerEntity> updateCustomer(QString id, bool active, CustomerFields fields) override;
    QCoro::Task<void> deleteCustomer(QString id) override;

private:
    std::shared_ptr<CustomerGrpcDatasource> m_datasource;
};

extern Provider<CustomerRepository> customerRepositoryProvider;
extern Provider<ListCustomers> listCustomersProvider;
extern Provider<CreateCustomer> createCustomerUseCaseProvider;
extern Provider<UpdateCustomer> updateCustomerUseCaseProvider;
extern Provider<DeleteCustomer> deleteCustomerUseCaseProvider;

// (organisation id, search text): the server's first 50 customers for the text, any type. The
// organisation id only keys the entry. A failed call is the entry's error.
extern ProviderFamily<LoadedValue<QList<CustomerEntity>>, std::pair<QString, QString>> customersForPickerProvider;

}  // namespace palvenor

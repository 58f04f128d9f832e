/*
 * Defines the repository interface for customers and one small callable use case for each of its
 * operations. A use case holds a shared repository and returns the repository's task directly, so
 * results and errors pass through untouched. Callers depend on these types and not on the gRPC
 * datasource behind them.
 */
#pragma once

#include "features/customers/domain/customer_entity.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace palvenor {

// Customers are kept on the server: every operation here is online and touches no local table.
class CustomerRepository {
public:
    virtual ~CustomerRepository() = default;
    virtual QCoro::Task<CustomerPage> listCustomers(int pageSize, QString search,
                                                    std::optional<QString> clientType) = 0;
    virtual QCoro::Task<CustomerEntity> createCustomer(CustomerFields fields) = 0;
    virtual QCoro::Task<CustomerEntity> updateCustomer(QString id, bool active, CustomerFields fields) = 0;
    virtual QCoro::Task<void> deleteCustomer(QString id) = 0;
};

// Callers choose the text and the type but not the page size, which is fixed here for all of them.
class ListCustomers {
public:
    static constexpr int kPageSize = 50;
    explicit ListCustomers(std::shared_ptr<CustomerRepository> r) : m_repository(std::move(r)) {}
    // Leaving clientType out asks for customers of any type.
    QCoro::Task<CustomerPage> operator()(QString search, std::optional<QString> clientType = std::nullopt) const {
        return m_repository->listCustomers(kPageSize, std::move(search), std::move(clientType));
    }

private:
    std::shared_ptr<CustomerRepository> m_repository;
};

class CreateCustomer {
public:
    // The repository must not be null, since the call operator dereferences it unchecked; the same
    // holds for the other use cases.
    explicit CreateCustomer(std::shared_ptr<CustomerRepository> r) : m_repository(std::move(r)) {}
    QCoro::Task<CustomerEntity> operator()(CustomerFields fields) const {
        return m_repository->createCustomer(std::move(fields));
    }

private:
    std::shared_ptr<CustomerRepository> m_repository;
};

class UpdateCustomer {
public:
    explicit UpdateCustomer(std::shared_ptr<CustomerRepository> r) : m_repository(std::move(r)) {}
    // id and active travel beside the fields because CustomerFields has neither. All fields are
    // sent, so the caller must pass the complete set and not just the changed ones.
    QCoro::Task<CustomerEntity> operator()(QString id, bool active, CustomerFields fields) const {
        return m_repository->updateCustomer(std::move(id), active, std::move(fields));
    }

private:
    std::shared_ptr<CustomerRepository> m_repository;
};

class DeleteCustomer {
public:
    explicit DeleteCustomer(std::shared_ptr<CustomerRepository> r) : m_repository(std::move(r)) {}
    QCoro::Task<void> operator()(QString id) const { return m_repository->deleteCustomer(std::move(id)); }

private:
    std::shared_ptr<CustomerRepository> m_repository;
};

}  // namespace palvenor

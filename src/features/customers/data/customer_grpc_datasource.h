#pragma once

#include "core/providers/container.h"
#include "features/customers/domain/customer_entity.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace customer {
class CustomerItem;
}

namespace palvenor {

// Empty optional texts are none; tags copied; an empty or unreadable time none.
CustomerEntity customerFromWire(const ::customer::CustomerItem& item);

// "/customer.CustomerService/*": a fresh client per call on the core channel; gRPC failures
// become the CustomerException family. Nothing is stored here.
class CustomerGrpcDatasource {
public:
    explicit CustomerGrpcDatasource(Container& container) : m_container(container) {}
    virtual ~CustomerGrpcDatasource() = default;

    // Page 1 of the given size; the search text as typed; no type is the empty text.
    virtual QCoro::Task<CustomerPage> listCustomers(int pageSize, QString search, std::optional<QString> clientType);
    virtual QCoro::Task<QList<CustomerEntity>> getCustomersSync(QString lastUpdatedAt);
    // Every field is sent; an absent optional text as the empty text (so a cleared field clears).
    virtual QCoro::Task<CustomerEntity> createCustomer(CustomerFields fields);
    virtual QCoro::Task<CustomerEntity> updateCustomer(QString id, bool active, CustomerFields fields);
    virtual QCoro::Task<void> deleteCustomer(QString id);

private:
    Container& m_container;
};

extern Provider<CustomerGrpcDatasource> customerGrpcDatasourceProvider;

}  // namespace palvenor

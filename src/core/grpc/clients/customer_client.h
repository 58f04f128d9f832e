/*
 * Declares the typed calls to list, sync, create, update and delete customers. The two reading
 * calls share one reply type and so do the two saving calls, while deleting has its own; a request
 * object is handed over by value.
 */
#pragma once

#include "core/grpc/service_client.h"

#include "customer.pb.h"

#include <qcoro/qcorotask.h>

namespace palvenor::api {

// Typed client of "customer.CustomerService": customers.
class CustomerServiceClient : public ServiceClient {
public:
    using ServiceClient::ServiceClient;

    QCoro::Task<::customer::ListCustomersResponse> listCustomers(::customer::ListCustomersRequest request);
    QCoro::Task<::customer::ListCustomersResponse> getCustomersSync(::customer::GetCustomersSyncRequest request);
    QCoro::Task<::customer::CustomerResponse> createCustomer(::customer::CreateCustomerRequest request);
    QCoro::Task<::customer::CustomerResponse> updateCustomer(::customer::UpdateCustomerRequest request);
    QCoro::Task<::customer::DeleteCustomerResponse> deleteCustomer(::customer::DeleteCustomerRequest request);
};

}  // namespace palvenor::api

/*
 * Sends customer requests as unary calls, fixing for each method the remote path and the reply
 * message. Nothing is checked or cached here; the request goes on as the caller filled it.
 */
#include "core/grpc/clients/customer_client.h"

#include <utility>

namespace palvenor::api {

QCoro::Task<::customer::ListCustomersResponse> CustomerServiceClient::listCustomers(::customer::ListCustomersRequest request) {
    return unary<::customer::ListCustomersResponse>("/customer.CustomerService/ListCustomers", std::move(request));
}

// Uses the same ListCustomersResponse as listCustomers but a different request type, so code that
// reads the reply can serve both.
QCoro::Task<::customer::ListCustomersResponse> CustomerServiceClient::getCustomersSync(::customer::GetCustomersSyncRequest request) {
    return unary<::customer::ListCustomersResponse>("/customer.CustomerService/GetCustomersSync", std::move(request));
}

QCoro::Task<::customer::CustomerResponse> CustomerServiceClient::createCustomer(::customer::CreateCustomerRequest request) {
    return unary<::customer::CustomerResponse>("/customer.CustomerService/CreateCustomer", std::move(request));
}

// Create and update share CustomerResponse, so exchanging their paths would still compile.
QCoro::Task<::customer::CustomerResponse> CustomerServiceClient::updateCustomer(::customer::UpdateCustomerRequest request) {
    return unary<::customer::CustomerResponse>("/customer.CustomerService/UpdateCustomer", std::move(request));
}

QCoro::Task<::customer::DeleteCustomerResponse> CustomerServiceClient::deleteCustomer(::customer::DeleteCustomerRequest request) {
    return unary<::customer::DeleteCustomerResponse>("/customer.CustomerService/DeleteCustomer", std::move(request));
}

}  // namespace palvenor::api

/*
 * Translates between customer entities and the generated gRPC messages. Each operation fills its
 * request, makes a client, awaits the reply and converts it to entities. GrpcError is handed to
 * throwCustomerError(), so callers deal with the customer errors raised there; other exceptions
 * pass through unchanged.
 */
#include "features/customers/data/customer_grpc_datasource.h"

#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/clients/customer_client.h"
#include "core/grpc/grpc_providers.h"
#include "core/grpc/reply_checks.h"
#include "customer.pb.h"
#include "features/customers/domain/customer_exceptions.h"

namespace palvenor {

// Protobuf string getters return text even for an unset field, so optional details go through
// optionalText(), while id, organisation, type, RUT and name are taken as they are. A field added
// here usually needs its counterpart in fill().
CustomerEntity customerFromWire(const ::customer::CustomerItem& item) {
    CustomerEntity c;
    c.id = QString::fromStdString(item.id());
    c.orgId = QString::fromStdString(item.orgid());
    c.clientType = QString::fromStdString(item.clienttype());
    c.rut = QString::fromStdString(item.rut());
    c.name = QString::fromStdString(item.name());
    c.giro = optionalText(item.giro());
    c.phone = optionalText(item.phone());
    c.email = optionalText(item.email());
    c.note = optionalText(item.note());
    c.cityCode = optionalText(item.citycode());
    c.commune = optionalText(item.commune());
    c.streetAddress = optionalText(item.streetaddress());
    c.reference = optionalText(item.reference());
    c.facebook = optionalText(item.facebook());
    c.twitter = optionalText(item.twitter());
    c.active = item.active();
    for (const auto& t : item.tags()) c.tags.append(QString::fromStdString(t));
    c.updatedAt = parseWireTime(item.updatedat());
    return c;
}

namespace {

// Builds a client for each call from the container's current channel and a new key interceptor, so
// nothing is kept between calls.
api::CustomerServiceClient customerClient(Container& c) {
    return api::CustomerServiceClient(c.read(api::grpcChannelProvider), api::ApiKeyInterceptor::create(c));
}

// A template because the create and update requests are separate generated types that share these
// setter names. The id and active flag belong to updates only and are set by updateCustomer().
template <class Request>
void fill(Request& r, const CustomerFields& f) {
    r.set_clienttype(f.clientType.toStdString());
    r.set_rut(f.rut.toStdString());
    r.set_name(f.name.toStdString());
    r.set_giro(wireText(f.giro));
    r.set_phone(wireText(f.phone));
    r.set_email(wireText(f.email));
    r.set_note(wireText(f.note));
    r.set_citycode(wireText(f.cityCode));
    r.set_commune(wireText(f.commune));
    r.set_streetaddress(wireText(f.streetAddress));
    r.set_reference(wireText(f.reference));
    r.set_facebook(wireText(f.facebook));
    r.set_twitter(wireText(f.twitter));
    // add_tags() appends, so the request must be new: filling one twice with tags a and b would
    // send a, b, a, b.
    for (const QString& t : f.tags) r.add_tags(t.toStdString());
}

}  // namespace

QCoro::Task<CustomerPage> CustomerGrpcDatasource::listCustomers(int pageSize, QString search,
                                                                std::optional<QString> clientType) {
    ::customer::ListCustomersRequest request;
    request.set_search(search.toStdString());
    // Only the first page is requested, so a caller that wants more rows has to ask for a larger
    // pageSize. The reply's total is passed on separately and can exceed the number of rows
    // returned.
    request.set_page(1);
    request.set_pagesize(pageSize);
    request.set_clienttype(wireText(clientType));
    ::customer::ListCustomersResponse reply;
    try {
        auto c = customerClient(m_container);
        auto call = c.listCustomers(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& e) {
        // The code below relies on this call not returning. If it did, the still empty reply would
        // look like a search without matches.
        throwCustomerError(e);
    }
    CustomerPage page;
    page.total = reply.total();
    for (const auto& item : reply.customers()) page.customers.append(customerFromWire(item));
    co_return page;
}

QCoro::Task<QList<CustomerEntity>> CustomerGrpcDatasource::getCustomersSync(QString lastUpdatedAt) {
    ::customer::GetCustomersSyncRequest request;
    // The caller's timestamp text is sent as it is, without being parsed or checked here.
    request.set_lastupdatedat(lastUpdatedAt.toStdString());
    ::customer::ListCustomersResponse reply;
    try {
        auto c = customerClient(m_container);
        auto call = c.getCustomersSync(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& e) {
        throwCustomerError(e);
    }
    QList<CustomerEntity> out;
    out.reserve(reply.customers_size());
    for (const auto& item : reply.customers()) out.append(customerFromWire(item));
    co_return out;
}

QCoro::Task<CustomerEntity> CustomerGrpcDatasource::createCustomer(CustomerFields fields) {
    ::customer::CreateCustomerRequest request;
    fill(request, fields);
    ::customer::CustomerResponse reply;
    try {
        auto c = customerClient(m_container);
        auto call = c.createCustomer(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& e) {
        throwCustomerError(e);
    }
    // The result comes from the server's reply, not from the submitted fields, so it carries the
    // id and update time found there.
    co_return customerFromWire(reply.customer());
}

QCoro::Task<CustomerEntity> CustomerGrpcDatasource::updateCustomer(QString id, bool active, CustomerFields fields) {
    ::customer::UpdateCustomerRequest request;
    request.set_id(id.toStdString());
    request.set_active(active);
    fill(request, fields);
    ::customer::CustomerResponse reply;
    try {
        auto c = customerClient(m_container);
        auto call = c.updateCustomer(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& e) {
        throwCustomerError(e);
    }
    co_return customerFromWire(reply.customer());
}

QCoro::Task<void> CustomerGrpcDatasource::deleteCustomer(QString id) {
    ::customer::DeleteCustomerRequest request;
    request.set_id(id.toStdString());
    try {
        auto c = customerClient(m_container);
        auto call = c.deleteCustomer(std::move(request));
        const auto reply = co_await call;
        // The delete reply brings back no customer, so its success is checked explicitly. The
        // check sits inside the try so that a GrpcError from it is converted like one from the
        // call.
        api::requireSuccess(reply);
    } catch (const api::GrpcError& e) {
        throwCustomerError(e);
    }
}

Provider<CustomerGrpcDatasource> customerGrpcDatasourceProvider(
    "customerGrpcDatasourceProvider", [](Container& c) { return std::make_shared<CustomerGrpcDatasource>(c); });

}  // namespace palvenor

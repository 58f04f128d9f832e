/*
 * Talks to the service catalog over gRPC and converts between its wire messages and the domain
 * types. Each operation fills a request, builds a client from the container, awaits the reply and
 * converts it. A GrpcError goes to throwServiceError, while other exceptions pass through
 * unchanged. Create and update share one function for filling the fields, and both listings share
 * one for reading the page.
 */
#include "features/services/data/service_grpc_datasource.h"

#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/clients/servicecatalog_client.h"
#include "core/grpc/grpc_providers.h"
#include "core/grpc/reply_checks.h"
#include "features/categories/data/category_wire.h"
#include "features/services/domain/service_exceptions.h"
#include "servicecatalog.pb.h"

namespace palvenor {

ServiceEntity serviceFromWire(const ::servicecatalog::ServiceItem& item) {
    ServiceEntity s;
    s.id = QString::fromStdString(item.id());
    s.orgId = QString::fromStdString(item.orgid());
    s.name = QString::fromStdString(item.name());
    s.description = optionalText(item.description());
    s.unitPriceCents = item.unitpricecents();
    s.netPriceCents = item.netpricecents();
    s.taxRatePct = item.taxratepct();
    s.categoryId = optionalText(item.categoryid());
    // Without this check an absent category would be read as a default message and look like a
    // real but empty one.
    if (item.has_category()) s.category = categoryFromWire(item.category());
    s.active = item.active();
    // An empty mode on the wire is read as "fixed".
    s.pricingMode = item.pricingmode().empty() ? QStringLiteral("fixed") : QString::fromStdString(item.pricingmode());
    // Zero or less leaves the duration unset. It mirrors fill, which sends an unset duration as
    // 0.0, so both 1.5 and unset survive a round trip.
    if (item.mindurationhours() > 0) s.minDurationHours = item.mindurationhours();
    s.updatedAt = parseWireTime(item.updatedat());
    return s;
}

namespace {

api::ServiceCatalogServiceClient serviceClient(Container& c) {
    return api::ServiceCatalogServiceClient(c.read(api::grpcChannelProvider), api::ApiKeyInterceptor::create(c));
}

ServicePage pageOf(const ::servicecatalog::ListServicesResponse& reply) {
    ServicePage page;
    // A page size below 1, such as the 0 that protobuf gives for an unset field, becomes 50; a
    // reply of 80 stays 80.
    page.pageSize = reply.pagesize() < 1 ? 50 : reply.pagesize();
    page.total = reply.total();
    page.services.reserve(reply.services_size());
    for (const auto& item : reply.services()) page.services.append(serviceFromWire(item));
    return page;
}

// A template because the create and update requests are unrelated message types with the same
// setters. It writes all the shared fields, so an update sends the full set and not only what
// changed. The tax rate comes from a class constant, not from the caller's fields.
template <class Request>
void fill(Request& r, const ServiceFields& f) {
    r.set_name(f.name.toStdString());
    r.set_description(wireText(f.description));
    r.set_unitpricecents(f.unitPriceCents);
    r.set_netpricecents(f.netPriceCents);
    r.set_taxratepct(ServiceGrpcDatasource::kRequestTaxRatePct);
    r.set_categoryid(wireText(f.categoryId));
    r.set_pricingmode(f.pricingMode.toStdString());
    r.set_mindurationhours(f.minDurationHours.value_or(0.0));
}

}  // namespace

// Asks only for the first page, of up to 80 services; the returned total tells whether there are
// more. The search text is taken by value, so it stays valid in the coroutine while the call is
// pending.
QCoro::Task<ServicePage> ServiceGrpcDatasource::listServices(QString search) {
    ::servicecatalog::ListServicesRequest request;
    request.set_search(search.toStdString());
    request.set_page(1);
    request.set_pagesize(80);
    ::servicecatalog::ListServicesResponse reply;
    try {
        // Client and call are locals of the coroutine, so they stay alive while it is suspended.
        auto c = serviceClient(m_container);
        auto call = c.listServices(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& e) {
        throwServiceError(e);
    }
    co_return pageOf(reply);
}

QCoro::Task<ServicePage> ServiceGrpcDatasource::listServicesSync(QString lastUpdatedAt) {
    ::servicecatalog::GetServicesSyncRequest request;
    request.set_lastupdatedat(lastUpdatedAt.toStdString());
    ::servicecatalog::ListServicesResponse reply;
    try {
        auto c = serviceClient(m_container);
        auto call = c.getServicesSync(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& e) {
        throwServiceError(e);
    }
    co_return pageOf(reply);
}

QCoro::Task<ServiceEntity> ServiceGrpcDatasource::createService(ServiceFields fields) {
    ::servicecatalog::CreateServiceRequest request;
    fill(request, fields);
    ::servicecatalog::ServiceResponse reply;
    try {
        auto c = serviceClient(m_container);
        auto call = c.createService(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& e) {
        throwServiceError(e);
    }
    co_return serviceFromWire(reply.service());
}

// The active flag is a separate argument because fill does not set it, and createService sends
// none.
QCoro::Task<ServiceEntity> ServiceGrpcDatasource::updateService(QString id, bool active, ServiceFields fields) {
    ::servicecatalog::UpdateServiceRequest request;
    request.set_id(id.toStdString());
    request.set_active(active);
    fill(request, fields);
    ::servicecatalog::ServiceResponse reply;
    try {
        auto c = serviceClient(m_container);
        auto call = c.updateService(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& e) {
        throwServiceError(e);
    }
    co_return serviceFromWire(reply.service());
}

QCoro::Task<void> ServiceGrpcDatasource::deleteService(QString id) {
    ::servicecatalog::DeleteServiceRequest request;
    request.set_id(id.toStdString());
    try {
        auto c = serviceClient(m_container);
        auto call = c.deleteService(std::move(request));
        const auto reply = co_await call;
        // This check stays inside the try, so a GrpcError it raises is translated like a failed
        // call.
        api::requireSuccess(reply);
    } catch (const api::GrpcError& e) {
        throwServiceError(e);
    }
}

Provider<ServiceGrpcDatasource> serviceGrpcDatasourceProvider(
    "serviceGrpcDatasourceProvider", [](Container& c) { return std::make_shared<ServiceGrpcDatasource>(c); });

}  // namespace palvenor

#include "core/grpc/clients/servicecatalog_client.h"

#include <utility>

namespace palvenor::api {

QCoro::Task<::servicecatalog::ListServicesResponse> ServiceCatalogServiceClient::listServices(::servicecatalog::ListServicesRequest request) {
    return unary<::servicecatalog::ListServicesResponse>("/servicecatalog.ServiceCatalogService/ListServices", std::move(request));
}

QCoro::Task<::servicecatalog::ListServicesResponse> ServiceCatalogServiceClient::getServicesSync(::servicecatalog::GetServicesSyncRequest request) {
    return unary<::servicecatalog::ListServicesResponse>("/servicecatalog.ServiceCatalogService/GetServicesSync", std::move(request));
}

QCoro::Task<::servicecatalog::ServiceResponse> ServiceCatalogServiceClient::createService(::servicecatalog::CreateServiceRequest request) {
    return unary<::servicecatalog::ServiceResponse>("/servicecatalog.ServiceCatalogService/CreateService", std::move(request));
}

QCoro::Task<::servicecatalog::ServiceResponse> ServiceCatalogServiceClient::updateService(::servicecatalog::UpdateServiceRequest request) {
    return unary<::servicecatalog::ServiceResponse>("/servicecatalog.ServiceCatalogService/UpdateService", std::move(request));
}

QCoro::Task<::servicecatalog::DeleteServiceResponse> ServiceCatalogServiceClient::deleteService(::servicecatalog::DeleteServiceRequest request) {
    return unary<::servicecatalog::DeleteServiceResponse>("/servicecatalog.ServiceCatalogService/DeleteService", std::move(request));
}

}  // namespace palvenor::api

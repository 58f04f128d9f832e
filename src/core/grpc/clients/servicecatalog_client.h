#pragma once

#include "core/grpc/service_client.h"

#include "servicecatalog.pb.h"

#include <qcoro/qcorotask.h>

namespace palvenor::api {

// Typed client of "servicecatalog.ServiceCatalogService": sold services (catalogue of services).
class ServiceCatalogServiceClient : public ServiceClient {
public:
    using ServiceClient::ServiceClient;

    QCoro::Task<::servicecatalog::ListServicesResponse> listServices(::servicecatalog::ListServicesRequest request);
    QCoro::Task<::servicecatalog::ListServicesResponse> getServicesSync(::servicecatalog::GetServicesSyncRequest request);
    QCoro::Task<::servicecatalog::ServiceResponse> createService(::servicecatalog::CreateServiceRequest request);
    QCoro::Task<::servicecatalog::ServiceResponse> updateService(::servicecatalog::UpdateServiceRequest request);
    QCoro::Task<::servicecatalog::DeleteServiceResponse> deleteService(::servicecatalog::DeleteServiceRequest request);
};

}  // namespace palvenor::api

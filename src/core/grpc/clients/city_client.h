#pragma once

#include "core/grpc/service_client.h"

#include "city.pb.h"

#include <qcoro/qcorotask.h>

namespace palvenor::api {

// Typed client of "city.CityService": cities for customer addresses.
class CityServiceClient : public ServiceClient {
public:
    using ServiceClient::ServiceClient;

    QCoro::Task<::city::ListCitiesResponse> listCities(::city::ListCitiesRequest request);
};

}  // namespace palvenor::api

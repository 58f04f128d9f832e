/*
 * Sends the city query as a unary call, pairing its fixed method path with the reply type.
 */
#include "core/grpc/clients/city_client.h"

#include <utility>

namespace palvenor::api {

QCoro::Task<::city::ListCitiesResponse> CityServiceClient::listCities(::city::ListCitiesRequest request) {
    return unary<::city::ListCitiesResponse>("/city.CityService/ListCities", std::move(request));
}

}  // namespace palvenor::api

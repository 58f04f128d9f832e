/*
 * Sends parameter reads and updates as unary calls that share one reply type.
 */
#include "core/grpc/clients/parameters_client.h"

#include <utility>

namespace palvenor::api {

QCoro::Task<::parameters::GetParametersResponse> ParametersServiceClient::getParameters(::parameters::GetParametersRequest request) {
    return unary<::parameters::GetParametersResponse>("/parameters.ParametersService/GetParameters", std::move(request));
}

// The reply is a GetParametersResponse, so a caller can process it with the same code as a read.
QCoro::Task<::parameters::GetParametersResponse> ParametersServiceClient::updateParameters(::parameters::UpdateParametersRequest request) {
    return unary<::parameters::GetParametersResponse>("/parameters.ParametersService/UpdateParameters", std::move(request));
}

}  // namespace palvenor::api

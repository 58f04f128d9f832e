#pragma once

#include "core/grpc/service_client.h"

#include "parameters.pb.h"

#include <qcoro/qcorotask.h>

namespace palvenor::api {

// Typed client of "parameters.ParametersService": organisation operating parameters.
class ParametersServiceClient : public ServiceClient {
public:
    using ServiceClient::ServiceClient;

    QCoro::Task<::parameters::GetParametersResponse> getParameters(::parameters::GetParametersRequest request);
    QCoro::Task<::parameters::GetParametersResponse> updateParameters(::parameters::UpdateParametersRequest request);
};

}  // namespace palvenor::api

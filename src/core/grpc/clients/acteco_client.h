#pragma once

#include "core/grpc/service_client.h"

#include "acteco.pb.h"

#include <qcoro/qcorotask.h>

namespace palvenor::api {

// Typed client of "acteco.ActecoService": economic activity codes of the tax authority.
class ActecoServiceClient : public ServiceClient {
public:
    using ServiceClient::ServiceClient;

    QCoro::Task<::acteco::ListActecoResponse> listActeco(::acteco::ListActecoRequest request);
};

}  // namespace palvenor::api

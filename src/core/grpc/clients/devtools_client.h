#pragma once

#include "core/grpc/service_client.h"

#include "devtools.pb.h"

#include <qcoro/qcorotask.h>

namespace palvenor::api {

// Typed client of "devtools.DevToolsService": developer tools access.
class DevToolsServiceClient : public ServiceClient {
public:
    using ServiceClient::ServiceClient;

    QCoro::Task<::devtools::VerifyDevToolsPasswordResponse> verifyDevToolsPassword(::devtools::VerifyDevToolsPasswordRequest request);
};

}  // namespace palvenor::api

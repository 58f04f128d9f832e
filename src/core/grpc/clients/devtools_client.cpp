/*
 * Sends the password check to the server as a unary call and returns its reply unread; the caller
 * has to interpret the result.
 */
#include "core/grpc/clients/devtools_client.h"

#include <utility>

namespace palvenor::api {

QCoro::Task<::devtools::VerifyDevToolsPasswordResponse> DevToolsServiceClient::verifyDevToolsPassword(::devtools::VerifyDevToolsPasswordRequest request) {
    return unary<::devtools::VerifyDevToolsPasswordResponse>("/devtools.DevToolsService/VerifyDevToolsPassword", std::move(request));
}

}  // namespace palvenor::api

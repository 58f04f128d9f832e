/*
 * Sends a developer-tools password to the server over gRPC and returns its verdict.
 */
#include "features/devtools/data/dev_tools_datasource.h"

#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/clients/devtools_client.h"
#include "core/grpc/grpc_providers.h"

namespace palvenor::devtools {

QCoro::Task<bool> DevToolsGrpcDatasource::verifyPassword(QString password) {
    ::devtools::VerifyDevToolsPasswordRequest request;
    request.set_password(password.toStdString());
    api::DevToolsServiceClient client(m_container.read(api::grpcChannelProvider),
                                      api::ApiKeyInterceptor::create(m_container));
    // The request is moved into the call and must not be used afterwards. A rejected password
    // comes back as false, while a failed call throws, so callers have to tell the two apart.
    auto call = client.verifyDevToolsPassword(std::move(request));
    const ::devtools::VerifyDevToolsPasswordResponse reply = co_await call;
    co_return reply.valid();
}

Provider<DevToolsGrpcDatasource> devToolsDatasourceProvider(
    "devToolsDatasourceProvider", [](Container& c) { return std::make_shared<DevToolsGrpcDatasource>(c); });

}  // namespace palvenor::devtools

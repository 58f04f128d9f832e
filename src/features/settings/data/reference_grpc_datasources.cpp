/*
 * Reads and saves the organisation parameters and lists the economic activity codes through gRPC.
 * A method builds its client from the channel and an API key interceptor taken from the container,
 * awaits the call, and turns the protobuf answer into plain Qt and C++ values. Both parameter
 * methods pass their answer through parametersFrom, so a read and a save are understood the same
 * way. Nothing is cached: asking again means another call.
 */
#include "features/settings/data/reference_grpc_datasources.h"

#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/clients/acteco_client.h"
#include "core/grpc/clients/parameters_client.h"
#include "core/grpc/grpc_providers.h"

namespace palvenor {

namespace {

// Only the block size is tested for presence, because an unset protobuf number reads as 0 and
// would pass for a real size of 0. An answer with no block size and 3 notice days gives none and
// 3.
ServerParameters parametersFrom(const ::parameters::GetParametersResponse& reply) {
    ServerParameters p;
    if (reply.has_defaultleasesize()) p.defaultLeaseSize = reply.defaultleasesize();
    p.blindCashCount = reply.blindcashcount();
    p.requireOpenShift = reply.requireopenshift();
    p.commitmentNotifyDaysBefore = reply.commitmentnotifydaysbefore();
    return p;
}

}  // namespace

QCoro::Task<ServerParameters> ParametersGrpcDatasource::getParameters() {
    api::ParametersServiceClient client(m_container.read(api::grpcChannelProvider),
                                        api::ApiKeyInterceptor::create(m_container));
    // Client and call are locals of the coroutine, so both outlive the suspension while the answer
    // is pending.
    auto call = client.getParameters({});
    const ::parameters::GetParametersResponse reply = co_await call;
    co_return parametersFrom(reply);
}

QCoro::Task<ServerParameters> ParametersGrpcDatasource::updateParameters(bool blindCashCount,
                                                                         qint64 commitmentNotifyDaysBefore,
                                                                         qint64 defaultLeaseSize,
                                                                         bool requireOpenShift) {
    ::parameters::UpdateParametersRequest request;
    // The two numbers arrive as 64-bit values and are narrowed to 32 bits in this request, so they
    // must lie within -2147483648 to 2147483647 to keep their value.
    request.set_defaultleasesize(static_cast<qint32>(defaultLeaseSize));
    request.set_blindcashcount(blindCashCount);
    request.set_requireopenshift(requireOpenShift);
    request.set_commitmentnotifydaysbefore(static_cast<qint32>(commitmentNotifyDaysBefore));
    api::ParametersServiceClient client(m_container.read(api::grpcChannelProvider),
                                        api::ApiKeyInterceptor::create(m_container));
    auto call = client.updateParameters(std::move(request));
    const ::parameters::GetParametersResponse reply = co_await call;
    co_return parametersFrom(reply);
}

QCoro::Task<QList<ActecoEntity>> ActecoGrpcDatasource::listActeco() {
    api::ActecoServiceClient client(m_container.read(api::grpcChannelProvider),
                                    api::ApiKeyInterceptor::create(m_container));
    auto call = client.listActeco({});
    const ::acteco::ListActecoResponse reply = co_await call;
    QList<ActecoEntity> items;
    items.reserve(reply.items_size());
    for (const auto& item : reply.items()) {
        items.append({QString::fromStdString(item.codigo()), QString::fromStdString(item.descripcion())});
    }
    co_return items;
}

Provider<ParametersGrpcDatasource> parametersGrpcDatasourceProvider(
    "parametersGrpcDatasourceProvider", [](Container& c) { return std::make_shared<ParametersGrpcDatasource>(c); });
Provider<ActecoGrpcDatasource> actecoGrpcDatasourceProvider(
    "actecoGrpcDatasourceProvider", [](Container& c) { return std::make_shared<ActecoGrpcDatasource>(c); });

}  // namespace palvenor

/*
 * Fetches the organisation's terminals with one gRPC call and rebuilds the nested reply, terminals
 * holding folio blocks, as a list of domain entities in the order received. A GrpcError goes
 * through throwSiiError with the common error map.
 */
#include "features/settings/data/terminals_grpc_datasource.h"

#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/clients/sii_client.h"
#include "core/grpc/grpc_error.h"
#include "core/grpc/grpc_providers.h"
#include "core/grpc/wire_text.h"
#include "features/sii/data/datasources/sii_grpc_datasource.h"
#include "sii.pb.h"

namespace palvenor {

QCoro::Task<QList<TerminalEntity>> TerminalsGrpcDatasource::listTerminals() {
    ::sii::ListTerminalLeasesRequest request;
    request.set_environment("production");
    api::SiiServiceClient client(m_container.read(api::grpcChannelProvider), api::ApiKeyInterceptor::create(m_container));
    ::sii::ListTerminalLeasesResponse reply;
    try {
        auto call = client.listTerminalLeases(std::move(request));
        reply = co_await call;
    } catch (const api::GrpcError& error) {
        throwSiiError(error, SiiErrorMap::common);
    }
    QList<TerminalEntity> out;
    out.reserve(reply.terminals_size());
    for (const auto& item : reply.terminals()) {
        // A fresh entity per pass, so a terminal without blocks or a readable creation date cannot
        // inherit those of the one before.
        TerminalEntity t;
        t.name = api::text(item.name());
        t.os = api::text(item.os());
        t.storeId = api::text(item.storeid());
        t.storeName = api::text(item.storename());
        t.active = item.active();
        // A date that cannot be parsed leaves createdAt at its default and keeps the terminal in
        // the list; a parsed one is converted to the computer's local time.
        if (const auto created = parseSiiDate(api::text(item.createdat()))) t.createdAt = created->toLocalTime();
        for (const auto& b : item.blocks()) {
            t.blocks << TerminalFolioBlock{b.dtecode(), b.leasestart(), b.leaseend(), b.consumedcount(), b.nextfolio()};
        }
        out << t;
    }
    co_return out;
}

Provider<TerminalsGrpcDatasource> terminalsGrpcDatasourceProvider("terminalsGrpcDatasourceProvider", [](Container& c) {
    return std::make_shared<TerminalsGrpcDatasource>(c);
});

}  // namespace palvenor

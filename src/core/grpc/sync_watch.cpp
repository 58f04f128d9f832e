// The streaming method of the sync client lives with the streaming support it is built on.
#include "core/grpc/clients/sync_client.h"
#include "core/grpc/server_stream.h"

namespace palvenor::api {

std::unique_ptr<ServerStream> SyncServiceClient::watchChanges(::syncpb::WatchChangesRequest request,
                                                              CallOptions options) {
    return openStream("/sync.SyncService/WatchChanges", request, std::move(options));
}

}  // namespace palvenor::api

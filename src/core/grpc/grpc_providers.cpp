#include "core/grpc/grpc_providers.h"

#include "core/grpc/app_config.h"

namespace palvenor::api {

// The channel's destructor shuts it down, so disposing of the container ends both channels.
Provider<ApiChannel> grpcChannelProvider("grpcChannelProvider", [](Container& c) {
    return createGrpcChannel(c.read(appConfigProvider));
});

Provider<ApiChannel> syncChannelProvider("syncChannelProvider", [](Container& c) {
    return createSyncChannel(c.read(appConfigProvider));
});

Provider<CallOptions> syncStreamCallOptionsProvider("syncStreamCallOptionsProvider", [](Container&) {
    return std::make_shared<CallOptions>();
});

}  // namespace palvenor::api

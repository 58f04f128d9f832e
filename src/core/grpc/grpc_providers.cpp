#include "core/grpc/grpc_providers.h"

#include "core/async/worker_pool.h"
#include "core/diagnostics/app_logger.h"
#include "core/grpc/app_config.h"

#include <exception>
#include <vector>

namespace palvenor::api {

// The channel's destructor shuts it down, so disposing of the container ends both channels.
Provider<ApiChannel> grpcChannelProvider("grpcChannelProvider", [](Container& c) {
    return createGrpcChannel(c.read(appConfigProvider));
});

Provider<ApiChannel> syncChannelProvider("syncChannelProvider", [](Container& c) {
    return createSyncChannel(c.read(appConfigProvider));
});

void connectChannelsAhead(Container& container) {
    std::vector<std::shared_ptr<ApiChannel>> channels;
    try {
        channels.push_back(container.readShared(grpcChannelProvider));
        if (!container.read(appConfigProvider).syncHostNormalized().isEmpty()) {
            channels.push_back(container.readShared(syncChannelProvider));
        }
    } catch (const std::exception& e) {
        // The first call makes the channel then, and says what is wrong with it.
        AppLogger::warn(QStringLiteral("grpc"), QStringLiteral("canal no preparado al inicio: ") +
                                                     QString::fromUtf8(e.what()));
        return;
    }
    (void)runOnWorker([channels = std::move(channels)] {
        for (const auto& channel : channels) channel->connectAhead();
    });
}

Provider<CallOptions> syncStreamCallOptionsProvider("syncStreamCallOptionsProvider", [](Container&) {
    return std::make_shared<CallOptions>();
});

}  // namespace palvenor::api

#pragma once

#include "core/grpc/call_options.h"
#include "core/grpc/grpc_channel_factory.h"
#include "core/providers/container.h"

namespace palvenor::api {

// The core channel, made on first read from appConfigProvider; shut down with the container.
extern Provider<ApiChannel> grpcChannelProvider;

// The change-stream channel (keep-alive pings). Read it only when
// AppConfig::syncHostNormalized() is not empty: without a sync host there is no change stream.
extern Provider<ApiChannel> syncChannelProvider;

// Sets the program's channels connecting on a worker thread, so the first connection's set-up
// (the trusted roots, the name look-up) is not paid inside the first call the window makes.
void connectChannelsAhead(Container& container);

// Options the change-stream watcher opens WatchChanges with: nothing, so the stream has no deadline.
extern Provider<CallOptions> syncStreamCallOptionsProvider;

}  // namespace palvenor::api

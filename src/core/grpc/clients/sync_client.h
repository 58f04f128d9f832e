#pragma once

#include "core/grpc/service_client.h"

#include "sync.pb.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace palvenor::api {

// Server-streaming call: emits message(QByteArray) for each reply, finished(code, message) at the
// end, and cancel() stops it. Defined with the streaming call support of this layer.
class ServerStream;

// Typed client of "sync.SyncService": change stream: entity announcements, device tasks and heartbeats.
class SyncServiceClient : public ServiceClient {
public:
    using ServiceClient::ServiceClient;

    // Opens the stream; each message is one encoded SyncEvent. The stream stays open until
    // the server ends it, it fails, or the caller cancels it.
    std::unique_ptr<ServerStream> watchChanges(::syncpb::WatchChangesRequest request, CallOptions options);
    QCoro::Task<::syncpb::AckTaskResponse> ackTask(::syncpb::AckTaskRequest request);
};

}  // namespace palvenor::api

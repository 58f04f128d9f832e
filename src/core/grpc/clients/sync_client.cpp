/*
 * Acknowledges a device task with a single unary call, separate from the change stream.
 */
#include "core/grpc/clients/sync_client.h"

#include <utility>

namespace palvenor::api {

QCoro::Task<::syncpb::AckTaskResponse> SyncServiceClient::ackTask(::syncpb::AckTaskRequest request) {
    return unary<::syncpb::AckTaskResponse>("/sync.SyncService/AckTask", std::move(request));
}

}  // namespace palvenor::api

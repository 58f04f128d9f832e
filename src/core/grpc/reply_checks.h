#pragma once

#include "core/grpc/grpc_error.h"

#include <google/protobuf/message.h>

namespace palvenor::api {

// True when the reply has a bool field named "success" that is present and false: the server
// answered but says the operation did not happen. Presence needs the field declared `optional`
// in the .proto; a plain proto3 bool cannot tell false from absent, so it never counts as failure.
bool reportsFailure(const google::protobuf::Message& reply);

// For data sources: throws GrpcError(2, "El servidor no completó la operación.") when
// reportsFailure(reply), so the answer goes the failure road (status 2 maps like any other code).
void requireSuccess(const google::protobuf::Message& reply);

}  // namespace palvenor::api

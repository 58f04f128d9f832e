#pragma once

#include "core/grpc/grpc_error.h"

#include <google/protobuf/message.h>

#include <stdexcept>
#include <string>

namespace palvenor::api {

// True when the reply has a bool field named "success" or "ok" that is present and false: the
// server answered but says the operation did not happen. Presence needs the field declared
// `optional` in the .proto; a plain proto3 bool cannot tell false from absent, so it never counts
// as failure. Every unary call of a typed client applies this (ServiceClient::unary).
bool reportsFailure(const google::protobuf::Message& reply);

// Throws GrpcError(2, "El servidor no completó la operación.") when reportsFailure(reply), so the
// answer goes the failure road (status 2 maps like any other code).
void requireSuccess(const google::protobuf::Message& reply);

// A reply that arrived but lacks what its caller relies on (an empty id, an unusable token). It is
// no gRPC status: features let it take their unexpected-error road, and nothing local is changed.
// The text names the method and what was missing, never a value (it may be a secret).
class UnexpectedReply : public std::runtime_error {
public:
    UnexpectedReply(const std::string& method, const std::string& what)
        : std::runtime_error("unexpected reply of " + method + ": " + what) {}
};

}  // namespace palvenor::api

#pragma once

#include "core/grpc/call_options.h"
#include "core/grpc/grpc_error.h"

#include <QByteArray>

#include <qcoro/qcorotask.h>

#include <memory>
#include <string>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/client_callback.h>

#include <chrono>
#include <optional>

namespace palvenor::api {

// The one road of every unary call: runs the options' metadata providers in order (a failing one
// fails the call with 14 before anything is sent), sends the request bytes by path through the
// generic stub with the metadata and the options' deadline, and resumes the awaiting coroutine on
// its own thread's event loop with the reply bytes or one GrpcError:
//   - a non-OK status: its code and message (deadline 4, connection failure 14, ...);
//   - OK without a reply message, or more than one message: 12; no channel (shut down): 14;
//   - OwnerGoneError (not a GrpcError) when one of the options' owners ended before the reply came.
// The call state (context, request, reply) lives until gRPC has completed the call.
QCoro::Task<QByteArray> callUnary(std::shared_ptr<grpc::Channel> channel, std::string path, QByteArray request,
                                  CallOptions options);

// Runs the providers over a fresh copy of the options' metadata; a failing one, or an entry gRPC
// could not send (a key outside [0-9a-z_.-], a text value outside printable ASCII), becomes GrpcError 14.
QCoro::Task<Metadata> runMetadataProviders(CallOptions options, std::string path);

bool isValidMetadataEntry(const std::string& key, const std::string& value);

// Unary calls started whose awaiting coroutine has not been resumed yet (the call may already be
// over, its resumption still queued on the caller's thread). Whoever drops what those coroutines
// read (a container, at a sign-out or at a test's end) waits for this to reach zero first.
int unaryCallsInFlight();

// "auth.AuthService" for "/auth.AuthService/SignIn": the text handed to metadata providers.
std::string serviceOfPath(const std::string& path);

namespace detail {
// Opens a call that sends one request and half-closes (a unary call, or a server stream seen
// from the wire): metadata and deadline on the context, then write-last, first read and start.
// The reactor owns the context and both buffers until gRPC completes the call.
void startOneRequestCall(grpc::ClientBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer>* reactor,
                         grpc::GenericStub& stub, grpc::ClientContext& context, const std::string& path,
                         grpc::ByteBuffer& request, grpc::ByteBuffer& firstReply, const Metadata& metadata,
                         const std::optional<std::chrono::milliseconds>& timeout);
// A QObject living on the calling thread, the target of completions posted from gRPC's threads.
QObject* threadHome();
// Keeps gRPC's shared callback queue up for the life of the process; called before every call.
void anchorCallbackQueue();
}  // namespace detail

}  // namespace palvenor::api

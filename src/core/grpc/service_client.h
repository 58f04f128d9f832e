#pragma once

#include "core/grpc/call_options.h"
#include "core/grpc/grpc_error.h"
#include "core/grpc/reply_checks.h"

#include <QByteArray>

#include <google/protobuf/message.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

namespace grpc {
class Channel;
}

namespace palvenor::api {

class ApiChannel;
class ApiKeyInterceptor;
class ServerStream;

// Base of every typed service client (AuthServiceClient, ...). A client is cheap and built per
// call: the shared channel, default options and its one interceptor.
// Calls go by method path through a generic stub, so the exact wire path lives with each method.
// Every unary call has a deadline: the call's, else the default options', else the channel's default
// (60 s), so a hung call never keeps its caller busy. A client may be dropped once its call has started.
//
//   ApiChannel& core = container.read(grpcChannelProvider);
//   AuthServiceClient client(core, ApiKeyInterceptor::create(container));
//   auth::SignInResponse r = co_await client.signIn(request);   // unary<Resp>("/auth.AuthService/SignIn", ...)
class ServiceClient {
public:
    ServiceClient(std::shared_ptr<grpc::Channel> channel, std::shared_ptr<ApiKeyInterceptor> interceptor,
                  CallOptions defaults = {});
    // On a shared channel: takes its current connection now (null after shutdown: calls fail with 14),
    // its default deadline and its life (a reply arriving after the channel or its container is gone
    // reaches the caller as OwnerGoneError).
    ServiceClient(ApiChannel& channel, std::shared_ptr<ApiKeyInterceptor> interceptor, CallOptions defaults = {});
    ServiceClient(const std::shared_ptr<ApiChannel>& channel, std::shared_ptr<ApiKeyInterceptor> interceptor,
                  CallOptions defaults = {});
    virtual ~ServiceClient() = default;

    // Deadline of a unary call when neither the call nor the default options give one.
    std::chrono::milliseconds defaultTimeout() const { return m_defaultTimeout; }

    // Every reply whose `success` (or `ok`) flag is present and false fails as requireSuccess does
    // (GrpcError 2), so no caller can take a refusal for success by forgetting to look. A caller that
    // reads the flag itself says so here, before its call, and then gets such replies as they are.
    void leaveReplyFlagToCaller() { m_checkReplyFlag = false; }

protected:
    // Sends one request and awaits exactly one reply, decoded into Resp. Every failure is a GrpcError:
    // no reply message (or more than one) -> 12, an undecodable one -> 15, a reply whose flag says the
    // operation did not happen -> 2 (see leaveReplyFlagToCaller). An unencodable request is refused
    // (std::invalid_argument) before anything is sent. The generated int32 setters truncate wider
    // values without a word: callers convert with checkedInt32 (core/grpc/checked_int.h).
    template <class Resp, class Req>
    QCoro::Task<Resp> unary(std::string path, Req request, CallOptions options = {}) {
        // Read now: the client may be gone by the time the reply arrives.
        const bool checkFlag = m_checkReplyFlag;
        const QByteArray bytes = co_await unaryBytes(std::move(path), encode(request), std::move(options));
        Resp reply;
        if (!reply.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size()))) {
            throw GrpcError(15, QStringLiteral("respuesta ilegible"));
        }
        if (checkFlag) requireSuccess(reply);
        co_return reply;
    }

    // Encodes a request; throws std::invalid_argument when it cannot be written.
    static QByteArray encode(const google::protobuf::Message& request);

    // The wire step: interceptor, metadata, deadline, one request, one reply, back on the UI thread.
    QCoro::Task<QByteArray> unaryBytes(std::string path, QByteArray request, CallOptions options);

    // A server-streaming call (the interceptor's metadata, no default deadline). The caller owns the
    // stream and decodes each message() itself; see ServerStream.
    std::unique_ptr<ServerStream> openStream(std::string path, const google::protobuf::Message& request,
                                             CallOptions options = {});

    std::shared_ptr<grpc::Channel> m_channel;
    std::shared_ptr<ApiKeyInterceptor> m_interceptor;
    CallOptions m_defaults;
    std::chrono::milliseconds m_defaultTimeout;
    bool m_checkReplyFlag = true;
};

}  // namespace palvenor::api

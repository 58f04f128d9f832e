/*
 * Sends protobuf requests over a shared gRPC channel, as unary calls or as server streams. Both
 * paths merge the call's options with the client's defaults and hand them to the interceptor when
 * there is one. Unary calls then go through callUnary with a deadline filled in, while streams
 * become a ServerStream that the caller owns.
 */
#include "core/grpc/service_client.h"

#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/app_config.h"
#include "core/grpc/call_bridge.h"
#include "core/grpc/grpc_channel_factory.h"
#include "core/grpc/server_stream.h"

#include <stdexcept>

namespace palvenor::api {

ServiceClient::ServiceClient(std::shared_ptr<grpc::Channel> channel, std::shared_ptr<ApiKeyInterceptor> interceptor,
                             CallOptions defaults)
    : m_channel(std::move(channel)),
      m_interceptor(std::move(interceptor)),
      m_defaults(std::move(defaults)),
      m_defaultTimeout(AppConfig::kDefaultCallTimeout) {}

// Reads the connection once, at construction: a client kept after the channel moves to a new
// connection still uses the old one.
ServiceClient::ServiceClient(ApiChannel& channel, std::shared_ptr<ApiKeyInterceptor> interceptor,
                             CallOptions defaults)
    : m_channel(channel.current()),
      m_interceptor(std::move(interceptor)),
      m_defaults(std::move(defaults)),
      m_defaultTimeout(channel.config().defaultCallTimeout) {
    // Kept in the defaults so that the merge in unaryBytes and openStream sees it for every call.
    m_defaults.owners.push_back(channel.lifeToken());
}

// Dereferences the pointer at once, so it must not be null; the pointer itself is not kept.
ServiceClient::ServiceClient(const std::shared_ptr<ApiChannel>& channel,
                             std::shared_ptr<ApiKeyInterceptor> interceptor, CallOptions defaults)
    : ServiceClient(*channel, std::move(interceptor), std::move(defaults)) {}

QByteArray ServiceClient::encode(const google::protobuf::Message& request) {
    // Typed setters already keep every field within its kind; what is left to refuse is a
    // message the encoder cannot write (over 2 GiB).
    std::string bytes;
    if (!request.SerializeToString(&bytes)) {
        throw std::invalid_argument("the request " + request.GetTypeName() + " cannot be encoded");
    }
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QCoro::Task<QByteArray> ServiceClient::unaryBytes(std::string path, QByteArray request, CallOptions options) {
    // Not a coroutine: everything the call needs is copied out now, so the client may go away.
    CallOptions merged = CallOptions::merge(m_defaults, options);
    // Filled in before the interceptor runs, so it receives the final deadline: a call with 5 s
    // keeps 5 s, one without any takes the client's default.
    if (!merged.timeout) merged.timeout = m_defaultTimeout;
    std::shared_ptr<grpc::Channel> channel = m_channel;
    if (!m_interceptor) return callUnary(std::move(channel), std::move(path), std::move(request), std::move(merged));
    // Captures the channel by copy instead of this, and does not move it out, so the continuation
    // can outlive the client and run more than once.
    UnaryContinuation start = [channel](std::string p, QByteArray r, CallOptions o) {
        return callUnary(channel, std::move(p), std::move(r), std::move(o));
    };
    return m_interceptor->interceptUnary(std::move(path), std::move(request), std::move(merged), std::move(start));
}

std::unique_ptr<ServerStream> ServiceClient::openStream(std::string path, const google::protobuf::Message& request,
                                                        CallOptions options) {
    CallOptions merged = CallOptions::merge(m_defaults, options);
    // No default deadline is added here, since it would cut a long-lived stream.
    if (m_interceptor) merged = m_interceptor->interceptStream(merged);
    // An unencodable request throws while the arguments are built, before a stream exists.
    return std::make_unique<ServerStream>(m_channel, std::move(path), encode(request), std::move(merged));
}

}  // namespace palvenor::api

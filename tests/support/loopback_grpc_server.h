#pragma once

#include "core/grpc/app_config.h"
#include "core/grpc/grpc_channel_factory.h"
#include "support/test_certificate.h"

#include <google/protobuf/message.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace grpc {
class Server;
class CallbackGenericService;
}

namespace palvenor::test {

// What the server received for one call.
struct ReceivedCall {
    std::string method;                                // "/auth.AuthService/SignIn"
    std::multimap<std::string, std::string> metadata;  // request headers, keys in lower case
    std::string peer;                                  // "ipv4:127.0.0.1:<client port>", one per connection
    std::string body;                                  // the request message's bytes

    // The value of a header, or nothing when the call did not carry it.
    std::optional<std::string> header(const std::string& key) const;

    template <class M>
    M as() const {
        M message;
        message.ParseFromString(body);
        return message;
    }
};

// How a handler answers a unary call.
class Reply {
public:
    static Reply message(const google::protobuf::Message& message);
    static Reply bytes(std::string raw);                   // any bytes, e.g. an undecodable message
    static Reply status(int code, std::string text = {});  // a failure (or OK with no message for 0)
    static Reply noMessage();                              // status OK and no message at all
    static Reply messages(std::vector<std::string> raws);  // several messages, then OK
    // The same answer, sent after a delay (cut short when the client cancels).
    Reply after(std::chrono::milliseconds delay) const;

    std::vector<std::string> bodies;
    int code = 0;
    std::string text;
    std::chrono::milliseconds delay{0};
};

// The server's side of one server-streaming call; every member may be called from any thread.
class StreamCall {
public:
    const ReceivedCall& request() const { return m_request; }
    void write(const google::protobuf::Message& message);
    void writeBytes(std::string raw);
    // Ends the stream after the writes queued so far.
    void finish(int code = 0, std::string text = {});
    // True once the client has cancelled or gone (or the server is shutting down).
    bool isCancelled() const;

    // The kit's plumbing.
    struct Sink;
    StreamCall(ReceivedCall request, std::shared_ptr<Sink> sink);

private:
    ReceivedCall m_request;
    std::shared_ptr<Sink> m_sink;
};

// A real gRPC server on 127.0.0.1 (a free port) with TLS from a certificate made at test start.
// Each test registers the methods it needs; an unregistered path answers 12 (unimplemented).
//
//   LoopbackGrpcServer server;
//   server.on("/auth.AuthService/SignIn", [](const ReceivedCall& call) {
//       EXPECT_EQ(call.header("x-api-key"), "k");
//       return Reply::message(reply);
//   });
//   auto channel = server.channel();            // an ApiChannel trusting the server
//
// Handlers run on gRPC's threads: keep them short and thread-safe (copy what they capture).
class LoopbackGrpcServer {
public:
    using Handler = std::function<Reply(const ReceivedCall&)>;
    using StreamHandler = std::function<void(std::shared_ptr<StreamCall>)>;

    explicit LoopbackGrpcServer(TestCertificate certificate = TestCertificate::shared());
    ~LoopbackGrpcServer();
    LoopbackGrpcServer(const LoopbackGrpcServer&) = delete;
    LoopbackGrpcServer& operator=(const LoopbackGrpcServer&) = delete;

    void on(const std::string& path, Handler handler);
    // Shorthand: always the same answer.
    void on(const std::string& path, Reply reply);
    void onStream(const std::string& path, StreamHandler handler);

    int port() const { return m_port; }
    const TestCertificate& certificate() const { return m_certificate; }

    // A channel configuration for 127.0.0.1:<port> trusting this server's certificate.
    api::ChannelConfig channelConfig() const;
    std::shared_ptr<api::ApiChannel> channel() const;

    // A program configuration aimed at this server (both hosts 127.0.0.1, its port, the API key
    // "test-api-key"), trusting it through a CA file written into folder. For container tests:
    //   container.overrideWithValue(api::appConfigProvider, server.appConfig(root.path()));
    std::shared_ptr<api::AppConfig> appConfig(const QString& folder) const;

    // Calls received so far (all, or those of one path), in arrival order.
    std::vector<ReceivedCall> calls(const std::string& path = {}) const;
    ReceivedCall lastCall(const std::string& path = {}) const;
    int callCount(const std::string& path = {}) const;

    // Stops the server now: running calls are cancelled, new ones cannot connect.
    void shutdown();

    // The kit's plumbing.
    struct Routes;

private:
    TestCertificate m_certificate;
    std::shared_ptr<Routes> m_routes;
    std::unique_ptr<grpc::CallbackGenericService> m_service;
    std::unique_ptr<grpc::Server> m_server;
    int m_port = 0;
};

}  // namespace palvenor::test

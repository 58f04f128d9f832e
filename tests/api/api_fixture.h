#pragma once

#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/grpc_channel_factory.h"
#include "core/grpc/grpc_error.h"
#include "core/grpc/server_stream.h"
#include "core/grpc/service_client.h"
#include "support/loopback_grpc_server.h"
#include "support/test_env.h"

#include <google/protobuf/wrappers.pb.h>
#include <qcoro/qcorotimer.h>
#include <gtest/gtest.h>

#include <exception>
#include <optional>

namespace palvenor::test {

using google::protobuf::StringValue;

inline StringValue text(const std::string& value) {
    StringValue m;
    m.set_value(value);
    return m;
}

// A typed client as the generated ones are: unary<Resp>(path, request, options) by path.
class EchoClient : public api::ServiceClient {
public:
    using ServiceClient::ServiceClient;
    QCoro::Task<StringValue> call(std::string path, StringValue request, api::CallOptions options = {}) {
        return unary<StringValue>(std::move(path), std::move(request), std::move(options));
    }
    std::unique_ptr<api::ServerStream> stream(std::string path, StringValue request, api::CallOptions options = {}) {
        return openStream(std::move(path), request, std::move(options));
    }
};

// A session store the test controls; fails every load when failing is set.
class FakeTokenStore : public api::SessionTokenStore {
public:
    std::optional<QString> token;
    bool failing = false;
    std::chrono::milliseconds delay{0};  // a store that answers later (as a real one may)
    int loads = 0;
    QCoro::Task<std::optional<QString>> loadToken() override {
        ++loads;
        if (delay.count() > 0) co_await QCoro::sleepFor(delay);
        if (failing) throw std::runtime_error("store unreadable");
        // A copy: QCoro 0.8 moves from a non-const lvalue given to co_return, even a member.
        co_return std::optional<QString>(token);
    }
};

// The outcome of a call as a value: the reply, or the GrpcError's code and message.
struct Outcome {
    std::optional<StringValue> reply;
    int code = -1;
    QString message;
    bool ok() const { return reply.has_value(); }
};

inline QCoro::Task<Outcome> outcomeOf(QCoro::Task<StringValue> task) {
    Outcome out;
    try {
        out.reply = co_await task;
        out.code = 0;
    } catch (const api::GrpcError& e) {
        out.code = e.code();
        out.message = e.message();
    }
    co_return out;
}

inline Outcome callAndWait(EchoClient& client, const std::string& path, StringValue request = text("hi"),
                           api::CallOptions options = {}) {
    return run(outcomeOf(client.call(path, std::move(request), std::move(options))));
}

constexpr const char* kEcho = "/test.EchoService/Echo";
constexpr const char* kSignIn = "/auth.AuthService/SignIn";

// A server answering kEcho with "echo:" and the request's text, a channel trusting it,
// and an interceptor over a session store the test controls.
class ApiTest : public ::testing::Test {
protected:
    ApiTest() {
        server.on(kEcho, [](const ReceivedCall& call) {
            return Reply::message(text("echo:" + call.as<StringValue>().value()));
        });
    }

    EchoClient client(api::CallOptions defaults = {}) { return EchoClient(*channel, interceptor, std::move(defaults)); }

    LoopbackGrpcServer server;
    std::shared_ptr<api::ApiChannel> channel = server.channel();
    std::shared_ptr<FakeTokenStore> store = std::make_shared<FakeTokenStore>();
    std::shared_ptr<api::ApiKeyInterceptor> interceptor =
        std::make_shared<api::ApiKeyInterceptor>(store, QStringLiteral("test-api-key"));
};

}  // namespace palvenor::test

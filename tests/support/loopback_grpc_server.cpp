#include "support/loopback_grpc_server.h"

#include "core/grpc/byte_buffers.h"

#include "core/grpc/call_bridge.h"
#include "core/providers/container.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <grpcpp/alarm.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/byte_buffer.h>

#include <deque>

namespace palvenor::test {

namespace {

using api::bufferBytes;
using api::makeBuffer;

// A unary call resumes its coroutine on the event loop, which reads the container that started it.
// A test that drops its container (or its server first) with calls in flight would have them resume
// in a later test's loop, into freed memory; they resume here instead, while the container lives.
void letCallsInFlightResume() {
    if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread()) return;
    if (api::unaryCallsInFlight() == 0) return;
    EXPECT_TRUE(waitUntil([] { return api::unaryCallsInFlight() == 0; }, 30000))
        << api::unaryCallsInFlight() << " gRPC calls still in flight as their container was dropped";
}

[[maybe_unused]] const bool kDisposeHookSet = (Container::setDisposeHook(&letCallsInFlightResume), true);

}  // namespace

std::optional<std::string> ReceivedCall::header(const std::string& key) const {
    auto it = metadata.find(key);
    if (it == metadata.end()) return std::nullopt;
    return it->second;
}

Reply Reply::message(const google::protobuf::Message& message) {
    return bytes(message.SerializeAsString());
}

Reply Reply::bytes(std::string raw) {
    Reply r;
    r.bodies.push_back(std::move(raw));
    return r;
}

Reply Reply::status(int code, std::string text) {
    Reply r;
    r.code = code;
    r.text = std::move(text);
    return r;
}

Reply Reply::noMessage() {
    return Reply{};
}

Reply Reply::messages(std::vector<std::string> raws) {
    Reply r;
    r.bodies = std::move(raws);
    return r;
}

Reply Reply::after(std::chrono::milliseconds d) const {
    Reply r = *this;
    r.delay = d;
    return r;
}

struct LoopbackGrpcServer::Routes {
    mutable std::mutex mutex;
    std::map<std::string, Handler> unary;
    std::map<std::string, StreamHandler> streams;
    std::vector<ReceivedCall> received;
};

// The server side of one call of any kind. Writes go one at a time; Finish is called exactly once,
// after the last write; the object deletes itself when gRPC is done with it.
class CallReactor;

struct StreamCall::Sink {
    std::mutex mutex;
    CallReactor* reactor = nullptr;
    std::deque<std::string> queue;
    bool writing = false;
    bool finishing = false;
    bool finishCalled = false;
    bool cancelled = false;
    grpc::Status status;
};

class CallReactor : public grpc::ServerGenericBidiReactor {
public:
    CallReactor(grpc::GenericCallbackServerContext* context, std::shared_ptr<LoopbackGrpcServer::Routes> routes)
        : m_routes(std::move(routes)), m_sink(std::make_shared<StreamCall::Sink>()) {
        m_sink->reactor = this;
        m_call.method = context->method();
        m_call.peer = context->peer();
        for (const auto& [key, value] : context->client_metadata()) {
            m_call.metadata.emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
        }
        StartRead(&m_in);
    }

    // Every call into gRPC below happens under the sink's lock, and OnDone takes that lock before the
    // reactor goes, so no thread can reach a reactor that is gone. Server reactions never run inline,
    // so holding the lock while starting an operation cannot deadlock.

    // Queues messages and, optionally, the final status; starts the next step when none is running.
    // Does nothing once a final status has been set.
    void reply(std::vector<std::string> bodies, std::optional<grpc::Status> final) {
        std::lock_guard lock(m_sink->mutex);
        if (m_sink->finishing || !m_sink->reactor) return;
        for (auto& body : bodies) m_sink->queue.push_back(std::move(body));
        if (final) {
            m_sink->finishing = true;
            m_sink->status = std::move(*final);
        }
        advanceLocked();
    }

    // For StreamCall, with the sink's lock held.
    void queueLocked(std::string raw) {
        if (m_sink->finishing) return;
        m_sink->queue.push_back(std::move(raw));
        advanceLocked();
    }
    void finishLocked(grpc::Status status) {
        if (m_sink->finishing) return;
        m_sink->finishing = true;
        m_sink->status = std::move(status);
        advanceLocked();
    }

    void OnReadDone(bool ok) override {
        if (ok) m_call.body = bufferBytes(m_in);
        LoopbackGrpcServer::Handler handler;
        LoopbackGrpcServer::StreamHandler streamHandler;
        {
            std::lock_guard lock(m_routes->mutex);
            m_routes->received.push_back(m_call);
            if (auto it = m_routes->unary.find(m_call.method); it != m_routes->unary.end()) handler = it->second;
            if (auto it = m_routes->streams.find(m_call.method); it != m_routes->streams.end()) {
                streamHandler = it->second;
            }
        }
        if (!ok) {
            reply({}, grpc::Status(grpc::StatusCode::CANCELLED, "no request"));
            return;
        }
        if (streamHandler) {
            streamHandler(std::make_shared<StreamCall>(m_call, m_sink));
            return;
        }
        if (!handler) {
            reply({}, grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "no handler for " + m_call.method));
            return;
        }
        try {
            m_reply = handler(m_call);
        } catch (const std::exception& e) {
            m_reply = Reply::status(13, e.what());
        }
        if (m_reply.delay.count() > 0) {
            std::lock_guard lock(m_sink->mutex);
            if (!m_sink->cancelled) {
                m_alarmSet = true;
                m_alarm.Set(std::chrono::system_clock::now() + m_reply.delay, [this](bool) { send(); });
                return;
            }
        }
        send();
    }

    void OnWriteDone(bool ok) override {
        std::lock_guard lock(m_sink->mutex);
        m_sink->writing = false;
        m_sink->queue.pop_front();
        if (!ok) {  // the client is gone: nothing more can be written
            m_sink->queue.clear();
            if (!m_sink->finishing) {
                m_sink->finishing = true;
                m_sink->status = grpc::Status(grpc::StatusCode::CANCELLED, "write failed");
            }
        }
        advanceLocked();
    }

    void OnCancel() override {
        bool delayed = false;
        {
            std::lock_guard lock(m_sink->mutex);
            m_sink->cancelled = true;
            delayed = m_alarmSet;
        }
        // A delayed answer goes out (and fails) at once; anything else, a held stream included, ends here.
        if (delayed) {
            m_alarm.Cancel();
        } else {
            reply({}, grpc::Status(grpc::StatusCode::CANCELLED, "cancelled"));
        }
    }

    void OnDone() override {
        {
            std::lock_guard lock(m_sink->mutex);
            m_sink->reactor = nullptr;
        }
        delete this;
    }

private:
    void send() {
        reply(m_reply.bodies, grpc::Status(static_cast<grpc::StatusCode>(m_reply.code), m_reply.text));
    }

    // With the lock held: write the next queued message, or finish once the queue is empty.
    void advanceLocked() {
        if (m_sink->writing || m_sink->finishCalled) return;
        if (!m_sink->queue.empty()) {
            m_sink->writing = true;
            m_out = makeBuffer(m_sink->queue.front());
            StartWrite(&m_out);
        } else if (m_sink->finishing) {
            m_sink->finishCalled = true;
            Finish(m_sink->status);
        }
    }

    std::shared_ptr<LoopbackGrpcServer::Routes> m_routes;
    std::shared_ptr<StreamCall::Sink> m_sink;
    ReceivedCall m_call;
    Reply m_reply;
    grpc::ByteBuffer m_in;
    grpc::ByteBuffer m_out;
    grpc::Alarm m_alarm;
    bool m_alarmSet = false;
};

StreamCall::StreamCall(ReceivedCall request, std::shared_ptr<Sink> sink)
    : m_request(std::move(request)), m_sink(std::move(sink)) {}

void StreamCall::write(const google::protobuf::Message& message) {
    writeBytes(message.SerializeAsString());
}

void StreamCall::writeBytes(std::string raw) {
    std::lock_guard lock(m_sink->mutex);
    if (m_sink->reactor) m_sink->reactor->queueLocked(std::move(raw));
}

void StreamCall::finish(int code, std::string text) {
    std::lock_guard lock(m_sink->mutex);
    if (m_sink->reactor) m_sink->reactor->finishLocked(grpc::Status(static_cast<grpc::StatusCode>(code), text));
}

bool StreamCall::isCancelled() const {
    std::lock_guard lock(m_sink->mutex);
    return m_sink->cancelled;
}

namespace {
class GenericService : public grpc::CallbackGenericService {
public:
    explicit GenericService(std::shared_ptr<LoopbackGrpcServer::Routes> routes) : m_routes(std::move(routes)) {}
    grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override {
        return new CallReactor(context, m_routes);
    }

private:
    std::shared_ptr<LoopbackGrpcServer::Routes> m_routes;
};
}  // namespace

LoopbackGrpcServer::LoopbackGrpcServer(TestCertificate certificate)
    : m_certificate(std::move(certificate)), m_routes(std::make_shared<Routes>()) {
    // Servers come and go between tests; gRPC's shared callback queue must not go with them.
    api::detail::anchorCallbackQueue();
    m_service = std::make_unique<GenericService>(m_routes);
    grpc::SslServerCredentialsOptions tls;
    tls.pem_key_cert_pairs.push_back({m_certificate.privateKeyPem, m_certificate.certificatePem});
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(tls), &m_port);
    builder.RegisterCallbackGenericService(m_service.get());
    m_server = builder.BuildAndStart();
    if (!m_server || m_port == 0) throw std::runtime_error("loopback gRPC server did not start");
}

LoopbackGrpcServer::~LoopbackGrpcServer() {
    shutdown();
}

void LoopbackGrpcServer::on(const std::string& path, Handler handler) {
    std::lock_guard lock(m_routes->mutex);
    m_routes->unary[path] = std::move(handler);
}

void LoopbackGrpcServer::on(const std::string& path, Reply reply) {
    on(path, [reply](const ReceivedCall&) { return reply; });
}

void LoopbackGrpcServer::onStream(const std::string& path, StreamHandler handler) {
    std::lock_guard lock(m_routes->mutex);
    m_routes->streams[path] = std::move(handler);
}

api::ChannelConfig LoopbackGrpcServer::channelConfig() const {
    api::ChannelConfig config;
    config.host = "127.0.0.1";
    config.port = m_port;
    config.rootCertificates = m_certificate.certificatePem;
    return config;
}

std::shared_ptr<api::ApiChannel> LoopbackGrpcServer::channel() const {
    return std::make_shared<api::ApiChannel>(channelConfig());
}

std::shared_ptr<api::AppConfig> LoopbackGrpcServer::appConfig(const QString& folder) const {
    auto config = std::make_shared<api::AppConfig>();
    config->coreHost = QStringLiteral("127.0.0.1");
    config->syncHost = QStringLiteral("127.0.0.1");
    config->apiKey = QStringLiteral("test-api-key");
    config->port = m_port;
    config->caFile = folder + QStringLiteral("/loopback-ca-%1.pem").arg(m_port);
    QFile file(config->caFile);
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the test CA file");
    file.write(QByteArray::fromStdString(m_certificate.certificatePem));
    return config;
}

std::vector<ReceivedCall> LoopbackGrpcServer::calls(const std::string& path) const {
    std::lock_guard lock(m_routes->mutex);
    if (path.empty()) return m_routes->received;
    std::vector<ReceivedCall> out;
    for (const auto& c : m_routes->received) {
        if (c.method == path) out.push_back(c);
    }
    return out;
}

ReceivedCall LoopbackGrpcServer::lastCall(const std::string& path) const {
    auto all = calls(path);
    if (all.empty()) throw std::runtime_error("no call received for " + path);
    return all.back();
}

int LoopbackGrpcServer::callCount(const std::string& path) const {
    return static_cast<int>(calls(path).size());
}

void LoopbackGrpcServer::shutdown() {
    if (!m_server) return;
    // Cancels every running call at once; returns when they have all ended.
    m_server->Shutdown(std::chrono::system_clock::now());
    m_server->Wait();
    m_server.reset();
}

}  // namespace palvenor::test

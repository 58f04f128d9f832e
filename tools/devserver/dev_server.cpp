/*
 * Serves gRPC calls over TLS on the loopback address by method path, handing raw message bytes to
 * registered handlers. GenericService gives each incoming call a reactor of its own, which reads
 * the request, passes it to DevServer::handle or openStream and deletes itself in OnDone. Both
 * entry points go through authorize before a handler runs. Stream handlers keep a shared Sink
 * whose lock also guards the reactor's queue and flags, so they can write from other threads after
 * openStream has returned. start publishes the certificate before the port files; shutdown stops
 * the media service before the gRPC server.
 */
#include "dev_server.h"

#include "media_server.h"

#include "core/grpc/byte_buffers.h"

#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/call_bridge.h"
#include "self_signed_certificate.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <grpc/grpc.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/byte_buffer.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <stdexcept>

namespace palvenor::devserver {

namespace {


// The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both. Its
// running time does not depend on where the contents differ.
bool sameSecret(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Points into `metadata`, so the result is valid only while that map lives. Null tells an absent
// header from an empty one.
const std::string* header(const std::multimap<std::string, std::string>& metadata, const char* key) {
    const auto it = metadata.find(key);
    return it == metadata.end() ? nullptr : &it->second;
}

// QSaveFile writes to a temporary file and puts it in place in commit, so a program polling for
// the path never reads half of the content. A failed write throws and leaves an earlier file as it
// was.
void writeFile(const QString& path, const QByteArray& content) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

// One unary call: read the request, answer from DevServer::handle, finish.
class UnaryReactor : public grpc::ServerGenericBidiReactor {
public:
    UnaryReactor(grpc::GenericCallbackServerContext* context, DevServer* server)
        : m_context(context), m_server(server) {
        StartRead(&m_in);
    }

    void OnReadDone(bool ok) override {
        if (!ok) {
            Finish(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no request message"));
            return;
        }
        // gRPC's metadata holds views into the call's own memory; these copies are plain strings
        // that handle can search by key.
        std::multimap<std::string, std::string> metadata;
        for (const auto& [key, value] : m_context->client_metadata()) {
            metadata.emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
        }
        // The handler runs to its end on this callback thread, so a slow one occupies the thread
        // meanwhile.
        CallOutcome outcome = m_server->handle(m_context->method(), metadata, api::bufferBytes(m_in));
        if (outcome.code != 0) {
            Finish(grpc::Status(static_cast<grpc::StatusCode>(outcome.code), outcome.message));
            return;
        }
        // A member, not a local: StartWriteAndFinish returns before the bytes are sent, and gRPC
        // needs the buffer until then.
        m_out = api::takeIntoBuffer(std::move(outcome.body));
        StartWriteAndFinish(&m_out, grpc::WriteOptions(), grpc::Status::OK);
    }

    // gRPC's last callback for the call, so nothing uses the reactor afterwards. The object must
    // come from `new`, as in CreateReactor.
    void OnDone() override { delete this; }

private:
    grpc::GenericCallbackServerContext* m_context;
    DevServer* m_server;
    grpc::ByteBuffer m_in;
    grpc::ByteBuffer m_out;
};

// One server-streaming call: read the request, open the stream, then send what the handler
// writes, one message at a time, until the client goes or the server shuts down.
class StreamReactor : public grpc::ServerGenericBidiReactor {
public:
    // What the handler holds: it outlives the reactor and stops taking writes when it is done.
    struct Sink : StreamSink {
        // Recursive because OnWriteDone and OnCancel already hold it when they call close, which
        // locks it again.
        std::recursive_mutex mutex;
        StreamReactor* reactor = nullptr;
        // Starts sending only when no write is under way, since gRPC allows one outstanding write
        // per call. With one message in flight, two more wait in the queue and OnWriteDone sends
        // them in order. False means the stream has ended; true means only that the message was
        // queued, not that it arrived.
        bool write(const std::string& bytes) override {
            std::lock_guard lock(mutex);
            if (!reactor || reactor->m_closed) return false;
            reactor->m_queue.push_back(bytes);
            if (!reactor->m_writing) reactor->next();
            return true;
        }
        bool isOpen() const override {
            auto* self = const_cast<Sink*>(this);
            std::lock_guard lock(self->mutex);
            return reactor && !reactor->m_closed;
        }
    };

    StreamReactor(grpc::GenericCallbackServerContext* context, DevServer* server)
        : m_context(context), m_server(server), m_sink(std::make_shared<Sink>()) {
        // Set before the read starts, because a sink without a reactor refuses writes and the
        // handler may write as soon as it gets the sink.
        m_sink->reactor = this;
        StartRead(&m_in);
    }

    void OnReadDone(bool ok) override {
        if (m_opened) return;  // the client's half-close
        m_opened = true;
        if (!ok) {
            close(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no request message"));
            return;
        }
        std::multimap<std::string, std::string> metadata;
        for (const auto& [key, value] : m_context->client_metadata()) {
            metadata.emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
        }
        // Code 0 leaves the call open with nothing more to do here: from now on writes to the sink
        // drive it.
        const CallOutcome outcome = m_server->openStream(m_context->method(), metadata, api::bufferBytes(m_in), m_sink);
        if (outcome.code != 0) close(grpc::Status(static_cast<grpc::StatusCode>(outcome.code), outcome.message));
    }

    void OnWriteDone(bool ok) override {
        std::lock_guard lock(m_sink->mutex);
        // Cleared before next runs or another thread writes, as both rely on it to know whether a
        // message is in flight.
        m_writing = false;
        if (!ok) {
            close(grpc::Status::CANCELLED);
            return;
        }
        if (!m_queue.empty()) next();
    }

    void OnCancel() override {
        std::lock_guard lock(m_sink->mutex);
        // Reached when the client goes away and when the shutdown deadline cancels the call.
        close(grpc::Status::CANCELLED);
    }

    void OnDone() override {
        {
            // Waits for a write in progress on another thread, then detaches the sink, so a
            // handler still holding it gets false instead of reaching a deleted reactor. The block
            // ends before `delete this` because the reactor may own the last reference to the
            // sink, and with it the mutex to unlock.
            std::lock_guard lock(m_sink->mutex);
            m_sink->reactor = nullptr;
        }
        delete this;
    }

private:
    // Under the sink's lock.
    void next() {
        // A write can complete after close; messages still queued then must not follow Finish.
        if (m_closed || m_queue.empty()) return;
        m_out = api::makeBuffer(m_queue.front());
        m_queue.pop_front();
        m_writing = true;
        StartWrite(&m_out);
    }
    // Finish is allowed once per call, but a refused opening, a failed write and a cancel can each
    // lead here, so the flag lets the first one through. It takes the lock itself because
    // OnReadDone calls it without holding it.
    void close(const grpc::Status& status) {
        std::lock_guard lock(m_sink->mutex);
        if (m_closed) return;
        m_closed = true;
        Finish(status);
    }

    grpc::GenericCallbackServerContext* m_context;
    DevServer* m_server;
    std::shared_ptr<Sink> m_sink;
    grpc::ByteBuffer m_in;
    grpc::ByteBuffer m_out;
    std::deque<std::string> m_queue;
    bool m_opened = false;
    bool m_writing = false;
    bool m_closed = false;
};

class GenericService : public grpc::CallbackGenericService {
public:
    explicit GenericService(DevServer* server) : m_server(server) {}
    grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override {
        // The path alone decides the kind of call. An unknown path gets a UnaryReactor, so handle
        // can answer it with a proper status.
        if (m_server->router().findStream(context->method())) return new StreamReactor(context, m_server);
        return new UnaryReactor(context, m_server);
    }

private:
    DevServer* m_server;
};

}  // namespace

// Members are initialised in the order the class declares them: m_state needs m_options, and
// m_host refers to m_state. The lambdas capture `this`, which stays valid because the class cannot
// be copied.
DevServer::DevServer(DevServerOptions options)
    : m_options(std::move(options)),
      m_state(DemoState::fromSeedFile(m_options.seedFile)),
      m_host{m_state, [this](const QString& line) { print(line); }, {}} {
    if (m_options.apiKey.isEmpty()) throw std::runtime_error("the development server needs an API key");
    m_host.deliverResetCode = m_options.deliverResetCode
                                  ? m_options.deliverResetCode
                                  : [this](const QString& email, const QString& code) {
                                        print(QStringLiteral("password-reset code for %1: %2").arg(email, code));
                                    };
    m_host.generatedProducts = m_options.generatedProducts;
    m_host.notificationEverySeconds = m_options.notificationEverySeconds;
    // Last, so the host's settings are in place when the services are made.
    m_services = makeAllServices(m_host, m_router);
}

DevServer::~DevServer() {
    // Has nothing left to do after an explicit shutdown, and cleans up when start threw halfway.
    shutdown();
}

QString DevServer::caFile() const {
    return QDir(m_options.folder).filePath(QStringLiteral("ca.pem"));
}

void DevServer::start() {
    if (!QDir().mkpath(m_options.folder)) {
        throw std::runtime_error("cannot create " + m_options.folder.toStdString());
    }
    // Servers come and go in the tests; gRPC's shared callback queue must not go with them.
    api::detail::anchorCallbackQueue();
    const SelfSignedCertificate certificate = SelfSignedCertificate::generate("localhost", std::chrono::hours(24 * 30));
    // Each start makes a new certificate. Writing it before listening means a client that waits
    // for the port file reads the one in use.
    writeFile(caFile(), QByteArray::fromStdString(certificate.certificatePem));

    m_service = std::make_unique<GenericService>(this);
    grpc::SslServerCredentialsOptions tls;
    tls.pem_key_cert_pairs.push_back({certificate.privateKeyPem, certificate.certificatePem});
    grpc::ServerBuilder builder;
    // BuildAndStart stores the bound port in m_port, which matters when port 0 left the choice to
    // the system.
    builder.AddListeningPort("127.0.0.1:" + std::to_string(m_options.port), grpc::SslServerCredentials(tls), &m_port);
    builder.RegisterCallbackGenericService(m_service.get());
    // gRPC's default asks for five minutes between pings without data and answers the third
    // earlier one with GOAWAY: half the clients' interval leaves room for timer slack.
    const auto pingInterval = std::max<std::chrono::milliseconds::rep>(1, m_options.clientKeepAlive.count() / 2);
    // For example, clients that ping every 20000 ms may ping as often as every 10000 ms. An
    // interval of 1 ms halves to 0 and is raised to 1.
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, static_cast<int>(pingInterval));
    builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
    m_server = builder.BuildAndStart();
    if (!m_server || m_port == 0) {
        m_server.reset();
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(m_options.port));
    }
    if (m_options.media) {
        // Uses the same certificate and key as the gRPC server, so ca.pem serves for both. The 0
        // asks for a free port, known only after start.
        m_media = std::make_unique<MediaServer>(MediaServer::Options{
            m_options.folder, 0, certificate.certificatePem, certificate.privateKeyPem, m_options.apiKey, {}});
        m_media->start();
        writeFile(QDir(m_options.folder).filePath(QStringLiteral("media_port")), QByteArray::number(m_media->port()) + '\n');
        print(QStringLiteral("media service on %1").arg(m_media->baseUrl()));
    }
    // Written last: whoever waits for this file may connect at once.
    writeFile(QDir(m_options.folder).filePath(QStringLiteral("port")), QByteArray::number(m_port) + '\n');
    print(QStringLiteral("listening on 127.0.0.1:%1 (%2 methods served)").arg(m_port).arg(m_router.routes().size()));
}

QString DevServer::mediaBaseUrl() const {
    return m_media ? m_media->baseUrl() : QString();
}

// Can be called repeatedly: a part that is already gone is skipped. Each port file is removed once
// its service has stopped, so nobody connects to a stale port.
void DevServer::shutdown() {
    if (m_media) {
        m_media->shutdown();
        m_media.reset();
        QFile::remove(QDir(m_options.folder).filePath(QStringLiteral("media_port")));
    }
    if (!m_server) return;
    // Calls still running after one second are cancelled. Without a deadline, an open stream could
    // keep the server from stopping.
    m_server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
    m_server->Wait();
    m_server.reset();
    QFile::remove(QDir(m_options.folder).filePath(QStringLiteral("port")));
}

// Checks the API key, then the path, then the session, so a caller without the key does not learn
// which paths exist. In gRPC's status codes 16 is UNAUTHENTICATED and 12 is UNIMPLEMENTED. For
// public methods the context keeps an empty userId.
std::optional<CallOutcome> DevServer::authorize(const std::string& path,
                                                const std::multimap<std::string, std::string>& metadata,
                                                CallContext& context) {
    auto fail = [&](int code, const QString& message) {
        print(QStringLiteral("%1 -> %2 %3").arg(QString::fromStdString(path)).arg(code).arg(message));
        return CallOutcome{code, message.toStdString(), {}};
    };
    const std::string* apiKey = header(metadata, api::ApiKeyInterceptor::kApiKeyHeader);
    if (!apiKey || !sameSecret(*apiKey, m_options.apiKey.toStdString())) {
        return fail(16, QStringLiteral("invalid API key"));
    }
    if (!m_router.find(path) && !m_router.findStream(path)) {
        return fail(12, QStringLiteral("not served by the development server"));
    }
    context.path = path;
    if (!api::ApiKeyInterceptor::isPublicMethod(path)) {
        const std::string* token = header(metadata, api::ApiKeyInterceptor::kSessionTokenHeader);
        {
            // Held for the lookup only. The handler runs later on this same thread and takes the
            // mutex itself, which is not recursive.
            std::lock_guard lock(m_state.mutex);
            // A missing token becomes end(), so it gets the same answer as an unknown one.
            const auto it = token ? m_state.sessions.find(*token) : m_state.sessions.end();
            if (it != m_state.sessions.end()) {
                context.userId = it->second;
                context.sessionToken = *token;
            }
        }
        if (context.userId.isEmpty()) return fail(16, QStringLiteral("session expired"));
    }
    return std::nullopt;
}

CallOutcome DevServer::handle(const std::string& path, const std::multimap<std::string, std::string>& metadata,
                              const std::string& body) {
    auto fail = [&](int code, const QString& message) {
        print(QStringLiteral("%1 -> %2 %3").arg(QString::fromStdString(path)).arg(code).arg(message));
        return CallOutcome{code, message.toStdString(), {}};
    };
    CallContext context;
    if (auto refused = authorize(path, metadata, context)) return *refused;
    const MethodRouter::Route* route = m_router.find(path);
    // authorize also accepts stream paths, which have no unary route and end here.
    if (!route) return fail(12, QStringLiteral("not served by the development server"));

    try {
        CallOutcome outcome;
        outcome.body = route->handler(context, body);
        print(QStringLiteral("%1 -> 0").arg(QString::fromStdString(path)));
        // Runs after the handler has succeeded and before the reply goes out.
        if (m_host.afterCall) m_host.afterCall(path);
        return outcome;
    } catch (const CallError& e) {
        return fail(e.code(), e.message());
    } catch (const std::exception& e) {
        // 13 is gRPC's INTERNAL. Catching here keeps a handler's exception from escaping into
        // gRPC's callback thread.
        return fail(13, QStringLiteral("internal error: %1").arg(QString::fromLocal8Bit(e.what())));
    }
}

// The handler takes shared ownership of the sink and may write to it before this returns. An error
// becomes the outcome, with which the reactor closes the call.
CallOutcome DevServer::openStream(const std::string& path, const std::multimap<std::string, std::string>& metadata,
                                  const std::string& body, std::shared_ptr<StreamSink> sink) {
    CallContext context;
    if (auto refused = authorize(path, metadata, context)) return *refused;
    const MethodRouter::StreamHandler* handler = m_router.findStream(path);
    try {
        (*handler)(context, body, std::move(sink));
        print(QStringLiteral("%1 -> open").arg(QString::fromStdString(path)));
        return {};
    } catch (const CallError& e) {
        return CallOutcome{e.code(), e.message().toStdString(), {}};
    } catch (const std::exception& e) {
        return CallOutcome{13, e.what(), {}};
    }
}

void DevServer::print(const QString& line) {
    // Keeps lines from different threads whole. The console callback runs under this lock, so it
    // must not cause another print, which would deadlock.
    std::lock_guard lock(m_consoleMutex);
    const QString stamped = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss ")) + line;
    if (m_options.console) {
        m_options.console(stamped);
    } else {
        std::fprintf(stdout, "%s\n", stamped.toLocal8Bit().constData());
        // Flushed line by line, because stdout is usually block-buffered when it goes to a pipe or
        // file.
        std::fflush(stdout);
    }
}

}  // namespace palvenor::devserver

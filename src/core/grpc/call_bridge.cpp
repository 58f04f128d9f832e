#include "core/grpc/call_bridge.h"

#include "core/async/lifetime.h"
#include "core/grpc/byte_buffers.h"

#include <QMetaObject>
#include <QObject>

#include <grpcpp/channel.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/client_context.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/client_callback.h>

#include <atomic>
#include <coroutine>
#include <mutex>

namespace palvenor::api {

namespace detail {
void startOneRequestCall(grpc::ClientBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer>* reactor,
                         grpc::GenericStub& stub, grpc::ClientContext& context, const std::string& path,
                         grpc::ByteBuffer& request, grpc::ByteBuffer& firstReply, const Metadata& metadata,
                         const std::optional<std::chrono::milliseconds>& timeout) {
    for (const auto& [key, value] : metadata) context.AddMetadata(key, value);
    if (timeout) context.set_deadline(std::chrono::system_clock::now() + *timeout);
    stub.PrepareBidiStreamingCall(&context, path, grpc::StubOptions(), reactor);
    reactor->StartWriteLast(&request, grpc::WriteOptions());
    reactor->StartRead(&firstReply);
    reactor->StartCall();
}
}  // namespace detail

namespace detail {

void anchorCallbackQueue() {
    // The gRPC build we link runs callbacks on one shared queue that is torn down when the last
    // channel using it goes and rebuilt by the next one; that cycle races inside gRPC (seen as a
    // double free on the queue's thread). One idle channel that lives as long as the process, and
    // has used the queue once, keeps it up for good. Its one call fails at once (no such socket).
    struct Anchor {
        std::shared_ptr<grpc::Channel> channel =
            grpc::CreateChannel("unix:/nonexistent/palvenor-queue-anchor", grpc::InsecureChannelCredentials());
        grpc::ClientContext context;
        grpc::ByteBuffer request;
        grpc::ByteBuffer reply;
    };
    static std::once_flag once;
    std::call_once(once, [] {
        auto* anchor = new Anchor();  // never freed: it must outlive every other channel
        grpc::Slice empty;
        anchor->request = grpc::ByteBuffer(&empty, 1);
        grpc::GenericStub(anchor->channel)
            .UnaryCall(&anchor->context, "/anchor.Anchor/Nothing", grpc::StubOptions(), &anchor->request,
                       &anchor->reply, [](grpc::Status) {});
    });
}

QObject* threadHome() {
    // One per thread that makes calls (in practice the UI thread); it lives as long as the process.
    thread_local QObject* home = new QObject();
    return home;
}
}  // namespace detail

namespace {
std::atomic<int> g_unaryInFlight{0};
}  // namespace

int unaryCallsInFlight() { return g_unaryInFlight.load(); }

std::string serviceOfPath(const std::string& path) {
    const auto start = path.starts_with('/') ? 1 : 0;
    const auto end = path.find('/', start);
    return path.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool isValidMetadataEntry(const std::string& key, const std::string& value) {
    if (key.empty()) return false;
    for (const unsigned char c : key) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    if (key.ends_with("-bin")) return true;  // binary entries carry any bytes
    for (const unsigned char c : value) {
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

QCoro::Task<Metadata> runMetadataProviders(CallOptions options, std::string path) {
    Metadata metadata = options.metadata;
    const std::string service = serviceOfPath(path);
    for (const auto& provider : options.providers) {
        try {
            co_await provider(metadata, service);
        } catch (...) {
            rethrowIfOwnerGone();
            throw GrpcError(14, QStringLiteral("no se pudieron preparar los metadatos de la llamada"));
        }
    }
    // gRPC aborts the process on an entry it cannot send; such a call fails here instead.
    // The value is never named: it may be a token.
    for (const auto& [key, value] : metadata) {
        if (!isValidMetadataEntry(key, value)) {
            throw GrpcError(14, QStringLiteral("metadato no válido: %1")
                                    .arg(QString::fromUtf8(QByteArray::fromStdString(key).toPercentEncoding())));
        }
    }
    co_return metadata;
}


namespace {

// One unary call from start to completion. It goes out as a stream call of one request so that
// every reply message is seen: the unary form leaves a second message unread and then never
// delivers the status (the call hangs until its deadline). It holds itself until gRPC is done
// and the result has been posted to the caller's thread.
class UnaryReactor : public grpc::ClientBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer> {
public:
    UnaryReactor(std::shared_ptr<grpc::Channel> channel) : m_stub(std::move(channel)) {}

    void start(std::shared_ptr<UnaryReactor> self, const std::string& path, const QByteArray& request,
               const Metadata& metadata, std::optional<std::chrono::milliseconds> timeout,
               std::coroutine_handle<> waiter) {
        m_self = std::move(self);
        m_waiter = waiter;
        m_home = detail::threadHome();
        m_request = makeBuffer(request);
        g_unaryInFlight.fetch_add(1);
        detail::startOneRequestCall(this, m_stub, m_context, path, m_request, m_incoming, metadata, timeout);
    }

    void OnReadDone(bool ok) override {
        if (!ok) return;
        if (++m_messages == 1) {
            m_reply = bufferByteArray(m_incoming);
            m_incoming.Clear();
            StartRead(&m_incoming);
        } else {
            m_context.TryCancel();  // a second message: the call has failed, whatever follows
        }
    }

    void OnDone(const grpc::Status& status) override {
        m_status = status;
        // Resumed on the caller's thread; the reactor lives until then (gRPC no longer touches it).
        QMetaObject::invokeMethod(
            m_home,
            [keep = std::move(m_self)] {
                // Counted until the coroutine has run to its next wait: what it reads then is still needed.
                struct Done {
                    ~Done() { g_unaryInFlight.fetch_sub(1); }
                } done;
                keep->m_waiter.resume();
            },
            Qt::QueuedConnection);
    }

    // The outcome, read on the caller's thread after resumption.
    QByteArray result() const {
        if (m_messages > 1) throw GrpcError(12, QStringLiteral("la respuesta trajo más de un mensaje"));
        if (!m_status.ok()) {
            throw GrpcError(static_cast<int>(m_status.error_code()), QString::fromStdString(m_status.error_message()));
        }
        if (m_messages == 0) throw GrpcError(12, QStringLiteral("la respuesta no trajo ningún mensaje"));
        return m_reply;
    }

private:
    grpc::GenericStub m_stub;
    grpc::ClientContext m_context;
    grpc::ByteBuffer m_request;
    grpc::ByteBuffer m_incoming;
    QByteArray m_reply;
    int m_messages = 0;
    grpc::Status m_status;
    std::coroutine_handle<> m_waiter;
    QObject* m_home = nullptr;
    std::shared_ptr<UnaryReactor> m_self;
};

// Starts the call when the coroutine suspends, so the completion can never race the suspension.
struct UnaryAwaiter {
    std::shared_ptr<UnaryReactor> reactor;
    const std::string& path;
    const QByteArray& request;
    const Metadata& metadata;
    std::optional<std::chrono::milliseconds> timeout;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        reactor->start(reactor, path, request, metadata, timeout, handle);
    }
    void await_resume() const noexcept {}
};

}  // namespace

QCoro::Task<QByteArray> callUnary(std::shared_ptr<grpc::Channel> channel, std::string path, QByteArray request,
                                  CallOptions options) {
    if (!channel) throw GrpcError(14, QStringLiteral("el canal está cerrado"));
    const std::optional<std::chrono::milliseconds> timeout = options.timeout;
    const Owners owners = options.owners;
    const Metadata metadata = co_await runMetadataProviders(std::move(options), path);
    ensureOwnersAlive(owners);  // nothing is sent for a caller that is gone

    detail::anchorCallbackQueue();
    auto reactor = std::make_shared<UnaryReactor>(std::move(channel));
    // A named awaiter: GCC 12 may destroy a braced temporary in a co_await expression twice.
    UnaryAwaiter awaiter{reactor, path, request, metadata, timeout};
    co_await awaiter;
    ensureOwnersAlive(owners);
    co_return reactor->result();
}

}  // namespace palvenor::api

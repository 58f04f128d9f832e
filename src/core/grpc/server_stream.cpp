#include "core/grpc/server_stream.h"

#include "core/async/lifetime.h"
#include "core/grpc/byte_buffers.h"

#include "core/grpc/call_bridge.h"
#include "core/grpc/grpc_error.h"

#include <QPointer>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/client_callback.h>

#include <mutex>

namespace palvenor::api {

namespace detail {

// Lives from the start of the call until gRPC reports it done (it holds itself until then), so
// the stream object may be destroyed at any moment: it only detaches and cancels.
class StreamReactor : public grpc::ClientBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer> {
public:
    StreamReactor(std::shared_ptr<grpc::Channel> channel, ServerStream* owner)
        : m_stub(channel), m_owner(owner), m_home(threadHome()) {}

    void start(std::shared_ptr<StreamReactor> self, const std::string& path, const QByteArray& request,
               const Metadata& metadata, const std::optional<std::chrono::milliseconds>& timeout) {
        m_self = std::move(self);
        m_request = makeBuffer(request);
        // A server stream from the wire's side: one request, then the half-close.
        detail::startOneRequestCall(this, m_stub, m_context, path, m_request, m_incoming, metadata, timeout);
    }

    void detach() {
        {
            std::lock_guard lock(m_mutex);
            m_owner = nullptr;
        }
        m_context.TryCancel();
    }

    void cancel() { m_context.TryCancel(); }

    void OnReadDone(bool ok) override {
        if (!ok) return;  // the stream is over; OnDone follows with the status
        const QByteArray bytes = bufferByteArray(m_incoming);
        m_incoming.Clear();
        post([bytes](ServerStream* owner) { Q_EMIT owner->message(bytes); });
        StartRead(&m_incoming);
    }

    void OnDone(const grpc::Status& status) override {
        const int code = static_cast<int>(status.error_code());
        const QString text = QString::fromStdString(status.error_message());
        post([code, text](ServerStream* owner) { owner->finish(code, text); });
        // Released on the caller's thread: it may hold the last reference to the channel, and a
        // channel must not be destroyed on one of gRPC's own threads.
        QMetaObject::invokeMethod(
            m_home, [keep = std::move(m_self)] {}, Qt::QueuedConnection);
    }

private:
    template <class F>
    void post(F f) {
        std::lock_guard lock(m_mutex);
        if (!m_owner) return;
        // Posted while the owner is known alive; Qt drops events of an object destroyed meanwhile.
        QPointer<ServerStream> target(m_owner);
        QMetaObject::invokeMethod(
            m_owner, [target, f] { if (target) f(target.data()); }, Qt::QueuedConnection);
    }

    grpc::GenericStub m_stub;
    grpc::ClientContext m_context;
    grpc::ByteBuffer m_request;
    grpc::ByteBuffer m_incoming;
    std::mutex m_mutex;
    ServerStream* m_owner;
    QObject* m_home;
    std::shared_ptr<StreamReactor> m_self;
};

}  // namespace detail

ServerStream::ServerStream(std::shared_ptr<grpc::Channel> channel, std::string path, QByteArray request,
                           CallOptions options, QObject* parent)
    : QObject(parent) {
    if (!channel) {
        // Reported from the event loop, so a listener connected right after construction hears it.
        failLater(14, QStringLiteral("el canal está cerrado"));
        return;
    }
    prepare(QPointer<ServerStream>(this), std::move(channel), std::move(path), std::move(request),
            std::move(options));
}

QCoro::Task<void> ServerStream::prepare(QPointer<ServerStream> self, std::shared_ptr<grpc::Channel> channel,
                                        std::string path, QByteArray request, CallOptions options) {
    Metadata metadata;
    try {
        metadata = co_await runMetadataProviders(options, path);
    } catch (const GrpcError& error) {
        if (self) self->failLater(error.code(), error.message());
        co_return;
    } catch (const OwnerGoneError&) {
        // The stream itself may outlive what its metadata was read from: it still ends, so its
        // listener reconnects or gives up as for any other failure.
        if (self) self->failLater(14, QStringLiteral("no se pudieron preparar los metadatos de la llamada"));
        co_return;
    }
    if (!self) co_return;
    self->open(std::move(channel), std::move(path), std::move(request), std::move(metadata), std::move(options));
}

void ServerStream::failLater(int code, const QString& text) {
    QMetaObject::invokeMethod(
        this, [this, code, text] { finish(code, text); }, Qt::QueuedConnection);
}

ServerStream::~ServerStream() {
    if (m_reactor) m_reactor->detach();
}

void ServerStream::open(std::shared_ptr<grpc::Channel> channel, std::string path, QByteArray request,
                        Metadata metadata, CallOptions options) {
    if (m_cancelled || m_finished) {
        if (!m_finished) finish(1, QStringLiteral("cancelada"));
        return;
    }
    detail::anchorCallbackQueue();
    m_reactor = std::make_shared<detail::StreamReactor>(std::move(channel), this);
    m_reactor->start(m_reactor, path, request, metadata, options.timeout);
}

void ServerStream::cancel() {
    if (m_finished || m_cancelled) return;
    m_cancelled = true;
    if (m_reactor) {
        m_reactor->cancel();
    } else {
        // Still running its metadata step: it ends here, and open() will not start the call.
        failLater(1, QStringLiteral("cancelada"));
    }
}

void ServerStream::finish(int code, const QString& text) {
    if (m_finished) return;
    m_finished = true;
    Q_EMIT finished(code, text);
}

}  // namespace palvenor::api

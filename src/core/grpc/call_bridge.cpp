#include "core/grpc/call_bridge.h"

#include <QMetaObject>
#include <QObject>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>

#include <coroutine>

namespace palvenor::api {

namespace detail {
QObject* threadHome() {
    // One per thread that makes calls (in practice the UI thread); it lives as long as the process.
    thread_local QObject* home = new QObject();
    return home;
}
}  // namespace detail

std::string serviceOfPath(const std::string& path) {
    const auto start = path.starts_with('/') ? 1 : 0;
    const auto end = path.find('/', start);
    return path.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

QCoro::Task<Metadata> runMetadataProviders(CallOptions options, std::string path) {
    Metadata metadata = options.metadata;
    const std::string service = serviceOfPath(path);
    for (const auto& provider : options.providers) {
        try {
            co_await provider(metadata, service);
        } catch (...) {
            throw GrpcError(14, QStringLiteral("no se pudieron preparar los metadatos de la llamada"));
        }
    }
    co_return metadata;
}

namespace {

struct UnaryState {
    grpc::ClientContext context;
    grpc::ByteBuffer request;
    grpc::ByteBuffer reply;
    grpc::Status status;
    std::shared_ptr<grpc::Channel> channel;
    std::string path;
    std::coroutine_handle<> waiter;
};

// Starts the call when the coroutine suspends; gRPC's completion posts the resumption to the
// caller's thread, so the coroutine never runs on a gRPC thread.
struct UnaryAwaiter {
    std::shared_ptr<UnaryState> state;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        state->waiter = handle;
        QObject* home = detail::threadHome();
        grpc::GenericStub stub(state->channel);
        auto keep = state;
        stub.UnaryCall(&state->context, state->path, grpc::StubOptions(), &state->request, &state->reply,
                       [keep, home](grpc::Status status) {
                           keep->status = std::move(status);
                           QMetaObject::invokeMethod(
                               home, [keep] { keep->waiter.resume(); }, Qt::QueuedConnection);
                       });
    }
    void await_resume() const noexcept {}
};

QByteArray toBytes(const grpc::ByteBuffer& buffer) {
    std::vector<grpc::Slice> slices;
    QByteArray bytes;
    if (!buffer.Dump(&slices).ok()) return bytes;
    bytes.reserve(static_cast<qsizetype>(buffer.Length()));
    for (const auto& slice : slices) {
        bytes.append(reinterpret_cast<const char*>(slice.begin()), static_cast<qsizetype>(slice.size()));
    }
    return bytes;
}

}  // namespace

QCoro::Task<QByteArray> callUnary(std::shared_ptr<grpc::Channel> channel, std::string path, QByteArray request,
                                  CallOptions options) {
    if (!channel) throw GrpcError(14, QStringLiteral("el canal está cerrado"));
    const std::optional<std::chrono::milliseconds> timeout = options.timeout;
    const Metadata metadata = co_await runMetadataProviders(std::move(options), path);

    auto state = std::make_shared<UnaryState>();
    state->channel = std::move(channel);
    state->path = std::move(path);
    for (const auto& [key, value] : metadata) state->context.AddMetadata(key, value);
    if (timeout) state->context.set_deadline(std::chrono::system_clock::now() + *timeout);
    grpc::Slice slice(request.constData(), static_cast<size_t>(request.size()));
    state->request = grpc::ByteBuffer(&slice, 1);

    co_await UnaryAwaiter{state};

    if (!state->status.ok()) {
        throw GrpcError(static_cast<int>(state->status.error_code()),
                        QString::fromStdString(state->status.error_message()));
    }
    // The callback API reports a reply without a message as OK.
    if (!state->reply.Valid()) throw GrpcError(12, QStringLiteral("la respuesta no trajo ningún mensaje"));
    co_return toBytes(state->reply);
}

}  // namespace palvenor::api

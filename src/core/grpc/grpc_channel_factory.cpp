#include "core/grpc/grpc_channel_factory.h"

#include "core/diagnostics/app_logger.h"
#include "core/grpc/app_config.h"

#include <QFile>

#include <grpc/grpc_security.h>
#include <grpc/support/string_util.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

namespace palvenor::api {

namespace {
constexpr const char* kSystemRoots = "/etc/ssl/certs/ca-certificates.crt";

std::string readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}
}  // namespace

const std::string& systemRootCertificates() {
    static const std::string roots = readFile(QString::fromLatin1(kSystemRoots));
    return roots;
}

namespace {
// What gRPC's own root store holds: the system's roots (an administrator's
// GRPC_DEFAULT_SSL_ROOTS_FILE_PATH still comes first; without either, gRPC's bundled roots).
grpc_ssl_roots_override_result systemRootsForGrpc(char** pem) {
    const std::string& roots = systemRootCertificates();
    if (roots.empty()) return GRPC_SSL_ROOTS_OVERRIDE_FAIL;
    *pem = gpr_strdup(roots.c_str());
    return GRPC_SSL_ROOTS_OVERRIDE_OK;
}

// Roots handed to a channel as text are parsed again at each of its connections (about 140
// certificates: 50 to 300 ms of a core), and a channel is made again every connectionLifetime.
// gRPC's own store is parsed once per process and shared by every connection.
void useSystemRootsThroughGrpcStore() {
    static std::once_flag once;
    std::call_once(once, [] { grpc_set_ssl_roots_override_callback(systemRootsForGrpc); });
}
}  // namespace

std::string ChannelConfig::target() const {
    std::string bare = host;
    if (!bare.empty() && bare.front() == '[') {
        // "[::1]:8443" keeps its brackets but never its own port: the channel's port is used.
        if (const auto close = bare.find(']'); close != std::string::npos) bare.resize(close + 1);
    }
    return bare + ":" + std::to_string(port);
}

namespace {
ChannelConfig fromAppConfig(const AppConfig& app, const QString& host) {
    ChannelConfig config;
    config.host = host.toStdString();
    config.port = app.port;
    config.defaultCallTimeout = app.callTimeout;
    if (app.trustsCaFileFor(host)) {
        config.rootCertificates = readFile(app.caFile);
    } else if (!app.caFile.isEmpty()) {
        // A development CA is for a server on this machine only; the real server is checked
        // against the system's roots whatever the setting says.
        AppLogger::warn(QStringLiteral("config"),
                        QStringLiteral("ca_file ignorado para %1: solo vale para un servidor local").arg(host));
    }
    return config;
}
}  // namespace

ChannelConfig ChannelConfig::core(const AppConfig& app) {
    return fromAppConfig(app, app.coreHost);
}

ChannelConfig ChannelConfig::sync(const AppConfig& app) {
    ChannelConfig config = fromAppConfig(app, app.syncHostNormalized());
    config.keepAlive = true;
    return config;
}

std::shared_ptr<grpc::Channel> createRawChannel(const ChannelConfig& config) {
    grpc::SslCredentialsOptions tls;
    if (config.rootCertificates.empty()) {
        useSystemRootsThroughGrpcStore();
    } else {
        tls.pem_root_certs = config.rootCertificates;
    }

    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_CLIENT_IDLE_TIMEOUT_MS, static_cast<int>(config.idleTimeout.count()));
    args.SetMaxReceiveMessageSize(config.maxReceiveMessageBytes);
    // Each channel gets connections of its own: otherwise a fresh channel would reuse the old
    // channel's connection from the process-wide pool and the lifetime would mean nothing.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    if (config.keepAlive) {
        args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, static_cast<int>(config.keepAliveTime.count()));
        args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, static_cast<int>(config.keepAliveTimeout.count()));
        args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
        args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
    }
    return grpc::CreateCustomChannel(config.target(), grpc::SslCredentials(tls), args);
}

ApiChannel::ApiChannel(ChannelConfig config) : m_config(std::move(config)) {}

ApiChannel::~ApiChannel() {
    shutdown();
}

std::shared_ptr<grpc::Channel> ApiChannel::current() {
    std::lock_guard lock(m_mutex);
    if (m_shutdown) return nullptr;
    const auto now = std::chrono::steady_clock::now();
    if (m_channel) {
        const auto state = m_channel->GetState(false);
        if (state == GRPC_CHANNEL_IDLE || state == GRPC_CHANNEL_TRANSIENT_FAILURE) {
            // No live connection (idle time-out, failure): this call opens a new one.
            m_clockRunning = false;
        } else if (m_clockRunning && now - m_connectedAt > m_config.connectionLifetime) {
            m_channel.reset();
        }
    }
    if (!m_channel) {
        m_channel = build();
        ++m_generation;
        m_clockRunning = false;
    }
    // The clock starts with the call that opens the connection, so a connection is never handed
    // out once it has been ready for longer than the lifetime.
    if (!m_clockRunning) {
        m_connectedAt = now;
        m_clockRunning = true;
    }
    return m_channel;
}

void ApiChannel::connectAhead() {
    std::shared_ptr<grpc::Channel> channel;
    {
        std::lock_guard lock(m_mutex);
        if (m_shutdown) return;
        if (!m_channel) {
            m_channel = build();
            ++m_generation;
            m_clockRunning = false;
        }
        channel = m_channel;
    }
    // Outside the lock: a call on another thread meanwhile takes the channel as it connects.
    channel->GetState(true);
}

void ApiChannel::shutdown() {
    std::lock_guard lock(m_mutex);
    m_shutdown = true;
    // Running calls hold the channel themselves and may complete.
    m_channel.reset();
}

bool ApiChannel::isShutdown() const {
    std::lock_guard lock(m_mutex);
    return m_shutdown;
}

int ApiChannel::generation() const {
    std::lock_guard lock(m_mutex);
    return m_generation;
}

std::shared_ptr<grpc::Channel> ApiChannel::build() const {
    return createRawChannel(m_config);
}

std::shared_ptr<ApiChannel> createGrpcChannel(const AppConfig& config) {
    return std::make_shared<ApiChannel>(ChannelConfig::core(config));
}

std::shared_ptr<ApiChannel> createSyncChannel(const AppConfig& config) {
    return std::make_shared<ApiChannel>(ChannelConfig::sync(config));
}

}  // namespace palvenor::api

#pragma once

#include "core/async/lifetime.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace grpc {
class Channel;
}

namespace palvenor::api {

struct AppConfig;

// How one channel is built. The program's two channels differ only in host and keep-alive;
// tests point a channel at 127.0.0.1:<port> with their own root certificate.
struct ChannelConfig {
    std::string host;  // a host name or address; a bracketed IPv6 address may carry a port, which is dropped
    int port = 443;
    // PEM roots to check the server certificate against; empty means the system's trusted roots.
    std::string rootCertificates;
    std::chrono::milliseconds idleTimeout{300000};
    // A connection ready for longer than this takes no new call (the next call gets a fresh one).
    std::chrono::milliseconds connectionLifetime{10000};
    bool keepAlive = false;  // pings on the change-stream channel
    std::chrono::milliseconds keepAliveTime{30000};
    std::chrono::milliseconds keepAliveTimeout{10000};
    int maxReceiveMessageBytes = 64 * 1024 * 1024;
    // Deadline of a unary call whose options give none.
    std::chrono::milliseconds defaultCallTimeout{60000};

    std::string target() const;

    static ChannelConfig core(const AppConfig& config);
    static ChannelConfig sync(const AppConfig& config);
};

// The system's trusted roots (Debian's bundle), read once; empty when the file is missing. A channel
// with no roots of its own trusts these through gRPC's process-wide store.
const std::string& systemRootCertificates();

// A shared channel as callers see it: current() hands out the gRPC channel for a new call.
// gRPC 1.51 has no client-side connection age, so the lifetime is kept here: once the channel's
// connection has served new calls for connectionLifetime, the next call gets a fresh channel
// (with a connection of its own); calls and streams already running keep the old one, which
// closes when its last call ends. After shutdown() current() gives null and every new call
// fails with status 14.
class ApiChannel {
public:
    explicit ApiChannel(ChannelConfig config);
    ~ApiChannel();
    ApiChannel(const ApiChannel&) = delete;
    ApiChannel& operator=(const ApiChannel&) = delete;

    std::shared_ptr<grpc::Channel> current();
    // Makes the channel and sets it connecting. The calling thread pays what a first connection
    // costs (the trusted roots read once per process, the server's name resolved, the socket
    // opened), which the first call would otherwise pay on its own thread, the UI's.
    void connectAhead();
    void shutdown();
    bool isShutdown() const;
    const ChannelConfig& config() const { return m_config; }
    // How many gRPC channels have been made so far (diagnostics, tests).
    int generation() const;
    // The life of this channel (tied to the container that made it): calls made through it end
    // with OwnerGoneError at their wait when it is over before they complete.
    LifeToken lifeToken() const { return m_life.token(); }
    void tieTo(const LifeToken& owner) { m_life.tieTo(owner); }

private:
    std::shared_ptr<grpc::Channel> build() const;

    const ChannelConfig m_config;
    mutable std::mutex m_mutex;
    std::shared_ptr<grpc::Channel> m_channel;
    std::chrono::steady_clock::time_point m_connectedAt{};
    bool m_clockRunning = false;
    bool m_shutdown = false;
    int m_generation = 0;
    Lifetime m_life;
};

// Builds a channel straight from a config (no rotation, no shutdown flag).
std::shared_ptr<grpc::Channel> createRawChannel(const ChannelConfig& config);

// The core channel and the change-stream channel, as the container entries make them.
std::shared_ptr<ApiChannel> createGrpcChannel(const AppConfig& config);
std::shared_ptr<ApiChannel> createSyncChannel(const AppConfig& config);

}  // namespace palvenor::api

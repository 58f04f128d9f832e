/*
 * Exercises the client's gRPC channels against a loopback server: when a connection is replaced,
 * closed when idle, opened ahead or shut down, and how the program's settings become channel
 * settings. The connection tests compare the peer address the server recorded for each call, which
 * tells connections apart, with the channel's generation, which tells apart the underlying
 * channels it has made. The configuration tests need no server and check targets, time limits and
 * root certificates directly. The last test joins both halves by taking the channels from the
 * dependency container and disposing of it while a call is running.
 */
#include "api_fixture.h"

#include "core/grpc/app_config.h"
#include "core/grpc/grpc_providers.h"

#include <QFile>

#include <grpcpp/channel.h>

#include <thread>

using namespace std::chrono_literals;

namespace palvenor::test {
namespace {

constexpr const char* kChannelTestWatch = "/sync.SyncService/WatchChanges";

TEST_F(ApiTest, ANewCallAfterTheConnectionLifetimeGetsANewConnectionWhileAnOpenStreamStays) {
    // Guards the held stream, which the server's handler stores and the test polls for.
    std::mutex mutex;
    std::shared_ptr<StreamCall> held;
    server.onStream(kChannelTestWatch, [&](std::shared_ptr<StreamCall> call) {
        std::lock_guard lock(mutex);
        held = std::move(call);
    });
    api::ChannelConfig config = server.channelConfig();
    config.connectionLifetime = 500ms;
    api::ApiChannel rotating(config);

    EchoClient first(rotating, interceptor);
    auto stream = first.stream(kChannelTestWatch, text("d"));
    std::vector<QByteArray> received;
    std::optional<int> ended;
    QObject::connect(stream.get(), &api::ServerStream::message, [&](const QByteArray& b) { received.push_back(b); });
    QObject::connect(stream.get(), &api::ServerStream::finished, [&](int code, const QString&) { ended = code; });
    // The server must have the stream before its peer is read below, or there would be no recorded
    // call to compare with.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return held != nullptr;
    }));
    const std::string streamPeer = server.lastCall(kChannelTestWatch).peer;

    EchoClient soon(rotating, interceptor);
    ASSERT_TRUE(callAndWait(soon, kEcho).ok());
    EXPECT_EQ(server.lastCall(kEcho).peer, streamPeer);  // within the lifetime: same connection

    // The condition is never true, so this is simply a 600 ms pause, enough to outlast the 500 ms
    // lifetime set above.
    waitUntil([] { return false; }, 600);
    EchoClient later(rotating, interceptor);
    ASSERT_TRUE(callAndWait(later, kEcho).ok());
    EXPECT_NE(server.lastCall(kEcho).peer, streamPeer);
    // Two channels in all: the stream and the "soon" call shared the first, and the "later" call
    // caused the second.
    EXPECT_EQ(rotating.generation(), 2);

    held->write(text("still here"));  // the stream keeps its old connection
    ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }));
    EXPECT_FALSE(ended.has_value());
}

TEST_F(ApiTest, AfterTheIdleTimeOutTheConnectionClosesAndTheNextCallReconnects) {
    api::ChannelConfig config = server.channelConfig();
    config.idleTimeout = 1000ms;  // gRPC's smallest
    api::ApiChannel idling(config);
    EchoClient first(idling, interceptor);
    ASSERT_TRUE(callAndWait(first, kEcho).ok());
    const std::string firstPeer = server.lastCall(kEcho).peer;
    auto raw = idling.current();
    // GetState(false) only looks at the state. Passing true would ask an idle channel to connect
    // again and so undo what is being waited for.
    ASSERT_TRUE(waitUntil([&] { return raw->GetState(false) == GRPC_CHANNEL_IDLE; }, 4000));
    EchoClient next(idling, interceptor);
    ASSERT_TRUE(callAndWait(next, kEcho).ok());
    // A new peer with an unchanged generation: gRPC reopened the connection inside the same
    // channel object, whereas an expired lifetime makes a new channel and raises the number.
    EXPECT_NE(server.lastCall(kEcho).peer, firstPeer);
    EXPECT_EQ(idling.generation(), 1);  // the same channel reconnected
}

TEST_F(ApiTest, AChannelConnectedAheadOnAnotherThreadServesTheFirstCallWithThatConnection) {
    api::ApiChannel ahead(server.channelConfig());
    // The join only shows that connectAhead has returned. The connection may still be in progress,
    // so the test then waits for READY on that same channel.
    std::thread worker([&] { ahead.connectAhead(); });
    worker.join();
    auto raw = ahead.current();
    ASSERT_TRUE(waitUntil([&] { return raw->GetState(false) == GRPC_CHANNEL_READY; }, 5000))
        << "state " << raw->GetState(false);
    EXPECT_EQ(server.callCount(), 0);  // connected, nothing asked yet
    EchoClient first(ahead, interceptor);
    ASSERT_TRUE(callAndWait(first, kEcho).ok());
    EXPECT_EQ(ahead.generation(), 1);  // the call took the channel made ahead
    EXPECT_EQ(ahead.current(), raw);

    // Shut down before anything was made, so the generation stays at 0 and there is no current
    // channel.
    api::ApiChannel closed(server.channelConfig());
    closed.shutdown();
    closed.connectAhead();  // a shut channel makes nothing
    EXPECT_EQ(closed.generation(), 0);
    EXPECT_EQ(closed.current(), nullptr);
}

TEST(ChannelConfigTest, TheProgramChannelsFollowTheHostConfiguration) {
    api::AppConfig app;
    app.coreHost = QStringLiteral("api.example.test");
    // Scheme, port and path are all present to show that only the host name is kept: port 8443
    // gives way to the 443 set below.
    app.syncHost = QStringLiteral("https://sync.example.test:8443/ws");
    app.port = 443;
    app.callTimeout = 45s;

    const api::ChannelConfig core = api::ChannelConfig::core(app);
    EXPECT_EQ(core.target(), "api.example.test:443");
    EXPECT_FALSE(core.keepAlive);
    EXPECT_EQ(core.idleTimeout, 300s);
    EXPECT_EQ(core.connectionLifetime, 10s);
    EXPECT_EQ(core.defaultCallTimeout, 45s);
    // 4 MB is gRPC's default limit for a received message, so the channel has to raise it
    // explicitly.
    EXPECT_GT(core.maxReceiveMessageBytes, 4 * 1024 * 1024);
    EXPECT_TRUE(core.rootCertificates.empty());  // the system's roots

    const api::ChannelConfig sync = api::ChannelConfig::sync(app);
    EXPECT_EQ(sync.target(), "sync.example.test:443");  // the setting's own port is never used
    // Unlike the core channel, the sync channel sends keep-alive pings: one after 30 s, with 10 s
    // allowed for the answer.
    EXPECT_TRUE(sync.keepAlive);
    EXPECT_EQ(sync.keepAliveTime, 30s);
    EXPECT_EQ(sync.keepAliveTimeout, 10s);
}

// An IPv6 address contains colons itself, so a port can only be recognised after the closing
// bracket: "[::1]:8443" loses 8443, and "[fe80::1]" must not lose its last group.
TEST(ChannelConfigTest, ABracketedAddressKeepsItsBracketsButUsesTheChannelPort) {
    api::ChannelConfig config;
    config.port = 443;
    config.host = "[::1]:8443";
    EXPECT_EQ(config.target(), "[::1]:443");
    config.host = "[fe80::1]";
    EXPECT_EQ(config.target(), "[fe80::1]:443");
}

TEST(ChannelConfigTest, ADevelopmentCaFileReplacesTheSystemRoots) {
    TempRoot root;
    const QString path = root.file(QStringLiteral("dev-ca.pem"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(TestCertificate::shared().certificatePem));
    // Closed before any configuration is built, so that the buffered certificate is on disk when
    // the file is read by its path.
    file.close();
    struct Case {
        const char* host;
        bool trusted;
    };
    // Only a server on this machine may be trusted through the file; any other host keeps the
    // system's roots, so a planted setting cannot vouch for a false "real" server.
    const Case cases[] = {
        {"127.0.0.1", true},     {"127.8.9.10", true},      {"localhost", true},       {"LOCALHOST", true},
        {"::1", true},           {"[::1]", true},           {"[::1]:8443", true},      {"api.example.cl", false},
        {"10.0.0.1", false},     {"128.0.0.1", false},      {"127.0.0.1.example.cl", false},
        {"localhost.example.cl", false},                    {"[::2]", false},          {"127.0.0.256", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        api::AppConfig app;
        app.coreHost = QString::fromLatin1(c.host);
        app.syncHost = QString::fromLatin1(c.host);
        app.caFile = path;
        EXPECT_EQ(api::ChannelConfig::core(app).rootCertificates,
                  c.trusted ? TestCertificate::shared().certificatePem : std::string());
        // The sync channel decides on its host as normalised (a bare "::1" does not survive that).
        if (app.syncHostNormalized() == app.syncHost) {
            EXPECT_EQ(api::ChannelConfig::sync(app).rootCertificates,
                      c.trusted ? TestCertificate::shared().certificatePem : std::string());
        }
    }
}

TEST(ChannelProviders, TheContainerMakesEachChannelOnceAndShutsItDownWhenDisposed) {
    LoopbackGrpcServer server;
    server.on(kEcho, Reply::message(text("ok")));
    TempRoot root;
    auto app = server.appConfig(root.path());

    // Weak, so that watching the channel does not keep it alive.
    std::weak_ptr<api::ApiChannel> watched;
    {
        Container container;
        // Set before the first channel is read, so that the channels are built for the loopback
        // server; the target check below confirms it.
        container.overrideWithValue(api::appConfigProvider, app);
        auto core = container.readShared(api::grpcChannelProvider);
        watched = core;
        EXPECT_EQ(core.get(), &container.read(api::grpcChannelProvider));
        EXPECT_EQ(core->config().target(), "127.0.0.1:" + std::to_string(server.port()));
        auto& sync = container.read(api::syncChannelProvider);
        EXPECT_NE(&sync, core.get());
        EXPECT_TRUE(sync.config().keepAlive);
        const api::CallOptions& streamOptions = container.read(api::syncStreamCallOptionsProvider);
        // A gRPC deadline covers the whole life of a stream, so a timeout here would cut off a
        // long-running watch.
        EXPECT_FALSE(streamOptions.timeout.has_value());
        EXPECT_TRUE(streamOptions.metadata.empty());
        EXPECT_TRUE(streamOptions.providers.empty());
        EXPECT_FALSE(core->isShutdown());

        // A call made just before disposal still completes on its own connection.
        server.on(kEcho, Reply::message(text("done")).after(100ms));
        EchoClient c(*core, nullptr);
        // A QCoro task starts at once and not when awaited, so the call is already under way here
        // and only its result is collected by run() further down.
        QCoro::Task<Outcome> running = outcomeOf(c.call(kEcho, text("x")));
        // Waits until the server has counted the call. Its reply is delayed by 100 ms, which
        // leaves the call unfinished when the container is disposed of.
        ASSERT_TRUE(waitUntil([&] { return server.callCount(kEcho) == 1; }));
        // The test's own reference has to go first, or the channel would outlive the container and
        // the expiry check would fail.
        core.reset();
        container.dispose();
        EXPECT_TRUE(watched.expired());  // the container was its only owner: shut down and gone
        const Outcome out = run(std::move(running));
        EXPECT_TRUE(out.ok()) << out.code;
    }
}

}  // namespace
}  // namespace palvenor::test

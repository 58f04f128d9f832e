// The development server keeps the program's change stream open across its keep-alive pings: it
// answered them with GOAWAY "too_many_pings" and the stream reconnected for nothing.

#include "devserver_fixture.h"

#include "core/grpc/clients/sync_client.h"

#include <QElapsedTimer>

#include <grpcpp/channel.h>

using namespace std::chrono_literals;

namespace palvenor::test {
namespace {

// The program's change-stream channel (keep-alive on, pings with or without calls) against a server
// told that interval. gRPC lets a client ping at most once a second, so both run at 1 s instead of
// 30 s: the server's default (five minutes between pings without data, GOAWAY at the third early
// one) drops the stream after about four seconds either way.
TEST(DevServerKeepAlive, AnIdleChangeStreamOutlivesTheProgramsKeepAlivePings) {
    const QString apiKey = QStringLiteral("keepalive-key");
    TempRoot root;
    devserver::DevServerOptions options;
    options.folder = root.file(QStringLiteral("devserver"));
    options.apiKey = apiKey;
    options.console = [](const QString&) {};
    options.clientKeepAlive = 1000ms;
    devserver::DevServer server(std::move(options));
    server.start();
    // The program's configuration for a server on this machine.
    api::AppConfig app;
    app.coreHost = QStringLiteral("127.0.0.1");
    app.syncHost = QStringLiteral("127.0.0.1");
    app.port = server.port();
    app.caFile = server.caFile();
    api::ChannelConfig config = api::ChannelConfig::sync(app);
    ASSERT_TRUE(config.keepAlive);
    ASSERT_FALSE(config.rootCertificates.empty());
    config.keepAliveTime = 1000ms;
    api::ApiChannel channel(config);

    auto store = std::make_shared<FakeTokenStore>();
    auto interceptor = std::make_shared<api::ApiKeyInterceptor>(store, apiKey);
    auth::SignInRequest signIn;
    signIn.set_username("admin");
    signIn.set_password("aromos-admin-2026");
    store->token =
        QString::fromStdString(run(api::AuthServiceClient(channel, interceptor).signIn(signIn)).sessiontoken());

    syncpb::WatchChangesRequest request;
    request.set_deviceid("dev-keepalive");
    // The connection the stream runs on, checked at the end: asking the shared channel again then
    // would hand out a fresh, idle one once its lifetime is over, which a slow machine reaches.
    const std::shared_ptr<grpc::Channel> raw = channel.current();
    ASSERT_TRUE(raw);
    api::SyncServiceClient client(raw, interceptor);
    std::unique_ptr<api::ServerStream> stream = client.watchChanges(request, api::CallOptions{});
    std::optional<int> ended;
    QString why;
    QObject::connect(stream.get(), &api::ServerStream::finished, [&](int code, const QString& message) {
        ended = code;
        why = message;
    });

    // Seven intervals of nothing but pings.
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 7000 && !ended) waitUntil([] { return false; }, 100);
    EXPECT_FALSE(ended.has_value()) << "the stream ended with " << ended.value_or(0) << ": " << why.toStdString();
    EXPECT_EQ(raw->GetState(false), GRPC_CHANNEL_READY);
    stream->cancel();
    waitUntil([&] { return ended.has_value(); }, 2000);
    channel.shutdown();
    server.shutdown();
}

}  // namespace
}  // namespace palvenor::test

/*
 * Follows a unary call from the typed client through metadata and interceptor to a local TLS
 * server and back into the awaiting coroutine. Whatever goes wrong on the way is expected as one
 * GrpcError with a gRPC status code, which callAndWait turns into an Outcome. Several tests are
 * about lifetime: the client, the container or the channel may go away while a reply is still due.
 * The rest cover deadlines, the order in which metadata is merged, certificates, and replies that
 * are empty, broken or large.
 */
#include "api_fixture.h"

#include "core/async/lifetime.h"
#include "core/grpc/call_bridge.h"
#include "core/grpc/grpc_providers.h"
#include "core/providers/container.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

using namespace std::chrono_literals;

namespace palvenor::test {
namespace {

class CallBridgeTest : public ApiTest {};

TEST_F(CallBridgeTest, SendsTheRequestByPathAndDecodesTheReply) {
    EchoClient c = client();
    const Outcome out = callAndWait(c, kEcho, text("hola"));
    ASSERT_TRUE(out.ok()) << out.code << " " << out.message.toStdString();
    // The "echo:" prefix is added by the server, so a request merely handed back would not pass.
    EXPECT_EQ(out.reply->value(), "echo:hola");
    EXPECT_EQ(server.lastCall(kEcho).as<StringValue>().value(), "hola");
}

TEST_F(CallBridgeTest, ResumesOnTheCallingThread) {
    EchoClient c = client();
    QThread* resumedOn = nullptr;
    // The probe takes pointers as parameters because a coroutine lambda's captures live in the
    // lambda object, not in the coroutine frame.
    auto probe = [](EchoClient* cl, QThread** where) -> QCoro::Task<void> {
        co_await cl->call(kEcho, text("x"));
        *where = QThread::currentThread();
    };
    run(probe(&c, &resumedOn));
    // The coroutine must continue on the application's thread, so callers may touch Qt objects
    // after an await without locking.
    EXPECT_EQ(resumedOn, QCoreApplication::instance()->thread());
}

TEST_F(CallBridgeTest, AClientMayGoAwayOnceItsCallHasStarted) {
    server.on(kEcho, Reply::message(text("late")).after(50ms));
    // The lambda returns while the reply is still 50 ms away, so the client and the request are
    // both destroyed first. The call has to hold on to whatever it still needs.
    QCoro::Task<StringValue> task = [&] {
        EchoClient shortLived = client();
        return shortLived.call(kEcho, text("x"));
    }();
    EXPECT_EQ(run(std::move(task)).value(), "late");
}

// A coroutine resumed after the container that started its call was dropped would read freed
// memory, in whichever later test's event loop ran it; it resumes while the container lives.
TEST_F(CallBridgeTest, ACallInFlightResumesBeforeTheContainerThatStartedItIsDropped) {
    // Long enough that the reply is still due when the container's scope ends.
    server.on(kEcho, Reply::message(text("late")).after(300ms));
    // The flag is shared, so it can still be read after the probe is gone. The destructor turns it
    // false, which dates the end of the container's contents.
    struct Probe {
        std::shared_ptr<bool> alive = std::make_shared<bool>(true);
        ~Probe() { *alive = false; }
    };
    static const Provider<Probe> probeProvider("probe", [](Container&) { return std::make_shared<Probe>(); });
    auto resumedWhileAlive = std::make_shared<std::optional<bool>>();
    {
        // The end of this scope is what the test is about: the dispose hook waits there for
        // running calls, so the coroutine resumes before the probe is destroyed.
        Container c;
        const std::shared_ptr<bool> alive = c.read(probeProvider).alive;
        // Everything is passed by value because this temporary lambda is gone after the statement.
        // The returned task is dropped on purpose: a QCoro task starts at once and runs on without
        // its handle.
        [](EchoClient cl, std::shared_ptr<bool> alive, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<void> {
            try {
                co_await cl.call(kEcho, text("x"));
            } catch (...) {
            }
            *out = *alive;
        }(client(), alive, resumedWhileAlive);
        // Makes sure that the call really is pending when the container goes, as otherwise the
        // test would prove nothing.
        EXPECT_EQ(api::unaryCallsInFlight(), 1);
    }
    // The optional keeps "not resumed yet" apart from "resumed too late", which is a stored false.
    ASSERT_TRUE(waitUntil([&] { return resumedWhileAlive->has_value(); }));
    EXPECT_TRUE(**resumedWhileAlive);
    EXPECT_EQ(api::unaryCallsInFlight(), 0);
}

// How the coroutine awaiting a call came back.
struct AwaitedCall {
    // Set last on each path, so the other two flags are final once it is true.
    bool settled = false;
    // The await ended with OwnerGoneError, so the caller's own code after the await did not run.
    bool ownerGone = false;
    // Set for a reply and for any other error alike, since both let the caller's ordinary code go
    // on.
    bool bodyResumed = false;
};

// The result is held by shared_ptr because this coroutine may outlive the scope that started it.
QCoro::Task<void> awaitCall(QCoro::Task<StringValue> call, std::shared_ptr<AwaitedCall> out) {
    try {
        co_await call;
        out->bodyResumed = true;
    } catch (const OwnerGoneError&) {
        // This handler has to come before the catch-all, which would otherwise count the owner's
        // end as an ordinary error.
        out->ownerGone = true;
    } catch (...) {
        out->bodyResumed = true;
    }
    out->settled = true;
}

// Here without the test programs' own wait for calls in flight at a container's end: the reply
// comes after the container (or the channel) that started the call is gone, as on a slow machine.
TEST_F(CallBridgeTest, AReplyAfterTheCallsOwnerIsGoneEndsItsCallerAtTheWait) {
    struct HookOff {
        // setDisposeHook returns the hook it replaces. It is kept here and put back by the
        // destructor, also when an ASSERT leaves the test early.
        Container::DisposeHook saved = Container::setDisposeHook(nullptr);
        ~HookOff() { Container::setDisposeHook(saved); }
    } hookOff;
    struct Case {
        const char* name;
        bool dropContainer;  // else only the channel goes (no container holds it)
    };
    for (const Case& k : {Case{"container dropped", true}, Case{"channel dropped", false}}) {
        server.on(kEcho, Reply::message(text("late")).after(200ms));
        auto out = std::make_shared<AwaitedCall>();
        if (k.dropContainer) {
            Container c;
            // The container is given the channel, so it is the container's end that takes the
            // channel away.
            c.overrideWithValue(api::grpcChannelProvider, server.channel());
            EchoClient cl(c.read(api::grpcChannelProvider), interceptor);
            awaitCall(cl.call(kEcho, text("x")), out);
        } else {
            // The channel is held by this pointer and by no container, so leaving the scope drops
            // it while the call is pending.
            std::shared_ptr<api::ApiChannel> own = server.channel();
            EchoClient cl(*own, interceptor);
            awaitCall(cl.call(kEcho, text("x")), out);
        }
        ASSERT_TRUE(waitUntil([&] { return out->settled; })) << k.name;
        EXPECT_TRUE(out->ownerGone) << k.name;
        EXPECT_FALSE(out->bodyResumed) << k.name;
        // A call whose owner has gone must still be counted out, or a later wait for calls in
        // flight would not end.
        EXPECT_EQ(api::unaryCallsInFlight(), 0) << k.name;
    }
}

TEST_F(CallBridgeTest, EveryStatusBecomesOneGrpcErrorWithItsCodeAndMessage) {
    struct Case {
        int code;
        std::string text;
    };
    // The rows include an empty message and one with an accent, as both must arrive unchanged and
    // not be replaced by a default text.
    const Case cases[] = {{3, "dato inválido"}, {5, "no existe"}, {6, ""}, {7, "sin permiso"},
                          {13, "boom"},         {16, "session expired"}};
    for (const auto& c : cases) {
        server.on(kEcho, Reply::status(c.code, c.text));
        EchoClient cl = client();
        const Outcome out = callAndWait(cl, kEcho);
        EXPECT_EQ(out.code, c.code) << c.text;
        EXPECT_EQ(out.message.toStdString(), c.text);
    }
}

// Code 12 is UNIMPLEMENTED. An OK status alone is not enough, because the caller would get a reply
// that was never sent.
TEST_F(CallBridgeTest, AReplyWithoutAMessageIsUnimplementedNotSuccess) {
    server.on(kEcho, Reply::noMessage());
    EchoClient c = client();
    EXPECT_EQ(callAndWait(c, kEcho).code, 12);
}

// The counterpart of the test above: here a message was sent and happens to have length zero, so
// the call succeeds.
TEST_F(CallBridgeTest, AnEmptyMessageIsAMessage) {
    // Zero bytes are a valid message whose fields all read as defaults.
    server.on(kEcho, Reply::bytes(""));
    EchoClient c = client();
    const Outcome out = callAndWait(c, kEcho);
    ASSERT_TRUE(out.ok()) << out.code;
    EXPECT_EQ(out.reply->value(), "");
}

TEST_F(CallBridgeTest, AnUndecodableReplyIsDataLoss) {
    // The literal is split because "\x05ab" would be read as one long hex escape, since a and b
    // are hex digits.
    server.on(kEcho, Reply::bytes(std::string("\x0a\x05" "ab", 4)));  // field 1 claims 5 bytes, has 2
    EchoClient c = client();
    EXPECT_EQ(callAndWait(c, kEcho).code, 15);
}

// A unary call allows one reply message. A second one must fail the call and not be dropped
// silently.
TEST_F(CallBridgeTest, MoreThanOneReplyMessageFails) {
    server.on(kEcho, Reply::messages({text("a").SerializeAsString(), text("b").SerializeAsString()}));
    EchoClient c = client();
    const Outcome out = callAndWait(c, kEcho);
    EXPECT_EQ(out.code, 12);
}

// The tag byte 0x48 is 9 << 3 with wire type 0. Tolerating it lets a server add fields before its
// clients know them.
TEST_F(CallBridgeTest, UnknownFieldsInAReplyDoNotFailDecoding) {
    // Field 1 "ok" followed by an undeclared field 9 (varint 1).
    server.on(kEcho, Reply::bytes(text("ok").SerializeAsString() + std::string("\x48\x01", 2)));
    EchoClient c = client();
    const Outcome out = callAndWait(c, kEcho);
    ASSERT_TRUE(out.ok()) << out.code;
    EXPECT_EQ(out.reply->value(), "ok");
}

TEST_F(CallBridgeTest, AnExplicitTimeoutEndsAHungCallWithDeadlineExceeded) {
    server.on(kEcho, Reply::message(text("too late")).after(5s));
    EchoClient c = client();
    api::CallOptions options;
    options.timeout = 100ms;
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(callAndWait(c, kEcho, text("x"), options).code, 4);
    // The reply would take 5 s, so ending within 3 s shows that the deadline ended the call. The
    // wide margin above 100 ms is for slow machines.
    EXPECT_LT(t.elapsed(), 3000);
}

TEST_F(CallBridgeTest, ACallWithoutATimeoutGetsTheDefaultDeadline) {
    server.on(kEcho, Reply::message(text("too late")).after(5s));
    api::ChannelConfig config = server.channelConfig();
    // Only the time-out differs from the fixture server's configuration, so host and certificates
    // still fit.
    config.defaultCallTimeout = 150ms;
    api::ApiChannel shortDefault(config);
    EchoClient c(shortDefault, interceptor);
    EXPECT_EQ(c.defaultTimeout(), 150ms);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(callAndWait(c, kEcho).code, 4);
    EXPECT_LT(t.elapsed(), 3000);

    // The client's default options and the call's own time-out still win over the channel's default.
    server.on(kEcho, Reply::message(text("in time")).after(250ms));
    // The reply now takes 250 ms, which is past the channel's 150 ms and well within these 3 s.
    // Either call can succeed only if the longer time-out is used.
    api::CallOptions longer;
    longer.timeout = 3s;
    EchoClient withDefaults(shortDefault, interceptor, longer);
    EXPECT_TRUE(callAndWait(withDefaults, kEcho).ok());
    EchoClient plain(shortDefault, interceptor);
    EXPECT_TRUE(callAndWait(plain, kEcho, text("x"), longer).ok());
}

TEST_F(CallBridgeTest, TheDefaultDeadlineIsSixtySecondsOnAProgramChannel) {
    EXPECT_EQ(client().defaultTimeout(), 60s);
    // Built from what current() returns and not from the ApiChannel itself, the client must still
    // arrive at 60 seconds.
    EchoClient raw(channel->current(), interceptor);
    EXPECT_EQ(raw.defaultTimeout(), 60s);
}

QCoro::Task<void> addEntry(api::Metadata& metadata, std::string key, std::string value) {
    // Appending with a comma makes the running order visible in one header. The right side is
    // evaluated before the left, so count() still sees the map without the entry that operator[]
    // on the left would insert.
    metadata[key] = metadata.count(key) ? metadata[key] + "," + value : value;
    co_return;
}

// Metadata is merged first, with the call's entries over the client's defaults, so "x-both" ends
// as "call". Then the default providers run, then those of the call, which gives "first,second".
// Each is also told the service name, here "test.EchoService".
TEST_F(CallBridgeTest, MetadataProvidersRunInOrderAfterTheDefaultsAndReachTheServer) {
    api::CallOptions defaults;
    defaults.metadata["x-fixed"] = "default";
    defaults.metadata["x-both"] = "default";
    defaults.providers.push_back([](api::Metadata& m, std::string) { return addEntry(m, "x-order", "first"); });
    api::CallOptions call;
    call.metadata["x-both"] = "call";
    call.providers.push_back([](api::Metadata& m, std::string) { return addEntry(m, "x-order", "second"); });
    call.providers.push_back([](api::Metadata& m, std::string service) { return addEntry(m, "x-service", service); });

    EchoClient c = client(defaults);
    ASSERT_TRUE(callAndWait(c, kEcho, text("x"), call).ok());
    const ReceivedCall got = server.lastCall(kEcho);
    EXPECT_EQ(got.header("x-fixed"), "default");
    EXPECT_EQ(got.header("x-both"), "call");
    EXPECT_EQ(got.header("x-order"), "first,second");
    EXPECT_EQ(got.header("x-service"), "test.EchoService");
}

QCoro::Task<void> failingProvider(api::Metadata&, std::string) {
    throw std::runtime_error("no metadata");
    // Never reached, but it makes the function a coroutine. The exception is then kept in the task
    // and thrown at the await, not straight out of the provider's call.
    co_return;
}

TEST_F(CallBridgeTest, AFailingProviderFailsTheCallWithUnavailableBeforeSending) {
    api::CallOptions call;
    call.providers.push_back([](api::Metadata& m, std::string s) { return failingProvider(m, s); });
    EchoClient c = client();
    // The provider's runtime_error must arrive as code 14, so callers have one error type to
    // handle.
    EXPECT_EQ(callAndWait(c, kEcho, text("x"), call).code, 14);
    EXPECT_EQ(server.callCount(), 0);
}

TEST_F(CallBridgeTest, MetadataGrpcCannotSendFailsTheCallInsteadOfTheProgram) {
    struct Case {
        const char* key;
        std::string value;
    };
    // An upper-case key, a line break, a non-ASCII value and an empty key: gRPC accepts none of
    // these as metadata.
    const Case cases[] = {{"X-Upper", "v"}, {"x-line", "two\nlines"}, {"x-accent", "señal"}, {"", "v"}};
    for (const auto& c : cases) {
        api::CallOptions options;
        options.metadata[c.key] = c.value;
        EchoClient cl = client();
        EXPECT_EQ(callAndWait(cl, kEcho, text("x"), options).code, 14) << c.key;
    }
    // A token the session store hands over with a stray character: the same, and never sent.
    store->token = QStringLiteral("tok\u00e9n");
    EchoClient cl = client();
    EXPECT_EQ(callAndWait(cl, kEcho).code, 14);
    // Counts over every call so far in this test, so none of the bad entries got as far as the
    // server.
    EXPECT_EQ(server.callCount(), 0);

    // gRPC allows any bytes under a key ending in "-bin". The length is given because the value
    // starts with a zero byte, at which a plain C string would end.
    api::CallOptions binary;
    binary.metadata["x-blob-bin"] = std::string("\x00\xff", 2);
    // The accented token has to go first, or it would fail this call as well.
    store->token.reset();
    EXPECT_TRUE(callAndWait(cl, kEcho, text("x"), binary).ok());
}

TEST_F(CallBridgeTest, AShutDownChannelFailsNewCallsWithUnavailableWhileRunningCallsComplete) {
    server.on(kEcho, Reply::message(text("finished")).after(200ms));
    EchoClient before = client();
    QCoro::Task<Outcome> running = outcomeOf(before.call(kEcho, text("x")));
    // Shutdown must find the call already at the server. Otherwise it could count as a new call
    // and be refused.
    ASSERT_TRUE(waitUntil([&] { return server.callCount(kEcho) == 1; }));

    channel->shutdown();
    EXPECT_TRUE(channel->isShutdown());
    EXPECT_EQ(channel->current(), nullptr);
    EchoClient after = client();
    EXPECT_EQ(callAndWait(after, kEcho).code, 14);
    // Still one, so the refused call was not sent.
    EXPECT_EQ(server.callCount(kEcho), 1);

    const Outcome first = run(std::move(running));
    ASSERT_TRUE(first.ok()) << first.code;
    EXPECT_EQ(first.reply->value(), "finished");
}

TEST_F(CallBridgeTest, AServerThatIsGoneIsUnavailable) {
    server.shutdown();
    EchoClient c = client();
    EXPECT_EQ(callAndWait(c, kEcho).code, 14);
}

TEST_F(CallBridgeTest, AServerCertificateOutsideTheTrustedRootsIsUnavailable) {
    // This server has a certificate of its own, while the channel below goes to its address
    // trusting the fixture's certificate.
    LoopbackGrpcServer stranger(TestCertificate::generate());
    stranger.on(kEcho, Reply::message(text("should not arrive")));
    api::ChannelConfig config = stranger.channelConfig();
    config.rootCertificates = TestCertificate::shared().certificatePem;  // trusts someone else
    api::ApiChannel untrusting(config);
    EchoClient c(untrusting, interceptor);
    EXPECT_EQ(callAndWait(c, kEcho).code, 14);
    // The connection fails at the TLS handshake, so no request, and no key or token, reaches the
    // stranger.
    EXPECT_EQ(stranger.callCount(), 0);
}

TEST_F(CallBridgeTest, TheSystemRootsDoNotTrustATestCertificate) {
    api::ChannelConfig config = server.channelConfig();
    // Empty root certificates mean that the system's are used, not that nothing is checked.
    config.rootCertificates.clear();
    // If no system roots were found, the call would fail for that reason and the test would prove
    // nothing.
    ASSERT_FALSE(api::systemRootCertificates().empty());
    api::ApiChannel systemRoots(config);
    EchoClient c(systemRoots, interceptor);
    EXPECT_EQ(callAndWait(c, kEcho).code, 14);
}

TEST_F(CallBridgeTest, LargeRepliesAboveFourMebibytesArrive) {
    // 6 MiB is above gRPC's default limit of 4 MiB for received messages, so this passes only if
    // the channel raises that limit.
    const std::string big(6 * 1024 * 1024, 'z');
    server.on(kEcho, Reply::message(text(big)));
    EchoClient c = client();
    const Outcome out = callAndWait(c, kEcho);
    ASSERT_TRUE(out.ok()) << out.code << " " << out.message.toStdString();
    EXPECT_EQ(out.reply->value().size(), big.size());
}

// The service is the part between the two slashes, without the leading one and without the method.
TEST(ServiceOfPath, NamesThePackageAndService) {
    EXPECT_EQ(api::serviceOfPath("/auth.AuthService/SignIn"), "auth.AuthService");
    EXPECT_EQ(api::serviceOfPath("/sync.SyncService/WatchChanges"), "sync.SyncService");
}

}  // namespace
}  // namespace palvenor::test

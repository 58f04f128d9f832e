/*
 * Checks which headers the interceptor puts on outgoing calls and which failed calls it announces
 * as a lost session. Most tests set the fixture's token store, make a call against a local server
 * and then read the headers that server recorded. RejectionLog listens on a signal shared by the
 * whole process, so it has to exist before the failure it is meant to see, and the event loop has
 * to turn before its list means anything. The later tests check the two static rules without a
 * server, and then the wiring through a Container.
 */
#include "api_fixture.h"

#include "core/diagnostics/app_logger.h"
#include "core/grpc/app_config.h"
#include "core/providers/container.h"

#include <QFile>


using namespace std::chrono_literals;

namespace palvenor::test {
namespace {

// Every announcement on the process-wide signal, while the test lives.
class RejectionLog {
public:
    // The lambda captures this and no receiver object is given, so Qt does not end the connection
    // when the log dies. The destructor has to do it.
    RejectionLog() {
        m_connection = QObject::connect(api::SessionRejections::instance(), &api::SessionRejections::rejected,
                                        [this](const QString& token) { tokens.push_back(token); });
    }
    // Without this, an announcement from a later test would be pushed into a destroyed list.
    ~RejectionLog() { QObject::disconnect(m_connection); }
    QStringList tokens;

    // Lets queued announcements arrive (they are posted before the failed call returns).
    QStringList settled() {
        // The predicate never holds, so the wait runs to its limit instead of returning early.
        // That is what lets an empty list mean that nothing was announced.
        waitUntil([] { return false; }, 30);
        return tokens;
    }

private:
    QMetaObject::Connection m_connection;
};

class InterceptorTest : public ApiTest {};

// The first call runs with an empty store, the later ones with a stored token, all through one
// client.
TEST_F(InterceptorTest, EveryCallCarriesTheApiKeyAndTheStoredSessionToken) {
    EchoClient c = client();
    ASSERT_TRUE(callAndWait(c, kEcho).ok());
    ReceivedCall got = server.lastCall(kEcho);
    EXPECT_EQ(got.header("x-api-key"), "test-api-key");
    // The header has to be absent, not sent with an empty value.
    EXPECT_FALSE(got.header("x-session-token").has_value());

    // The client already exists when the token is stored, so this also shows that the store is
    // read for each call and not once at construction.
    store->token = QStringLiteral("tok-1");
    server.on(kSignIn, Reply::message(text("in")));
    for (const char* path : {kSignIn, kEcho}) {  // public methods too
        ASSERT_TRUE(callAndWait(c, path).ok()) << path;
        got = server.lastCall(path);
        EXPECT_EQ(got.header("x-api-key"), "test-api-key") << path;
        EXPECT_EQ(got.header("x-session-token"), "tok-1") << path;
    }
}

// When both name a session token, the stored one wins over the one in the options. The API key in
// the options is replaced as well.
TEST_F(InterceptorTest, TheStoredTokenReplacesOneTheOptionsCarryAndTheApiKeyIsAlwaysOurs) {
    store->token = QStringLiteral("stored");
    api::CallOptions options;
    options.metadata["x-session-token"] = "given";
    options.metadata["x-api-key"] = "someone-else";
    EchoClient c = client();
    ASSERT_TRUE(callAndWait(c, kEcho, text("x"), options).ok());
    const ReceivedCall got = server.lastCall(kEcho);
    EXPECT_EQ(got.header("x-session-token"), "stored");
    EXPECT_EQ(got.header("x-api-key"), "test-api-key");
}

// With nothing stored there is nothing to replace the caller's entry with, so it must pass through
// and not be removed.
TEST_F(InterceptorTest, WithoutAStoredSessionTheOptionsTokenGoesAsGiven) {
    api::CallOptions options;
    options.metadata["x-session-token"] = "given";
    EchoClient c = client();
    ASSERT_TRUE(callAndWait(c, kEcho, text("x"), options).ok());
    EXPECT_EQ(server.lastCall(kEcho).header("x-session-token"), "given");
}

// keepSessionToken turns the usual precedence round: "old" from the options is sent although the
// store holds "newer".
TEST_F(InterceptorTest, APinnedTokenIsSentEvenWhenANewerSessionIsStored) {
    // Sign-out ends the session it was handed, never the one stored since.
    const char* kSignOut = "/auth.AuthService/SignOut";
    server.on(kSignOut, Reply::message(text("bye")));
    store->token = QStringLiteral("newer");
    api::CallOptions signOut;
    signOut.metadata["x-session-token"] = "old";
    signOut.keepSessionToken = true;
    signOut.timeout = 5s;
    EchoClient c = client();
    ASSERT_TRUE(callAndWait(c, kSignOut, text("x"), signOut).ok());
    ASSERT_EQ(server.callCount(kSignOut), 1);
    const ReceivedCall got = server.lastCall(kSignOut);
    EXPECT_EQ(got.header("x-session-token"), "old");
    EXPECT_EQ(got.header("x-api-key"), "test-api-key");
}

// Code 14 is UNAVAILABLE. The store's own exception must not reach the caller.
TEST_F(InterceptorTest, AFailingSessionStoreFailsTheCallWithUnavailableBeforeSending) {
    RejectionLog log;
    store->failing = true;
    EchoClient c = client();
    EXPECT_EQ(callAndWait(c, kEcho).code, 14);
    // The count covers all paths, so zero shows that the store is read before anything is sent.
    EXPECT_EQ(server.callCount(), 0);
    // The server rejected nothing here, so the failure must not look like a lost session to
    // listeners.
    EXPECT_TRUE(log.settled().isEmpty());
}

// The first row meets every condition for an announcement, and each other row breaks exactly one
// of them. A row that fails therefore names the condition that no longer works.
TEST_F(InterceptorTest, OnlyASessionFailureOfANonPublicUnaryCallWithAStoredTokenIsAnnounced) {
    struct Case {
        const char* name;
        const char* path;
        int code;
        const char* message;
        // Whether the store holds a token during the call. If so it is "tok-" plus the row's name,
        // which ties an announcement to its row.
        bool stored;
        // Sets keepSessionToken only. No token is put in the options, so the row tests the flag
        // alone.
        bool pinned;
        bool announced;
    };
    const Case cases[] = {
        {"session rejected", kEcho, 16, "invalid session token", true, false, true},
        {"capital S only", kEcho, 16, "Session expired", true, false, false},
        {"no message", kEcho, 16, "", true, false, false},
        {"other text", kEcho, 16, "bad credentials", true, false, false},
        {"other code", kEcho, 7, "session not allowed", true, false, false},
        {"public method", kSignIn, 16, "session expired", true, false, false},
        {"no session stored", kEcho, 16, "session expired", false, false, false},
        {"pinned token", kEcho, 16, "session expired", true, true, false},
    };
    for (const auto& c : cases) {
        // A new log for each row keeps one row's announcement out of the next row's list.
        // settled() below drains the queue before this log goes away.
        RejectionLog log;
        server.on(c.path, Reply::status(c.code, c.message));
        // The optional type is spelled out because QString and nullopt have no common type for the
        // conditional operator.
        store->token = c.stored ? std::optional<QString>(QStringLiteral("tok-%1").arg(c.name)) : std::nullopt;
        api::CallOptions options;
        options.keepSessionToken = c.pinned;
        EchoClient cl = client();
        const Outcome out = callAndWait(cl, c.path, text("x"), options);
        EXPECT_EQ(out.code, c.code) << c.name;  // the caller still gets the error unchanged
        EXPECT_EQ(out.message.toStdString(), c.message) << c.name;
        const QStringList seen = log.settled();
        if (c.announced) {
            // Comparing the whole list also fails on a second announcement of the same token.
            EXPECT_EQ(seen, QStringList{QStringLiteral("tok-%1").arg(c.name)}) << c.name;
        } else {
            EXPECT_TRUE(seen.isEmpty()) << c.name;
        }
    }
}

TEST_F(InterceptorTest, TheAnnouncementCarriesTheTokenTheCallSentAndArrivesAfterTheCallReturns) {
    RejectionLog log;
    // The delay leaves time to change the stored token while the call is still running.
    server.on(kEcho, Reply::status(16, "session revoked").after(100ms));
    store->token = QStringLiteral("sent-token");
    EchoClient c = client();
    QCoro::Task<Outcome> pending = outcomeOf(c.call(kEcho, text("x")));
    // Once the server has the call, its token is already sent, so the change below cannot affect
    // it.
    ASSERT_TRUE(waitUntil([&] { return server.callCount(kEcho) == 1; }));
    store->token = QStringLiteral("newer-session");  // signed in again meanwhile

    // Awaited inside a coroutine: right after the failure reaches the caller nothing is announced yet.
    auto observe = [](QCoro::Task<Outcome> call, RejectionLog* l) -> QCoro::Task<std::pair<int, qsizetype>> {
        // The list size is read straight after the await, before control returns to the event
        // loop. Reading it after run() would prove less, because the loop may have delivered the
        // announcement by then. Both inputs are parameters, which the coroutine frame keeps.
        const Outcome out = co_await call;
        co_return std::pair{out.code, l->tokens.size()};
    };
    const auto [code, seenAtReturn] = run(observe(std::move(pending), &log));
    EXPECT_EQ(code, 16);
    EXPECT_EQ(seenAtReturn, 0);
    ASSERT_TRUE(waitUntil([&] { return !log.tokens.isEmpty(); }));
    EXPECT_EQ(log.tokens, QStringList{QStringLiteral("sent-token")});
}

// If the token were read from the store at the time of failure, both announcements would say
// "second".
TEST_F(InterceptorTest, ConcurrentCallsKeepTheirOwnTokens) {
    RejectionLog log;
    server.on(kEcho, Reply::status(16, "session expired").after(50ms));
    EchoClient c = client();
    store->token = QStringLiteral("first");
    QCoro::Task<Outcome> a = outcomeOf(c.call(kEcho, text("a")));
    // The first call must have left with its token before the store changes.
    ASSERT_TRUE(waitUntil([&] { return server.callCount(kEcho) == 1; }));
    store->token = QStringLiteral("second");
    QCoro::Task<Outcome> b = outcomeOf(c.call(kEcho, text("b")));
    EXPECT_EQ(run(std::move(a)).code, 16);
    EXPECT_EQ(run(std::move(b)).code, 16);
    // Both failures have been returned by now, but their announcements are queued and may still be
    // on the way.
    ASSERT_TRUE(waitUntil([&] { return log.tokens.size() == 2; }));
    QStringList seen = log.tokens;  // the two failures may arrive in either order
    seen.sort();
    EXPECT_EQ(seen, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
}

TEST_F(InterceptorTest, AnAnnouncementNobodyListensToIsLost) {
    server.on(kEcho, Reply::status(16, "session expired"));
    store->token = QStringLiteral("unheard");
    EchoClient c = client();
    EXPECT_EQ(callAndWait(c, kEcho).code, 16);
    // Delivers the queued announcement while nobody is connected. Without this wait it could still
    // reach the log created next.
    waitUntil([] { return false; }, 30);
    RejectionLog late;
    EXPECT_TRUE(late.settled().isEmpty());
}

TEST_F(InterceptorTest, AStreamCarriesBothEntriesAndItsRejectionAnnouncesNothing) {
    const char* kWatch = "/sync.SyncService/WatchChanges";
    // The same code and text on a unary call with a stored token would be announced, so the empty
    // log at the end comes down to the call being a stream.
    server.onStream(kWatch, [](std::shared_ptr<StreamCall> call) { call->finish(16, "session expired"); });
    store->token = QStringLiteral("stream-token");
    RejectionLog log;
    EchoClient c = client();
    auto stream = c.stream(kWatch, text("device"));
    std::optional<int> code;
    // Connected after the stream has started, so the test relies on finished being emitted only
    // after stream() has returned.
    QObject::connect(stream.get(), &api::ServerStream::finished, [&](int c2, const QString&) { code = c2; });
    ASSERT_TRUE(waitUntil([&] { return code.has_value(); }));
    EXPECT_EQ(*code, 16);
    const ReceivedCall got = server.lastCall(kWatch);
    EXPECT_EQ(got.header("x-api-key"), "test-api-key");
    EXPECT_EQ(got.header("x-session-token"), "stream-token");
    EXPECT_TRUE(log.settled().isEmpty());
}

// The match is exact, so a renamed or added sign-in path has to be changed here too.
TEST(ApiKeyInterceptorRules, PublicMethodsAreExactlyTheFourSignInPaths) {
    for (const char* path : {"/auth.AuthService/SignIn", "/auth.AuthService/RequestPasswordReset",
                             "/auth.AuthService/ResetPassword", "/auth.AuthService/ChangeForcedPassword"}) {
        EXPECT_TRUE(api::ApiKeyInterceptor::isPublicMethod(path)) << path;
    }
    // SignOut shares the service but is not public. The others are near misses: different case, no
    // leading slash, a trailing slash, and the empty path.
    for (const char* path : {"/auth.AuthService/SignOut", "/auth.AuthService/signIn", "auth.AuthService/SignIn",
                             "/auth.AuthService/SignIn/", "/auth.authservice/SignIn", ""}) {
        EXPECT_FALSE(api::ApiKeyInterceptor::isPublicMethod(path)) << path;
    }
}

// The word is looked for anywhere in the message, so "bad x-session-token" counts while "Session
// expired" does not.
TEST(ApiKeyInterceptorRules, ASessionRejectionIsCodeSixteenWithLowerCaseSession) {
    using api::ApiKeyInterceptor;
    using api::GrpcError;
    EXPECT_TRUE(ApiKeyInterceptor::isSessionRejection(GrpcError(16, QStringLiteral("session expired"))));
    EXPECT_TRUE(ApiKeyInterceptor::isSessionRejection(GrpcError(16, QStringLiteral("bad x-session-token"))));
    EXPECT_FALSE(ApiKeyInterceptor::isSessionRejection(GrpcError(16, QStringLiteral("Session expired"))));
    EXPECT_FALSE(ApiKeyInterceptor::isSessionRejection(GrpcError(16, QString())));
    EXPECT_FALSE(ApiKeyInterceptor::isSessionRejection(GrpcError(7, QStringLiteral("session"))));
    // An exception that is no GrpcError is never a rejection, even if its text has the word. The
    // next check shows that a GrpcError inside an exception_ptr is unwrapped and judged as usual.
    EXPECT_FALSE(ApiKeyInterceptor::isSessionRejection(std::make_exception_ptr(std::runtime_error("session"))));
    EXPECT_TRUE(ApiKeyInterceptor::isSessionRejection(
        std::make_exception_ptr(GrpcError(16, QStringLiteral("session gone")))));
}

TEST(SessionTokenStoreEntry, TheDefaultStoreHoldsNoSessionAndSaysSoOnce) {
    for (int i = 0; i < 2; ++i) {
        // A new container in each round makes the default store twice, so the single log line must
        // hold for the whole process and not for each container.
        Container container;
        auto& store = container.read(api::sessionTokenStoreProvider);
        EXPECT_FALSE(run(store.loadToken()).has_value());
    }
    // Read from the file once written (waiting also keeps the write from racing the program's end).
    const QString path = AppLogger::logsDir() + QStringLiteral("/kovira.log");
    // The file is opened again at each poll. One that does not exist yet reads as empty, so the
    // wait simply goes on.
    auto logText = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    ASSERT_TRUE(waitUntil([&] { return logText().contains(QStringLiteral("no session store is wired")); }));
    // Gives a second, unwanted line time to reach the file before the count.
    waitUntil([] { return false; }, 20);
    // Counts over the whole file, so the log must hold no such line from before this test.
    EXPECT_EQ(logText().count(QStringLiteral("no session store is wired")), 1);
}

TEST(SessionTokenStoreEntry, TheInterceptorOfTheContainerUsesItsStoreAndApiKey) {
    LoopbackGrpcServer server;
    server.on(kEcho, Reply::message(text("ok")));
    auto store = std::make_shared<FakeTokenStore>();
    store->token = QStringLiteral("from-container");
    Container container;
    container.overrideWithValue(api::sessionTokenStoreProvider, std::shared_ptr<api::SessionTokenStore>(store));
    auto config = std::make_shared<api::AppConfig>();
    config->apiKey = QStringLiteral("configured-key");
    container.overrideWithValue(api::appConfigProvider, config);

    auto channel = server.channel();
    // Created after both overrides are in place. The key and token differ from the fixture's
    // values, so finding them in the headers shows that they came from this container.
    EchoClient c(*channel, api::ApiKeyInterceptor::create(container));
    ASSERT_TRUE(callAndWait(c, kEcho).ok());
    const ReceivedCall got = server.lastCall(kEcho);
    EXPECT_EQ(got.header("x-api-key"), "configured-key");
    EXPECT_EQ(got.header("x-session-token"), "from-container");
}

}  // namespace
}  // namespace palvenor::test

/*
 * Runs api::ServerStream against a loopback server whose handlers each test scripts, and checks
 * how a stream delivers, ends and is cancelled. The server's side is a StreamCall; on the client's
 * side StreamLog records the message and finished signals while waitUntil gives them time to
 * arrive. Tests that need an open stream call holdStreams first, open the stream, and then fetch
 * the server's side with serverSide. Endings are told apart by gRPC status code.
 */
#include "api_fixture.h"

#include <QPointer>

using namespace std::chrono_literals;

namespace palvenor::test {
namespace {

constexpr const char* kStreamTestWatch = "/sync.SyncService/WatchChanges";

// What a stream delivered, as seen on the UI thread.
struct StreamLog {
    // Both lambdas capture this, so a log must stay at its address once connected and exist for as
    // long as the stream can signal.
    explicit StreamLog(api::ServerStream* stream) {
        QObject::connect(stream, &api::ServerStream::message, [this](const QByteArray& bytes) {
            StringValue m;
            m.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size()));
            messages.push_back(m.value());
        });
        QObject::connect(stream, &api::ServerStream::finished, [this](int c, const QString& m) {
            ++finishes;
            code = c;
            text = m;
        });
    }
    std::vector<std::string> messages;
    // Counted because code and text alone would not reveal a second finished signal.
    int finishes = 0;
    // Empty until finished arrives, which keeps a stream that is still open apart from one that
    // ended with code 0.
    std::optional<int> code;
    QString text;
};

class ServerStreamTest : public ApiTest {
protected:
    // The server's side of the one open stream, once it has arrived.
    std::shared_ptr<StreamCall> serverSide() {
        // The handler stores the call on another thread, so each look at it takes the lock. If
        // none arrives in time the result is null, and callers assert on it before writing.
        std::shared_ptr<StreamCall> out;
        waitUntil([&] {
            std::lock_guard lock(m_held->mutex);
            out = m_held->call;
            return out != nullptr;
        });
        return out;
    }
    // Must run before the stream is opened. The handler only stores the call and never finishes
    // it, so the stream stays open until the test, a cancel or a deadline ends it.
    void holdStreams() {
        // The server's thread may run the handler after this fixture's members are gone: the
        // handler shares what it writes instead of reaching into the fixture.
        server.onStream(kStreamTestWatch, [held = m_held](std::shared_ptr<StreamCall> call) {
            std::lock_guard lock(held->mutex);
            held->call = std::move(call);
        });
    }

private:
    struct Held {
        std::mutex mutex;
        std::shared_ptr<StreamCall> call;
    };
    std::shared_ptr<Held> m_held = std::make_shared<Held>();
};

TEST_F(ServerStreamTest, DeliversEveryMessageInOrderOnTheUiThreadAndEndsWithTheStatus) {
    server.onStream(kStreamTestWatch, [](std::shared_ptr<StreamCall> call) {
        EXPECT_EQ(call->request().as<StringValue>().value(), "device-1");
        for (const char* v : {"one", "two", "three"}) call->write(text(v));
        call->finish();
    });
    EchoClient c = client();
    auto stream = c.stream(kStreamTestWatch, text("device-1"));
    // Connected before the first wait, since the exact list expected below would lack anything
    // signalled earlier.
    StreamLog log(stream.get());
    ASSERT_TRUE(waitUntil([&] { return log.code.has_value(); }));
    EXPECT_EQ(log.messages, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(*log.code, 0);
    EXPECT_TRUE(stream->isFinished());
}

TEST_F(ServerStreamTest, AServerFailureEndsTheStreamWithItsCodeAndMessage) {
    server.onStream(kStreamTestWatch, [](std::shared_ptr<StreamCall> call) {
        // A message written ahead of the failure must still be delivered, and must not hide the
        // status that follows it.
        call->write(text("before"));
        call->finish(9, "precondition");
    });
    EchoClient c = client();
    auto stream = c.stream(kStreamTestWatch, text("d"));
    StreamLog log(stream.get());
    ASSERT_TRUE(waitUntil([&] { return log.code.has_value(); }));
    EXPECT_EQ(log.messages, std::vector<std::string>{"before"});
    EXPECT_EQ(*log.code, 9);
    EXPECT_EQ(log.text, QStringLiteral("precondition"));
}

TEST_F(ServerStreamTest, StaysOpenWithoutADeadlineAndCancelEndsItOnBothSides) {
    holdStreams();
    EchoClient c = client(api::CallOptions{});
    auto stream = c.stream(kStreamTestWatch, text("d"));
    StreamLog log(stream.get());
    auto call = serverSide();
    ASSERT_TRUE(call);
    call->write(text("live"));
    ASSERT_TRUE(waitUntil([&] { return log.messages.size() == 1; }));
    EXPECT_FALSE(log.code.has_value());

    stream->cancel();
    ASSERT_TRUE(waitUntil([&] { return log.code.has_value(); }));
    // Code 1 is CANCELLED: the client's own cancel is reported through finished like any other
    // ending.
    EXPECT_EQ(*log.code, 1);
    EXPECT_TRUE(waitUntil([&] { return call->isCancelled(); }));
    stream->cancel();  // a second cancel does nothing
    // The predicate is never true, so this is a plain pause in which a second finished signal
    // would show up.
    waitUntil([] { return false; }, 20);
    EXPECT_EQ(log.finishes, 1);
}

TEST_F(ServerStreamTest, DestroyingAnOpenStreamCancelsItSafely) {
    holdStreams();
    EchoClient c = client();
    auto stream = c.stream(kStreamTestWatch, text("d"));
    auto call = serverSide();
    ASSERT_TRUE(call);
    call->write(text("in flight"));
    stream.reset();  // messages still on their way must not reach a dead object
    EXPECT_TRUE(waitUntil([&] { return call->isCancelled(); }));
    // The server can still write once the client is gone. The pause gives anything late a chance
    // to arrive while the test is running.
    call->write(text("after"));
    waitUntil([] { return false; }, 30);
}

TEST_F(ServerStreamTest, CancelBeforeTheMetadataStepHasFinishedNeverOpensTheCall) {
    holdStreams();
    store->token = QStringLiteral("t");
    // The token takes 50 ms to come, so the cancel below lands while the metadata is still being
    // gathered.
    store->delay = 50ms;
    EchoClient c = client();
    auto stream = c.stream(kStreamTestWatch, text("d"));
    StreamLog log(stream.get());
    stream->cancel();
    ASSERT_TRUE(waitUntil([&] { return log.code.has_value(); }));
    EXPECT_EQ(*log.code, 1);
    waitUntil([] { return false; }, 100);  // the store has answered by now
    EXPECT_EQ(server.callCount(kStreamTestWatch), 0);
    EXPECT_EQ(log.finishes, 1);

    // Destroyed while its metadata step still runs: nothing is ever sent.
    auto dropped = c.stream(kStreamTestWatch, text("d"));
    dropped.reset();
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(server.callCount(kStreamTestWatch), 0);
}

TEST_F(ServerStreamTest, AFailingMetadataStepOrAClosedChannelEndsWithUnavailable) {
    store->failing = true;
    EchoClient c = client();
    auto failing = c.stream(kStreamTestWatch, text("d"));
    StreamLog failLog(failing.get());
    ASSERT_TRUE(waitUntil([&] { return failLog.code.has_value(); }));
    EXPECT_EQ(*failLog.code, 14);

    // With the store working again, the closed channel is the only cause left for the second
    // failure.
    store->failing = false;
    channel->shutdown();
    EchoClient closed = client();
    auto none = closed.stream(kStreamTestWatch, text("d"));
    StreamLog closedLog(none.get());
    ASSERT_TRUE(waitUntil([&] { return closedLog.code.has_value(); }));
    EXPECT_EQ(*closedLog.code, 14);
    // Zero covers both streams: neither the failing store nor the closed channel let a call reach
    // the server.
    EXPECT_EQ(server.callCount(kStreamTestWatch), 0);
}

TEST_F(ServerStreamTest, AStreamTimeoutIsItsDeadline) {
    holdStreams();
    api::CallOptions options;
    // The held call never finishes on its own, so only this limit can end it, with code 4,
    // DEADLINE_EXCEEDED.
    options.timeout = 100ms;
    EchoClient c = client();
    auto stream = c.stream(kStreamTestWatch, text("d"), options);
    StreamLog log(stream.get());
    ASSERT_TRUE(waitUntil([&] { return log.code.has_value(); }));
    EXPECT_EQ(*log.code, 4);
}

}  // namespace
}  // namespace palvenor::test

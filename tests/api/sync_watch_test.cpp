/*
 * Checks SyncServiceClient against the loopback server, once for its streaming call and once for a
 * unary one. For the stream, the handler verifies the request as decoded on the server and writes
 * two events, which the client side parses back from the raw bytes of each message signal. The
 * unary call is a task that runTask carries through to its reply.
 */
#include "api_fixture.h"

#include "core/grpc/clients/sync_client.h"
#include "support/run_task.h"

using namespace std::chrono_literals;

namespace palvenor::test {
namespace {

class SyncWatchTest : public ApiTest {};

TEST_F(SyncWatchTest, WatchChangesSendsTheRequestAndDeliversEachEvent) {
    server.onStream("/sync.SyncService/WatchChanges", [](std::shared_ptr<StreamCall> call) {
        const auto request = call->request().as<syncpb::WatchChangesRequest>();
        EXPECT_EQ(request.deviceid(), "device-7");
        EXPECT_EQ(request.knownversions_size(), 1);
        syncpb::SyncEvent changed;
        changed.mutable_entitychanged()->set_entity("products");
        changed.mutable_entitychanged()->set_version(5'000'000'000LL);  // beyond 32 bits
        call->write(changed);
        syncpb::SyncEvent beat;
        beat.mutable_heartbeat()->set_servertime("2026-12-14T10:00:00Z");
        call->write(beat);
        call->finish();
    });
    // Set before the stream opens, because the token travels in the call's metadata; the last
    // check finds it in the x-session-token header.
    store->token = QStringLiteral("tok");
    api::SyncServiceClient client(*channel, interceptor);
    syncpb::WatchChangesRequest request;
    request.set_deviceid("device-7");
    auto* known = request.add_knownversions();
    known->set_entity("products");
    known->set_version(4);

    auto stream = client.watchChanges(request, api::CallOptions{});
    std::vector<syncpb::SyncEvent> events;
    std::optional<int> code;
    QObject::connect(stream.get(), &api::ServerStream::message, [&](const QByteArray& bytes) {
        syncpb::SyncEvent event;
        // ASSERT leaves only this lambda, not the test. An event that fails to parse is not
        // stored, so the size check below fails as well.
        ASSERT_TRUE(event.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size())));
        events.push_back(event);
    });
    QObject::connect(stream.get(), &api::ServerStream::finished, [&](int c, const QString&) { code = c; });
    ASSERT_TRUE(waitUntil([&] { return code.has_value(); }));
    EXPECT_EQ(*code, 0);
    ASSERT_EQ(events.size(), 2u);
    // The events are different members of one oneof, so the order of the cases also shows that
    // each was decoded from its own message.
    EXPECT_EQ(events[0].event_case(), syncpb::SyncEvent::kEntityChanged);
    EXPECT_EQ(events[0].entitychanged().version(), 5'000'000'000LL);
    EXPECT_EQ(events[1].event_case(), syncpb::SyncEvent::kHeartbeat);
    EXPECT_EQ(server.lastCall("/sync.SyncService/WatchChanges").header("x-session-token"), "tok");
}

TEST_F(SyncWatchTest, AckTaskIsAnOrdinaryUnaryCall) {
    // A unary handler returns its one Reply, where a stream handler is given a call to write to.
    server.on("/sync.SyncService/AckTask", [](const ReceivedCall& call) {
        EXPECT_EQ(call.as<syncpb::AckTaskRequest>().taskid(), 42);
        syncpb::AckTaskResponse reply;
        reply.set_ok(true);
        return Reply::message(reply);
    });
    api::SyncServiceClient client(*channel, interceptor);
    syncpb::AckTaskRequest request;
    request.set_deviceid("d");
    request.set_taskid(42);
    const auto reply = runTask(client.ackTask(request));
    EXPECT_TRUE(reply.has_ok());
    EXPECT_TRUE(reply.ok());
}

}  // namespace
}  // namespace palvenor::test

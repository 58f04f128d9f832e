// The change stream over loopback: what it announces, how events reach the runner and the task
// dispatcher, the back-off, and the device tasks' outcomes.

#include "catalog_fixture.h"

#include "brand.pb.h"
#include "core/grpc/app_config.h"
#include "core/services/preferences.h"
#include "database/daos/brands_dao.h"
#include "features/device/domain/device_info_provider.h"
#include "features/sync/change_stream.h"
#include "features/sync/sync_engine.h"
#include "features/sync/sync_services.h"
#include "sync.pb.h"

#include <QElapsedTimer>

#include <mutex>

using namespace palvenor;
using namespace palvenor::test;

namespace sync_change_stream_test {

// These tests run the watcher against a loopback gRPC server. A fixture registers the sync
// feature, signs in and removes the reconnect wait; a test then sets its replies and overrides,
// saves a device record where one is needed, and starts the watcher. From there an event written
// by the server thread travels through the watcher to a pull or a task handler, and the test waits
// for the stored version, the row or the acknowledgement it leaves behind. Overrides come before
// the first read of the service that uses them. The back-off function and the task dispatcher are
// also called directly, without a stream.
const std::string kWatch = "/sync.SyncService/WatchChanges";
const std::string kAck = "/sync.SyncService/AckTask";
const std::string kBrandsSync = "/brand.BrandService/GetBrandsSync";

// What the "refresh" task handler saw; owned by the handler as much as by the test.
struct SeenTasks {
    int ran = 0;
    // Starts non-empty, so an empty payload at the end of a test can only have come from a handler
    // that ran.
    QJsonObject payload{{QStringLiteral("x"), 1}};
};

// Parameters taken by value are stored in the coroutine frame, so the record and the payload live
// as long as the task does. Captures of a coroutine lambda would stay in the lambda object
// instead.
QCoro::Task<void> recordTask(std::shared_ptr<SeenTasks> seen, QJsonObject payload) {
    ++seen->ran;
    seen->payload = std::move(payload);
    co_return;
}

class ChangeStreamTest : public CatalogTest {
protected:
    ChangeStreamTest() {
        registerSyncFeature(c);
        // A zero delay makes a reconnect immediate; the normal back-off would hold each test for
        // at least a second.
        c.overrideWithValue(reconnectDelayProvider, std::make_shared<ReconnectDelay>([](int) { return 0; }));
        signIn();
    }
    void registerDevice() {
        DeviceInfoEntity device;
        device.id = QStringLiteral("dev-1");
        device.storeId = QStringLiteral("s-1");
        device.name = QStringLiteral("Caja 1");
        device.createdAt = QStringLiteral("2026-05-01T10:00:00Z");
        run(c.read(deviceInfoProvider).save(device));
    }
    // The unchecked downcast gives access to attempts(), connected() and reconnectPending(). It
    // holds only while the provider yields a SyncWatchServiceImpl, so a test that overrides it
    // with another type must not call this.
    SyncWatchServiceImpl& watcher() { return static_cast<SyncWatchServiceImpl&>(c.read(syncWatchServiceProvider)); }
    QString org() const { return QString::fromLatin1(kOrg); }
};

TEST_F(ChangeStreamTest, AnnouncesStoredVersionsAndPullsWhatTheServerAnnounces) {
    registerDevice();
    // Notifications are handled by an effect, not by a pull into a table. This one reports success
    // without any network call.
    c.overrideWith(entityEffectsProvider, [](Container&) {
        auto effects = std::make_shared<EntityEffects>();
        effects->insert(QStringLiteral("notifications"), [](QString) -> QCoro::Task<bool> { co_return true; });
        return effects;
    });
    Preferences& prefs = c.read(preferencesProvider);
    prefs.setInt(EntityVersionsStore::key(QStringLiteral("products"), org()), 41);
    prefs.setInt(EntityVersionsStore::key(QStringLiteral("notifications"), org()), 3);

    ::brand::ListBrandsResponse brands;
    auto* b = brands.add_brands();
    b->set_id("b1");
    b->set_orgid("org-1");
    b->set_name("Colún");
    b->set_active(true);
    b->set_updatedat("2026-05-01T10:00:00.000Z");
    server.on(kBrandsSync, Reply::message(brands));

    // The server runs the handler on its own thread, after it recorded the call: what the handler
    // touches is its own, and the test waits for the handler's effect, not for the record.
    struct Streams {
        std::mutex m;
        std::shared_ptr<StreamCall> open;
        int handled = 0;
        // Returns a copy of the pointer made under the lock, so the caller keeps the call alive
        // even if a reconnect replaces it meanwhile.
        std::shared_ptr<StreamCall> current() {
            std::lock_guard lock(m);
            return open;
        }
        bool handledAtLeast(int n) {
            std::lock_guard lock(m);
            return handled >= n && open;
        }
    };
    auto streams = std::make_shared<Streams>();
    // The handler holds the shared state by value, so a call arriving late on the server thread
    // still finds a live mutex.
    server.onStream(kWatch, [streams](std::shared_ptr<StreamCall> call) {
        std::lock_guard lock(streams->m);
        streams->open = call;
        ++streams->handled;
    });
    watcher().start(org());
    ASSERT_TRUE(waitUntil([&] { return streams->handledAtLeast(1); }));
    std::shared_ptr<StreamCall> open = streams->current();
    const auto request = open->request().as<syncpb::WatchChangesRequest>();
    EXPECT_EQ(request.deviceid(), "dev-1");
    // Only entities with a stored version are announced. Their order does not follow the time of
    // storing: brands, stored last, comes first in the second request.
    ASSERT_EQ(request.knownversions_size(), 2);
    EXPECT_EQ(request.knownversions(0).entity(), "products");
    EXPECT_EQ(request.knownversions(0).version(), 41);
    EXPECT_EQ(request.knownversions(1).entity(), "notifications");
    EXPECT_EQ(request.knownversions(1).version(), 3);

    // A change on the server reaches the local table through the stream.
    QElapsedTimer clock;
    clock.start();
    syncpb::SyncEvent changed;
    changed.mutable_entitychanged()->set_entity("brands");
    changed.mutable_entitychanged()->set_version(8);
    open->write(changed);
    // The version is written only after a successful pull, so once 8 can be read the brand row is
    // already there and the count below needs no wait of its own.
    ASSERT_TRUE(waitUntil([&] { return prefs.getInt(EntityVersionsStore::key(QStringLiteral("brands"), org())) == 8; }));
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(run(db().dao<BrandsDao>().countByOrg(org())), 1);

    // A task nobody handles is not acknowledged; an unknown entity stores nothing.
    syncpb::SyncEvent task;
    // No handler is registered under this name, so the dispatcher has nothing to run and no
    // AckTask call may follow.
    task.mutable_task()->set_id(77);
    task.mutable_task()->set_task("reboot");
    open->write(task);
    syncpb::SyncEvent stranger;
    stranger.mutable_entitychanged()->set_entity("weather");
    stranger.mutable_entitychanged()->set_version(2);
    open->write(stranger);
    syncpb::SyncEvent beat;
    beat.mutable_heartbeat();
    open->write(beat);
    ASSERT_TRUE(waitUntil([&] { return watcher().attempts() == 0 && server.calls(kWatch).size() == 1; }));

    // The server ends the stream: the watcher connects again and announces the new version.
    open->finish();
    open.reset();
    ASSERT_TRUE(waitUntil([&] { return streams->handledAtLeast(2); }));
    ASSERT_EQ(server.calls(kWatch).size(), 2);
    const auto again = server.calls(kWatch)[1].as<syncpb::WatchChangesRequest>();
    ASSERT_EQ(again.knownversions_size(), 3);
    EXPECT_EQ(again.knownversions(0).entity(), "brands");
    EXPECT_TRUE(server.calls(kAck).empty());
    EXPECT_FALSE(prefs.contains(EntityVersionsStore::key(QStringLiteral("weather"), org())));
    // Stop comes before the last stream is finished: to a running watcher an ended stream is a
    // reason to connect again, here at once.
    watcher().stop();
    EXPECT_FALSE(watcher().connected());
    if (auto last = streams->current()) last->finish();
}

TEST_F(ChangeStreamTest, WithoutADeviceRecordNothingOpensAndAttemptsGrow) {
    // Each attempt without a device record fails and schedules another. Twenty milliseconds lets
    // three of them pass quickly without a zero-delay loop.
    c.overrideWithValue(reconnectDelayProvider, std::make_shared<ReconnectDelay>([](int) { return 20; }));
    watcher().start(org());
    ASSERT_TRUE(waitUntil([&] { return watcher().attempts() >= 3; }));
    EXPECT_TRUE(server.calls(kWatch).empty());
    watcher().stop();
    EXPECT_FALSE(watcher().reconnectPending());
}

TEST_F(ChangeStreamTest, WithoutASyncHostStartDoesNothing) {
    auto config = server.appConfig(root.path());
    // Only the host is removed and the device record is present, so the missing host alone
    // explains the idle watcher. Unlike a missing device, it leaves no retry pending.
    config->syncHost.clear();
    c.overrideWithValue(api::appConfigProvider, config);
    registerDevice();
    watcher().start(org());
    QCoreApplication::processEvents();
    EXPECT_FALSE(watcher().connected());
    EXPECT_FALSE(watcher().reconnectPending());
}

TEST(ReconnectDelay, GrowsFromOneToTwoSecondsUpToTwoMinutes) {
    const auto low = [](int lo, int) { return lo; };
    const auto high = [](int, int hi) { return hi; };
    // The two pickers return the ends of the range in place of a random value. The low end is 1000
    // doubled n times, capped at 60000, and the high end is twice that: n = 5 gives 32000 to
    // 64000, while n = 6 would give 64000 and is cut to 60000 to 120000.
    const std::pair<int, int> expected[] = {{1000, 2000},   {2000, 4000},   {4000, 8000},    {8000, 16000},
                                            {16000, 32000}, {32000, 64000}, {60000, 120000}, {60000, 120000}};
    for (int n = 0; n < 8; ++n) {
        EXPECT_EQ(reconnectDelayMs(n, low), expected[n].first) << n;
        EXPECT_EQ(reconnectDelayMs(n, high), expected[n].second) << n;
    }
    // 1000 doubled fifty times does not fit a 32-bit int, so the cap has to hold for large attempt
    // counts too.
    EXPECT_EQ(reconnectDelayMs(50, high), 120000);
}

TEST_F(ChangeStreamTest, TasksAreDoneOnceThenDuplicatesAndNeverWhenExpiredUnknownOrFailing) {
    auto seen = std::make_shared<SeenTasks>();
    c.overrideWith(deviceTaskHandlersProvider, [seen](Container&) {
        auto handlers = std::make_shared<DeviceTaskHandlers>();
        // A coroutine lambda never captures: what it records arrives as an argument.
        handlers->insert(QStringLiteral("refresh"), [seen](Container&, QString, QJsonObject payload) {
            return recordTask(seen, std::move(payload));
        });
        handlers->insert(QStringLiteral("broken"), [](Container&, QString, QJsonObject) -> QCoro::Task<void> {
            // The co_return below is not reached but makes this lambda a coroutine. The exception
            // is then kept in the task and surfaces when the dispatcher awaits it, not when it
            // calls the handler.
            throw std::runtime_error("no");
            co_return;
        });
        return handlers;
    });
    auto& dispatcher = c.read(deviceTaskDispatcherProvider);
    // The rows share one dispatcher, so their order matters. Id 1 is a duplicate only because the
    // row before it succeeded, while id 5 fails twice because a failed task is not remembered as
    // done.
    struct Case {
        DeviceTaskMessage task;
        TaskOutcome outcome;
    } cases[] = {
        {{1, QStringLiteral("refresh"), QStringLiteral("[1,2]"), {}}, TaskOutcome::Done},
        {{1, QStringLiteral("refresh"), {}, {}}, TaskOutcome::Duplicate},
        {{2, QStringLiteral("refresh"), {}, QStringLiteral("2020-01-01T00:00:00Z")}, TaskOutcome::Expired},
        {{3, QStringLiteral("refresh"), {}, QStringLiteral("2999-01-01T00:00:00Z")}, TaskOutcome::Done},
        {{4, QStringLiteral("reboot"), {}, {}}, TaskOutcome::Unknown},
        {{5, QStringLiteral("broken"), {}, {}}, TaskOutcome::Failed},
        {{5, QStringLiteral("broken"), {}, {}}, TaskOutcome::Failed},
    };
    for (const Case& k : cases) EXPECT_EQ(run(dispatcher.dispatch(k.task, org())), k.outcome) << k.task.id;
    // Ids 1 and 3 ran; the duplicate of 1 and the expired 2 never reached the handler.
    EXPECT_EQ(seen->ran, 2);
    EXPECT_TRUE(seen->payload.isEmpty());  // a JSON list reaches the handler as an empty map
}

TEST_F(ChangeStreamTest, HandledTasksAreAcknowledged) {
    registerDevice();
    c.overrideWith(deviceTaskHandlersProvider, [](Container&) {
        auto handlers = std::make_shared<DeviceTaskHandlers>();
        handlers->insert(QStringLiteral("refresh"),
                         [](Container&, QString, QJsonObject) -> QCoro::Task<void> { co_return; });
        return handlers;
    });
    syncpb::AckTaskResponse ok;
    ok.set_ok(true);
    server.on(kAck, Reply::message(ok));
    // The task is sent as soon as the stream opens, so the handler and the AckTask reply above
    // must be in place before start().
    server.onStream(kWatch, [](std::shared_ptr<StreamCall> call) {
        syncpb::SyncEvent task;
        task.mutable_task()->set_id(9);
        task.mutable_task()->set_task("refresh");
        call->write(task);
    });
    watcher().start(org());
    ASSERT_TRUE(waitUntil([&] { return !server.calls(kAck).empty(); }));
    const auto ack = server.calls(kAck)[0].as<syncpb::AckTaskRequest>();
    EXPECT_EQ(ack.taskid(), 9);
    EXPECT_EQ(ack.deviceid(), "dev-1");
    watcher().stop();
}

}  // namespace

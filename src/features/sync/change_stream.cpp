/*
 * Keeps a server stream open that announces changed entities and device tasks, and reopens it with
 * a growing, randomised delay when it ends. A change event starts a sync of that entity in the
 * engine; a task event goes through the dispatcher, and its outcome decides whether it is
 * acknowledged. Connecting and reconnecting run as detached coroutines and timers, so a generation
 * number ties them to one start: stop raises it, and work carrying an older number gives up.
 */
#include "features/sync/change_stream.h"

#include "core/async/lifetime.h"
#include "core/async/tasks.h"
#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/app_config.h"
#include "core/grpc/clients/sync_client.h"
#include "core/grpc/grpc_providers.h"
#include "core/grpc/server_stream.h"
#include "features/device/domain/device_info_provider.h"
#include "features/sync/sync_engine.h"

#include <QJsonDocument>
#include <QRandomGenerator>

#include <algorithm>

namespace palvenor {

// The base doubles from 2000 ms up to 120000 ms, and the result lies between half the base and the
// whole base. Attempt 0 gives 1000 to 2000 ms, attempt 3 gives 8000 to 16000, and from attempt 6
// on it is 60000 to 120000. The random half keeps terminals that lost the server together from
// returning at the same moment.
int reconnectDelayMs(int attempt, const std::function<int(int lo, int hi)>& draw) {
    // Bounding the shift keeps the 64-bit product from overflowing however many attempts have
    // failed.
    const int n = std::clamp(attempt, 0, 20);
    const qint64 b = std::clamp<qint64>(2000LL << n, 2000, 120000);
    const int half = int(b / 2);
    return half + draw(0, int(b) - half);
}

Provider<ReconnectDelay> reconnectDelayProvider("reconnectDelayProvider", [](Container&) {
    return std::make_shared<ReconnectDelay>([](int attempt) {
        // The upper bound of bounded is exclusive, hence the added one to make hi reachable.
        return reconnectDelayMs(attempt, [](int lo, int hi) { return int(QRandomGenerator::global()->bounded(lo, hi + 1)); });
    });
});

// ---- device tasks ------------------------------------------------------------------------------

Provider<DeviceTaskHandlers> deviceTaskHandlersProvider("deviceTaskHandlersProvider",
                                                        [](Container&) { return std::make_shared<DeviceTaskHandlers>(); });
Provider<DeviceTaskDispatcher> deviceTaskDispatcherProvider(
    "deviceTaskDispatcherProvider", [](Container& c) { return std::make_shared<DeviceTaskDispatcher>(c); });

// A task with an empty or unreadable expiry does not expire.
bool DeviceTaskDispatcher::isExpired(const DeviceTaskMessage& task, const QDateTime& nowUtc) {
    if (task.expiresAt.isEmpty()) return false;
    QDateTime at = QDateTime::fromString(task.expiresAt, Qt::ISODateWithMs);
    if (!at.isValid()) return false;
    // Text without an offset is parsed as local time. Changing only the spec keeps the clock
    // digits, so 10:00 is read as 10:00 UTC whatever the terminal's time zone.
    if (at.timeSpec() == Qt::LocalTime) at.setTimeSpec(Qt::UTC);
    return at.toUTC() < nowUtc;
}

// Malformed JSON, or valid JSON that is not an object such as [1,2], reaches the handler as an
// empty object.
QJsonObject DeviceTaskDispatcher::payloadOf(const DeviceTaskMessage& task) {
    if (task.payload.isEmpty()) return {};
    const QJsonDocument doc = QJsonDocument::fromJson(task.payload.toUtf8());
    return doc.isObject() ? doc.object() : QJsonObject();
}

// Expiry is tested before the duplicate check, so a task handled earlier but now past its time
// reports Expired.
QCoro::Task<TaskOutcome> DeviceTaskDispatcher::dispatch(DeviceTaskMessage task, QString orgId) {
    if (isExpired(task, QDateTime::currentDateTimeUtc())) co_return TaskOutcome::Expired;
    if (m_handled.contains(task.id)) co_return TaskOutcome::Duplicate;
    const DeviceTaskHandlers& handlers = m_c.read(deviceTaskHandlersProvider);
    const auto it = handlers.constFind(task.task);
    if (it == handlers.constEnd()) co_return TaskOutcome::Unknown;
    // A copy, so the handler stays alive in this coroutine while its own task is suspended.
    const DeviceTaskHandler handler = it.value();
    try {
        auto run = handler(m_c, orgId, payloadOf(task));
        co_await run;
    } catch (...) {
        rethrowIfOwnerGone();
        co_return TaskOutcome::Failed;
    }
    // Recorded only after success, so a failed task runs again if the server resends it.
    m_handled.insert(task.id);
    co_return TaskOutcome::Done;
}

// ---- change stream -----------------------------------------------------------------------------

namespace {

api::SyncServiceClient syncClient(Container& c) {
    return api::SyncServiceClient(c.read(api::syncChannelProvider), api::ApiKeyInterceptor::create(c));
}

QString deviceIdOf(Container& c) {
    const auto device = c.read(deviceInfoProvider).device();
    return device ? device->id : QString();
}

}  // namespace

SyncWatchServiceImpl::SyncWatchServiceImpl(Container& c) : m_c(c) {}
SyncWatchServiceImpl::~SyncWatchServiceImpl() { stop(); }

void SyncWatchServiceImpl::start(const QString& orgId) {
    if (m_c.read(api::appConfigProvider).syncHostNormalized().isEmpty()) return;
    // Ends the previous connection and raises the generation, so connect below gets the new
    // number. A missing sync host returns before this and leaves the current state untouched.
    stop();
    m_orgId = orgId;
    m_stopped = false;
    m_attempts = 0;
    auto task = connect(QPointer<SyncWatchServiceImpl>(this), m_generation);
    startDetached(std::move(task));
}

// Also run by start and the destructor, and harmless when nothing is running. Raising the
// generation invalidates a connect that is still suspended, which resetting the timer and the
// stream could not reach.
void SyncWatchServiceImpl::stop() {
    m_stopped = true;
    ++m_generation;
    m_reconnect.reset();
    dropStream();
    m_orgId.clear();
}

void SyncWatchServiceImpl::dropStream() {
    if (!m_stream) return;
    auto stream = std::move(m_stream);
    // Disconnecting first keeps a finished signal caused by the cancel from scheduling another
    // reconnect. Deletion is deferred because this can run inside a signal handler of that very
    // stream.
    QObject::disconnect(stream.get(), nullptr, this, nullptr);
    stream->cancel();
    stream.release()->deleteLater();
}

QCoro::Task<void> SyncWatchServiceImpl::connect(QPointer<SyncWatchServiceImpl> self, quint64 generation) {
    if (!self || self->m_stopped || self->m_orgId.isEmpty() || self->m_generation != generation) co_return;
    Container& c = self->m_c;
    const QString orgId = self->m_orgId;
    try {
        QStringList names;
        for (const SyncablePtr& s : c.read(syncRegistryProvider)) names.append(s->entity());
        for (auto it = c.read(entityEffectsProvider).cbegin(); it != c.read(entityEffectsProvider).cend(); ++it)
            names.append(it.key());
        const QHash<QString, qint64> versions = EntityVersionsStore::readAll(c, names, orgId);
        auto loading = c.read(deviceInfoProvider).loaded();
        const auto device = co_await loading;
        // The service may have been stopped, restarted or destroyed during the wait, so the checks
        // from the top are needed again before self is used.
        if (!self || self->m_stopped || self->m_generation != generation) co_return;
        const QString deviceId = device ? device->id : QString();
        if (deviceId.isEmpty()) {
            // Without a device id there is nothing to subscribe as; the retry picks the id up once
            // the terminal has one.
            self->scheduleReconnect(generation);
            co_return;
        }
        syncpb::WatchChangesRequest request;
        request.set_deviceid(deviceId.toStdString());
        for (const QString& name : names) {
            // Entities with no stored version are left out of the request instead of being sent
            // with version 0.
            if (!versions.contains(name)) continue;
            auto* v = request.add_knownversions();
            v->set_entity(name.toStdString());
            v->set_version(versions.value(name));
        }
        std::unique_ptr<api::ServerStream> stream =
            syncClient(c).watchChanges(std::move(request), c.read(api::syncStreamCallOptionsProvider));
        SyncWatchServiceImpl* me = self.data();
        QObject::connect(stream.get(), &api::ServerStream::message, me, [me, generation](const QByteArray& bytes) {
            if (me->m_generation != generation) return;
            syncpb::SyncEvent event;
            if (event.ParseFromArray(bytes.constData(), int(bytes.size()))) me->onEvent(event);
        });
        QObject::connect(stream.get(), &api::ServerStream::finished, me,
                         [me, generation](int, const QString&) { me->scheduleReconnect(generation); });
        self->m_stream = std::move(stream);
    } catch (...) {
        if (self) self->scheduleReconnect(generation);
    }
}

void SyncWatchServiceImpl::scheduleReconnect(quint64 generation) {
    // A late call from an earlier start must not drop the stream or replace the timer of the
    // current one.
    if (generation != m_generation) return;
    dropStream();
    if (m_stopped) return;
    const int delay = m_c.read(reconnectDelayProvider)(m_attempts++);
    m_reconnect = std::make_unique<QTimer>();
    m_reconnect->setSingleShot(true);
    QObject::connect(m_reconnect.get(), &QTimer::timeout, this, [this, generation] {
        auto task = connect(QPointer<SyncWatchServiceImpl>(this), generation);
        startDetached(std::move(task));
    });
    m_reconnect->start(delay);
}

void SyncWatchServiceImpl::onEvent(const syncpb::SyncEvent& event) {
    // The back-off restarts at an actual event, not at opening, so a server that accepts streams
    // and closes them at once still meets growing delays.
    m_attempts = 0;
    if (m_orgId.isEmpty()) return;
    if (event.has_entitychanged()) {
        auto run = syncEngine(m_c).runEntity(QString::fromStdString(event.entitychanged().entity()), m_orgId,
                                             event.entitychanged().version());
        startDetached(std::move(run));
    } else if (event.has_task()) {
        DeviceTaskMessage task{event.task().id(), QString::fromStdString(event.task().task()),
                               QString::fromStdString(event.task().payload()),
                               QString::fromStdString(event.task().expiresat())};
        auto handle = handleTask(QPointer<SyncWatchServiceImpl>(this), &m_c, std::move(task), m_orgId);
        startDetached(std::move(handle));
    }
}

// Static and given the container directly, so a task already started can finish after the service
// is gone; only the acknowledgement is then skipped.
QCoro::Task<void> SyncWatchServiceImpl::handleTask(QPointer<SyncWatchServiceImpl> self, Container* c,
                                                   DeviceTaskMessage task, QString orgId) {
    auto dispatching = c->read(deviceTaskDispatcherProvider).dispatch(task, orgId);
    const TaskOutcome outcome = co_await dispatching;
    // Expired, unknown and failed tasks are not acknowledged. A duplicate is, because its handler
    // already succeeded and the earlier acknowledgement may have been lost.
    if (!self || (outcome != TaskOutcome::Done && outcome != TaskOutcome::Duplicate)) co_return;
    try {
        syncpb::AckTaskRequest ack;
        ack.set_deviceid(deviceIdOf(*c).toStdString());
        ack.set_taskid(task.id);
        auto call = syncClient(*c).ackTask(std::move(ack));
        co_await call;
    } catch (...) {
        // The server sends the task again; it then counts as a duplicate and is acknowledged.
    }
}

}  // namespace palvenor

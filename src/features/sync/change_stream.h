#pragma once

#include "core/services/background_services.h"
#include "features/sync/sync_contract.h"

#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>

namespace syncpb {
class DeviceTask;
class SyncEvent;
}

namespace palvenor {

namespace api {
class ServerStream;
}

// The wait before reconnect number n (0-based since the last event): b = 2000·2^n ms within
// 2000..120000, and the delay b/2 + draw(0, b - b/2). draw(lo, hi) answers an integer in [lo, hi].
int reconnectDelayMs(int attempt, const std::function<int(int lo, int hi)>& draw);
// The delay the watcher waits for a given attempt; tests make it short.
using ReconnectDelay = std::function<int(int attempt)>;
extern Provider<ReconnectDelay> reconnectDelayProvider;

// ---- device tasks ------------------------------------------------------------------------------

struct DeviceTaskMessage {
    qint64 id = 0;
    QString task;
    QString payload;    // JSON text
    QString expiresAt;  // ISO-8601, may be empty
};

enum class TaskOutcome { Done, Duplicate, Expired, Unknown, Failed };

using DeviceTaskHandler = std::function<QCoro::Task<void>(Container&, QString orgId, QJsonObject payload)>;
using DeviceTaskHandlers = QHash<QString, DeviceTaskHandler>;
// No task has a handler yet.
extern Provider<DeviceTaskHandlers> deviceTaskHandlersProvider;

class DeviceTaskDispatcher {
public:
    explicit DeviceTaskDispatcher(Container& c) : m_c(c) {}
    QCoro::Task<TaskOutcome> dispatch(DeviceTaskMessage task, QString orgId);

    static bool isExpired(const DeviceTaskMessage& task, const QDateTime& nowUtc);
    // A JSON object's members; anything else (a list, bad JSON, nothing) is empty.
    static QJsonObject payloadOf(const DeviceTaskMessage& task);

private:
    Container& m_c;
    QSet<qint64> m_handled;
};
extern Provider<DeviceTaskDispatcher> deviceTaskDispatcherProvider;

// ---- the change stream -------------------------------------------------------------------------

// One WatchChanges stream per signed-in organisation: entity changes run through the runner with
// their version, device tasks go to the dispatcher (done and duplicate ones acknowledged), and any
// end or failure reconnects after the back-off. Every connection is tagged, so a late attempt of
// an earlier organisation never opens a stream or feeds events to the current one.
class SyncWatchServiceImpl : public QObject, public SyncWatchService {
public:
    explicit SyncWatchServiceImpl(Container& c);
    ~SyncWatchServiceImpl() override;
    void start(const QString& orgId) override;
    void stop() override;

    // For tests.
    bool connected() const { return bool(m_stream); }
    bool reconnectPending() const { return m_reconnect && m_reconnect->isActive(); }
    int attempts() const { return m_attempts; }

private:
    static QCoro::Task<void> connect(QPointer<SyncWatchServiceImpl> self, quint64 generation);
    static QCoro::Task<void> handleTask(QPointer<SyncWatchServiceImpl> self, Container* c, DeviceTaskMessage task,
                                        QString orgId);
    void scheduleReconnect(quint64 generation);
    void onEvent(const syncpb::SyncEvent& event);
    void dropStream();

    Container& m_c;
    QString m_orgId;
    bool m_stopped = true;
    int m_attempts = 0;
    quint64 m_generation = 0;
    std::unique_ptr<api::ServerStream> m_stream;
    std::unique_ptr<QTimer> m_reconnect;
};

}  // namespace palvenor

#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "core/services/background_services.h"
#include "features/notifications/domain/notification_entities.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QTimer;

namespace palvenor {

// The inbox's state: loading, a value or an error, where loading and error may still carry the
// last value of the same organisation (a failed reload keeps what was shown).
struct NotificationInboxState {
    bool loading = true;
    std::optional<NotificationInbox> value;
    std::optional<QString> error;

    const NotificationInbox* valueOrNull() const { return value ? &*value : nullptr; }
    bool hasValue() const { return value.has_value(); }
    bool operator==(const NotificationInboxState&) const = default;
};

// The organisation's unresolved notifications. It follows the session: no organisation is the
// empty inbox without a call; another organisation drops the old list and lists again. A refresh
// replaces the value in place and swallows failures; an answer for an organisation no longer
// signed in is dropped.
class NotificationInboxNotifier : public StateHolder<NotificationInboxState> {
    Q_OBJECT
public:
    explicit NotificationInboxNotifier(Container& container);

    QCoro::Task<void> refresh();
    // Marks the item read at once, then tells the server; a refusal lists again.
    QCoro::Task<void> markRead(QString id);
    // Tells the server, then lists again; a refusal is passed on after the new list.
    QCoro::Task<void> markAllRead();

    QString orgId() const { return m_org; }

private:
    void rebuild();
    static QCoro::Task<void> build(QPointer<NotificationInboxNotifier> self, quint64 ticket, QString org);
    static QCoro::Task<void> doRefresh(QPointer<NotificationInboxNotifier> self, QString org);
    static QCoro::Task<void> doMarkRead(QPointer<NotificationInboxNotifier> self, QString org, QString id);
    static QCoro::Task<void> doMarkAllRead(QPointer<NotificationInboxNotifier> self, QString org);
    QString sessionOrg() const;

    Container& m_container;
    QString m_org;
    quint64 m_ticket = 0;
};

// Lives for the whole process.
extern Provider<NotificationInboxNotifier> notificationInboxProvider;

// Every 300 s, and on every change between foreground and background, one inbox refresh; a
// tick while its own refresh runs is dropped. It does not refresh on start: the first list
// comes from the inbox being read.
class NotificationPollerImpl : public QObject, public NotificationPoller {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kInterval{300'000};

    explicit NotificationPollerImpl(Container& container, std::chrono::milliseconds interval = kInterval);
    void start() override;
    void stop() override;

    bool isActive() const { return m_active; }
    bool isRunning() const { return m_running; }
    // What the timer and the lifecycle call.
    QCoro::Task<void> tick();

private:
    static QCoro::Task<void> runTick(QPointer<NotificationPollerImpl> self, quint64 run);

    Container& m_container;
    std::chrono::milliseconds m_interval;
    bool m_active = false;
    bool m_running = false;
    quint64 m_run = 0;
    QTimer* m_timer = nullptr;
    QMetaObject::Connection m_lifecycle;
};

// The poller's period (tests shorten it).
extern Provider<std::chrono::milliseconds> notificationPollIntervalProvider;

}  // namespace palvenor

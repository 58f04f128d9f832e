#pragma once

#include "core/providers/container.h"
#include "core/services/background_services.h"
#include "features/notifications/domain/notification_entities.h"
#include "platform/desktop_toasts.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <optional>

namespace palvenor {

struct NotificationInboxState;

// The desktop's toasts (org.freedesktop.Notifications on the session bus; tests put a
// RecordingToasts here).
extern Provider<DesktopToasts> desktopToastsProvider;

// Raises a toast for every notification that appears in the inbox after start: the first
// inbox value only primes the keys already there. At most three toasts at once, the most
// severe first, and one more that counts the rest. A click brings the window forward and opens
// the notification's route when it is one of the router's paths.
class DesktopNotificationServiceImpl : public QObject, public DesktopNotificationService {
    Q_OBJECT
public:
    explicit DesktopNotificationServiceImpl(Container& container);
    ~DesktopNotificationServiceImpl() override;

    QCoro::Task<void> start() override;
    void stop() override;

    bool isListening() const { return bool(m_subscription); }
    bool isPrimed() const { return m_primed; }
    bool isSetUp() const { return m_setUp; }
    QSet<QString> seenKeys() const { return m_seenKeys; }

    // What a click on a toast does.
    void open(const std::optional<QString>& route);

private:
    static QCoro::Task<void> doStart(QPointer<DesktopNotificationServiceImpl> self, quint64 generation);
    static QCoro::Task<void> showToast(QPointer<DesktopNotificationServiceImpl> self, QString title, QString body,
                                       std::optional<QString> route);
    void onInbox(const NotificationInboxState& state);

    Container& m_container;
    QMetaObject::Connection m_subscription;
    QSet<QString> m_seenKeys;
    bool m_primed = false;
    bool m_setUp = false;  // once per process: stop and start keep it
    quint64 m_generation = 0;
};

// Nothing to push on this platform; stop drops whatever it listens to.
class PushNotificationServiceImpl : public PushNotificationService {
public:
    ~PushNotificationServiceImpl() override { stop(); }
    QCoro::Task<void> start() override { co_return; }
    void stop() override;

    QList<QMetaObject::Connection> subscriptions;
};

}  // namespace palvenor

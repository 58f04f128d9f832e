/*
 * Shows desktop toasts for notifications that are new in the inbox. start() prepares the toast
 * system, subscribes to the inbox notifier and passes on its current value; onInbox compares each
 * value with the keys of the previous one and launches the toasts, whose clicks end in open().
 * stop() forgets the keys and raises a generation number, by which a start still waiting for its
 * setup finds that it is out of date. The coroutines hold a QPointer because the service may be
 * destroyed while they wait.
 */
#include "features/notifications/presentation/desktop_notification_service.h"

#include "core/async/tasks.h"
#include "features/notifications/presentation/notification_inbox_notifier.h"
#include "features/notifications/presentation/notification_navigation.h"

#include <QDebug>

#include <exception>

namespace palvenor {

Provider<DesktopToasts> desktopToastsProvider("desktopToastsProvider",
                                              [](Container&) { return std::make_shared<FreedesktopToasts>(); });

DesktopNotificationServiceImpl::DesktopNotificationServiceImpl(Container& container) : m_container(container) {}

DesktopNotificationServiceImpl::~DesktopNotificationServiceImpl() {
    stop();
}

QCoro::Task<void> DesktopNotificationServiceImpl::start() {
    // Stopping first avoids a second subscription and clears the keys, so the next inbox primes
    // again. It also raises the generation passed below: a first start runs as 1, a stop during
    // its setup makes it 2, and the waiting start gives up.
    stop();
    return doStart(QPointer<DesktopNotificationServiceImpl>(this), m_generation);
}

QCoro::Task<void> DesktopNotificationServiceImpl::doStart(QPointer<DesktopNotificationServiceImpl> self, quint64 generation) {
    if (!self) co_return;
    if (!self->m_setUp) {
        auto toasts = self->m_container.readShared(desktopToastsProvider);
        try {
            auto task = toasts->setup(QStringLiteral("Palvenor"));
            co_await task;
        } catch (const std::exception& e) {
            qDebug().noquote() << QStringLiteral("[Avisos] no se pudo preparar el sistema de avisos: ") +
                                      QString::fromUtf8(e.what());
            // The setup flag stays false, so a later start tries the setup again.
            co_return;
        }
        // The service may have gone during the await, so the pointer is tested again before its
        // members are touched.
        if (!self) co_return;
        self->m_setUp = true;
    }
    // A stop or another start while the setup ran wins.
    if (generation != self->m_generation) co_return;
    NotificationInboxNotifier& inbox = self->m_container.read(notificationInboxProvider);
    DesktopNotificationServiceImpl* service = self.data();
    self->m_subscription = connect(&inbox, &StateHolderBase::changed, service,
                                   [service, &inbox] { service->onInbox(inbox.state()); });
    // The signal reports only later changes; an inbox that is already loaded has to be handed over
    // here.
    self->onInbox(inbox.state());
}

void DesktopNotificationServiceImpl::stop() {
    ++m_generation;
    disconnect(m_subscription);
    m_subscription = {};
    m_seenKeys.clear();
    m_primed = false;
}

void DesktopNotificationServiceImpl::onInbox(const NotificationInboxState& state) {
    const NotificationInbox* inbox = state.valueOrNull();
    // Without an inbox value the keys and the primed flag stay as they are, so a gap between two
    // values raises no old alerts.
    if (!inbox) return;
    if (!m_primed) {
        m_primed = true;
        m_seenKeys = pendingKeys(inbox->items);
        return;
    }
    const QList<AppNotification> fresh = newAlerts(inbox->items, m_seenKeys);
    // The set is replaced, not extended: a key that stops being pending and later returns raises a
    // toast again.
    m_seenKeys = pendingKeys(inbox->items);
    if (fresh.isEmpty()) return;
    const QPointer<DesktopNotificationServiceImpl> self(this);
    for (qsizetype i = 0; i < fresh.size() && i < kMaxToastsAtOnce; ++i)
        startDetached(showToast(self, fresh[i].title, fresh[i].body, fresh[i].route));
    // Five new alerts give three toasts and a fourth titled "2 avisos más", which has no route.
    if (fresh.size() > kMaxToastsAtOnce) {
        startDetached(showToast(self, moreAlertsTitle(static_cast<int>(fresh.size()) - kMaxToastsAtOnce),
                                QStringLiteral("Abre la campana para verlos."), std::nullopt));
    }
}

QCoro::Task<void> DesktopNotificationServiceImpl::showToast(QPointer<DesktopNotificationServiceImpl> self, QString title,
                                                            QString body, std::optional<QString> route) {
    if (!self) co_return;
    auto toasts = self->m_container.readShared(desktopToastsProvider);
    try {
        // A click may come long after this coroutine has ended, so the callback carries its own
        // guarded pointer and copy of the route.
        auto task = toasts->show(title, body, [self, route] {
            if (self) self->open(route);
        });
        co_await task;
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("[Avisos] no se pudo mostrar la notificación: ") + QString::fromUtf8(e.what());
    }
}

void DesktopNotificationServiceImpl::open(const std::optional<QString>& route) {
    const WindowActivator& window = m_container.read(windowActivatorProvider);
    try {
        // Both functions may be unset, and focus is asked for only when show reports success.
        if (window.show && window.show() && window.focus) window.focus();
    } catch (const std::exception&) {
        // The window manager's refusal changes nothing here.
    }
    // Server text: only a path of the router's own table opens.
    if (route) openNotificationRoute(m_container, *route);
}

// Clearing the list after disconnecting lets stop run again, as the destructor does, with nothing
// left to do.
void PushNotificationServiceImpl::stop() {
    for (const QMetaObject::Connection& c : subscriptions) QObject::disconnect(c);
    subscriptions.clear();
}

}  // namespace palvenor

/*
 * Holds the signed-in organisation's notification list as observable state and keeps it fresh from
 * a timer. A session change runs rebuild(), which publishes a loading state and starts a detached
 * listing; refresh and the mark calls start from the organisation already set. The coroutines are
 * static and take a QPointer and the organisation by value, because the notifier can go away or
 * change organisation while the server answers; both are checked again before a listing is
 * published. The poller goes through the inbox's refresh() and keeps its own run counter.
 */
#include "features/notifications/presentation/notification_inbox_notifier.h"

#include "core/async/lifetime.h"
#include "core/async/tasks.h"
#include "features/auth/domain/session_notifier.h"
#include "features/notifications/data/notification_grpc_datasource.h"
#include "features/sync/sync_services.h"
#include "platform/app_lifecycle.h"

#include <QTimer>

#include <exception>

namespace palvenor {

Provider<NotificationInboxNotifier> notificationInboxProvider(
    "notificationInboxProvider", [](Container& c) { return std::make_shared<NotificationInboxNotifier>(c); });

Provider<std::chrono::milliseconds> notificationPollIntervalProvider("notificationPollIntervalProvider", [](Container&) {
    return std::make_shared<std::chrono::milliseconds>(NotificationPollerImpl::kInterval);
});

NotificationInboxNotifier::NotificationInboxNotifier(Container& container) : m_container(container) {
    SessionNotifier& sessions = container.read(sessionProvider);
    connect(&sessions, &StateHolderBase::changed, this, [this] { rebuild(); });
    rebuild();
}

QString NotificationInboxNotifier::sessionOrg() const {
    const AuthSessionPtr session = m_container.read(sessionProvider).session();
    return session ? session->orgId() : QString();
}

void NotificationInboxNotifier::rebuild() {
    // While the session is still loading, the state and m_org stay as they are, so a session
    // reload does not blank the list.
    if (m_container.read(sessionProvider).state().isLoading()) return;
    const QString org = sessionOrg();
    // Raised on sign-out too, so a listing in flight cannot land on the empty inbox. If ticket 5
    // is waiting and the session changes, the ticket becomes 6 and the late answer is dropped in
    // build() because 5 != 6. Two rebuilds for the same organisation are told apart only by this
    // number.
    const quint64 ticket = ++m_ticket;
    const bool sameOrg = org == m_org;
    m_org = org;
    if (org.isEmpty()) {
        NotificationInboxState next;
        next.loading = false;
        next.value = NotificationInbox::empty();
        setState(next);
        return;
    }
    NotificationInboxState next;
    next.loading = true;
    // Another organisation's list never shows under this one.
    if (sameOrg) next.value = state().value;
    setState(next);
    startDetached(build(QPointer<NotificationInboxNotifier>(this), ticket, org));
}

QCoro::Task<void> NotificationInboxNotifier::build(QPointer<NotificationInboxNotifier> self, quint64 ticket, QString org) {
    auto source = self->m_container.readShared(notificationGrpcDatasourceProvider);
    NotificationInboxState next;
    next.loading = false;
    try {
        auto task = source->list();
        next.value = co_await task;
    } catch (const std::exception& e) {
        next.error = QString::fromUtf8(e.what());
    }
    if (!self || ticket != self->m_ticket || org != self->m_org) co_return;
    // After a failure the value comes from the state as it is now, not as it was before the call,
    // so an item marked read meanwhile stays read. With no earlier value only the error is
    // published.
    if (!next.value) next.value = self->state().value;
    self->setState(std::move(next));
}

QCoro::Task<void> NotificationInboxNotifier::refresh() {
    return doRefresh(QPointer<NotificationInboxNotifier>(this), m_org);
}

QCoro::Task<void> NotificationInboxNotifier::doRefresh(QPointer<NotificationInboxNotifier> self, QString org) {
    if (!self || org.isEmpty()) co_return;
    auto source = self->m_container.readShared(notificationGrpcDatasourceProvider);
    try {
        auto task = source->list();
        NotificationInbox inbox = co_await task;
        if (!self || org != self->m_org) co_return;
        NotificationInboxState next;
        next.loading = false;
        next.value = std::move(inbox);
        self->setState(std::move(next));
    } catch (const std::exception&) {
        // Offline: the last inbox stays.
    }
}

QCoro::Task<void> NotificationInboxNotifier::markRead(QString id) {
    return doMarkRead(QPointer<NotificationInboxNotifier>(this), m_org, std::move(id));
}

QCoro::Task<void> NotificationInboxNotifier::doMarkRead(QPointer<NotificationInboxNotifier> self, QString org, QString id) {
    if (!self || org.isEmpty() || !self->state().value) co_return;
    NotificationInboxState next = self->state();
    next.value = markedRead(*next.value, id, QDateTime::currentDateTime());
    self->setState(std::move(next));
    auto source = self->m_container.readShared(notificationGrpcDatasourceProvider);
    bool failed = false;
    try {
        auto task = source->markRead(id);
        co_await task;
    } catch (const std::exception&) {
        // C++ does not allow co_await inside a catch handler, so the failure is only noted here
        // and the listing that replaces the local mark runs after the block.
        failed = true;
    }
    if (failed && self) {
        auto again = doRefresh(self, org);
        co_await again;
    }
}

QCoro::Task<void> NotificationInboxNotifier::markAllRead() {
    return doMarkAllRead(QPointer<NotificationInboxNotifier>(this), m_org);
}

QCoro::Task<void> NotificationInboxNotifier::doMarkAllRead(QPointer<NotificationInboxNotifier> self, QString org) {
    if (!self || org.isEmpty()) co_return;
    auto source = self->m_container.readShared(notificationGrpcDatasourceProvider);
    std::exception_ptr failure;
    try {
        auto task = source->markAllRead();
        co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
    // A notifier can outlive its container for a moment: nothing is asked of a gone one.
    if (self && !isOwnerGone(failure)) {
        auto again = doRefresh(self, org);
        co_await again;
    }
    // Rethrown last, so the caller hears of the refusal once the new list has been tried; a failed
    // listing is swallowed in doRefresh() and does not replace this exception.
    if (failure) std::rethrow_exception(failure);
}

// ---- poller ------------------------------------------------------------------------------------

NotificationPollerImpl::NotificationPollerImpl(Container& container, std::chrono::milliseconds interval)
    : m_container(container), m_interval(interval) {}

void NotificationPollerImpl::start() {
    // A second start first drops the old timer and lifecycle connection, otherwise every event
    // would tick twice.
    stop();
    m_active = true;
    // Tells this run's ticks from those of an earlier one. If a tick of run 1 is still waiting
    // when a stop and a start make it run 2, its end sees 2 != 1 and leaves m_running to the new
    // run.
    ++m_run;
    m_timer = new QTimer(this);
    m_timer->setInterval(m_interval);
    connect(m_timer, &QTimer::timeout, this, [this] { startDetached(tick()); });
    m_timer->start();
    // Foreground and background, as the sync engine tells them; not every focus change.
    AppLifecycle& lifecycle = m_container.read(appLifecycleProvider);
    m_lifecycle = connect(&lifecycle, &AppLifecycle::resumedChanged, this, [this] { startDetached(tick()); });
}

// Does not cancel a refresh in flight, which can still publish its list. Calling it twice, or
// before the first start, changes nothing: the timer is null and an empty connection has nothing
// to disconnect.
void NotificationPollerImpl::stop() {
    if (m_timer) {
        m_timer->stop();
        delete m_timer;
        m_timer = nullptr;
    }
    disconnect(m_lifecycle);
    m_lifecycle = {};
    m_active = false;
    m_running = false;
}

QCoro::Task<void> NotificationPollerImpl::tick() {
    return runTick(QPointer<NotificationPollerImpl>(this), m_run);
}

QCoro::Task<void> NotificationPollerImpl::runTick(QPointer<NotificationPollerImpl> self, quint64 run) {
    if (!self || !self->m_active || self->m_running) co_return;
    self->m_running = true;
    auto inbox = self->m_container.readShared(notificationInboxProvider);
    std::exception_ptr failure;
    try {
        auto task = inbox->refresh();
        co_await task;
    } catch (...) {
        // Catches everything so that the flag is reset whatever was thrown; left set, it would
        // make later ticks return at once until the next stop or start.
        failure = std::current_exception();
    }
    // A stop (or a new start) meanwhile already cleared the flag of its own run.
    if (self && self->m_run == run) self->m_running = false;
    if (failure) std::rethrow_exception(failure);
}

}  // namespace palvenor

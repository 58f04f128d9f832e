/*
 * Loads the notification groups, the event catalogue and the users into one async state, and
 * writes group edits back through the gRPC data source. A reload numbers itself with a ticket and
 * starts a detached coroutine, which publishes its result only if that ticket is still the newest.
 * Saving and deleting await the server first and then patch the state held at that moment, so the
 * list changes without another read. The coroutines are static and hold a guarded pointer, because
 * the notifier can be destroyed while they are suspended.
 */
#include "features/notifications/presentation/notification_groups_notifier.h"

#include "core/async/tasks.h"
#include "core/grpc/grpc_error.h"
#include "features/auth/domain/session_notifier.h"
#include "features/notifications/data/notification_grpc_datasource.h"
#include "features/user_preferences/data/user_grpc_datasource.h"
#include "features/users/presentation/users_providers.h"

#include <exception>

namespace palvenor {

namespace {

// The int key carries no meaning: the one read below passes 0, so callers that hold the notifier
// at the same time share one instance.
ProviderFamily<NotificationGroupsNotifier, int> notificationGroupsProvider(
    "notificationGroupsProvider",
    [](Container& c, const int&) { return std::make_shared<NotificationGroupsNotifier>(c); });

// A failed list: the server's message, else its status.
QString groupsLoadErrorText(const std::exception& error) {
    // The cast separates errors that carry a gRPC code and message from other exceptions, whose
    // text is left to userFeatureErrorText.
    if (const auto* grpc = dynamic_cast<const api::GrpcError*>(&error)) {
        return grpc->message().isEmpty() ? QStringLiteral("Error del servidor (%1)").arg(grpc->code()) : grpc->message();
    }
    return userFeatureErrorText(error);
}

}  // namespace

std::shared_ptr<NotificationGroupsNotifier> readNotificationGroupsNotifier(Container& container) {
    return container.read(notificationGroupsProvider, 0);
}

QString notificationGroupSaveError(const std::exception& error) {
    if (const auto* grpc = dynamic_cast<const api::GrpcError*>(&error)) {
        if (grpc->code() == 14) return QStringLiteral("Sin conexión con el servidor.");
        return grpc->message().isEmpty() ? QStringLiteral("No se pudo guardar.") : grpc->message();
    }
    return QStringLiteral("No se pudo guardar.");
}

NotificationGroupsNotifier::NotificationGroupsNotifier(Container& container) : m_container(container) {
    // Passing this as the context object ends the connection when the notifier is destroyed, so
    // the lambda cannot run on a dead object.
    connect(&container.read(sessionProvider), &StateHolderBase::changed, this, [this] { reload(); });
    reload();
}

void NotificationGroupsNotifier::reload() {
    // Makes earlier loads stale. If load 1 is still waiting when load 2 starts, m_ticket is 2 and
    // the result of load 1 is dropped, whichever finishes first.
    const quint64 ticket = ++m_ticket;
    if (!state().isLoading()) setState(AsyncValue<NotificationGroupsState>::loading());
    startDetached(load(QPointer<NotificationGroupsNotifier>(this), ticket));
}

// A QCoro task runs at once up to its first suspension, so self is still alive for the reads at
// the top. After a co_await it has to be tested again.
QCoro::Task<void> NotificationGroupsNotifier::load(QPointer<NotificationGroupsNotifier> self, quint64 ticket) {
    auto notifications = self->m_container.readShared(notificationGrpcDatasourceProvider);
    auto users = self->m_container.readShared(userGrpcDatasourceProvider);
    // All three at once; each is awaited to its end, so none outlives this load.
    auto groupsTask = notifications->listGroups();
    auto eventsTask = notifications->listEvents();
    auto usersTask = users->listUsers();
    NotificationGroupsState value;
    std::optional<QString> failure;
    try {
        value.groups = co_await groupsTask;
    } catch (const std::exception& e) {
        failure = groupsLoadErrorText(e);
    }
    try {
        value.events = co_await eventsTask;
    } catch (const std::exception& e) {
        // Keeps the first failure in the order groups, events, users; a later one is caught but
        // does not replace the text.
        if (!failure) failure = groupsLoadErrorText(e);
    }
    try {
        value.users = co_await usersTask;
    } catch (const std::exception& e) {
        if (!failure) failure = groupsLoadErrorText(e);
    }
    sortByLowerName(value.users, [](const UserEntity& u) { return u.name; });
    auto next = failure ? AsyncValue<NotificationGroupsState>::error(*failure)
                        : AsyncValue<NotificationGroupsState>::data(std::move(value));
    // The null test must come before the ticket is read through self. A stale load leaves without
    // touching the state that a newer one owns.
    if (!self || ticket != self->m_ticket) co_return;
    self->setState(std::move(next));
}

QCoro::Task<std::optional<QString>> NotificationGroupsNotifier::save(NotificationGroup group) {
    return doSave(QPointer<NotificationGroupsNotifier>(this), std::move(group));
}

QCoro::Task<std::optional<QString>> NotificationGroupsNotifier::doSave(QPointer<NotificationGroupsNotifier> self,
                                                                      NotificationGroup group) {
    if (!self) co_return QStringLiteral("No se pudo guardar.");
    auto source = self->m_container.readShared(notificationGrpcDatasourceProvider);
    NotificationGroup saved;
    try {
        auto task = source->saveGroup(group);
        saved = co_await task;
    } catch (const std::exception& e) {
        co_return notificationGroupSaveError(e);
    }
    // The state is read after the wait, so changes made meanwhile are kept. Without a value, as
    // during a reload, there is nothing to merge into and the save still counts as a success.
    if (self && self->state().hasValue()) {
        NotificationGroupsState next = self->state().value();
        QList<NotificationGroup> groups;
        for (const NotificationGroup& g : next.groups) {
            // Dropping the id and appending the server's copy covers both new and edited groups.
            // With ids 1 and 2, saving 1 leaves 2, appends the new 1, and the sort then places it
            // by name.
            if (g.id != saved.id) groups.append(g);
        }
        groups.append(saved);
        sortByLowerName(groups, [](const NotificationGroup& g) { return g.name; });
        next.groups = groups;
        self->setState(AsyncValue<NotificationGroupsState>::data(std::move(next)));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> NotificationGroupsNotifier::remove(QString id) {
    return doRemove(QPointer<NotificationGroupsNotifier>(this), std::move(id));
}

QCoro::Task<std::optional<QString>> NotificationGroupsNotifier::doRemove(QPointer<NotificationGroupsNotifier> self,
                                                                        QString id) {
    if (!self) co_return QStringLiteral("No se pudo guardar.");
    auto source = self->m_container.readShared(notificationGrpcDatasourceProvider);
    try {
        auto task = source->deleteGroup(id);
        co_await task;
    } catch (const std::exception& e) {
        co_return notificationGroupSaveError(e);
    }
    if (self && self->state().hasValue()) {
        NotificationGroupsState next = self->state().value();
        // Runs only after the server has accepted the deletion, so a failed one leaves the list as
        // it was.
        next.groups.removeIf([&](const NotificationGroup& g) { return g.id == id; });
        self->setState(AsyncValue<NotificationGroupsState>::data(std::move(next)));
    }
    co_return std::nullopt;
}

}  // namespace palvenor

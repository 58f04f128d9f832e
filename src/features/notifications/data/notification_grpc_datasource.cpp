/*
 * Fetches notifications and groups over gRPC and turns the protobuf replies into domain values. A
 * data source method fills its request, gets a task from a new client and awaits it; the reply
 * then goes through the mapping functions here or gives up its unread count. Strings pass through
 * api::wire on the way out and api::text on the way in. The inbox mapping takes the clock as an
 * argument, so list() is the one place that reads the current time.
 */
#include "features/notifications/data/notification_grpc_datasource.h"

#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/clients/notification_client.h"
#include "core/grpc/grpc_providers.h"
#include "core/grpc/wire_text.h"
#include "features/notifications/data/notification_wire.h"

namespace palvenor {

// The second format is tried only when the first gives an invalid value. Malformed text ends up
// the same as empty text, so an item with an unreadable read time counts as unread.
std::optional<QDateTime> notificationTime(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid()) t = QDateTime::fromString(text, Qt::ISODate);
    if (!t.isValid()) return std::nullopt;
    return t;
}

std::optional<AppNotification> notificationFromWire(const ::notification::NotificationItem& item, const QDateTime& now) {
    // The severity is read first because an unknown one rejects the whole item, whatever its other
    // fields hold.
    const auto severity = severityFromText(api::text(item.severity()));
    if (!severity) return std::nullopt;
    AppNotification n;
    n.id = api::text(item.id());
    n.dedupeKey = api::text(item.dedupekey());
    n.kind = api::text(item.kind());
    n.severity = *severity;
    n.title = api::text(item.title());
    n.body = api::text(item.body());
    const QString route = api::text(item.route());
    // An empty route becomes none, so a later test of the optional alone tells whether there is
    // something to open.
    if (!route.isEmpty()) n.route = route;
    n.readAt = notificationTime(api::text(item.readat()));
    n.resolvedAt = notificationTime(api::text(item.resolvedat()));
    n.createdAt = notificationTime(api::text(item.createdat())).value_or(now);
    return n;
}

NotificationInbox inboxFromWire(const ::notification::ListNotificationsResponse& reply, const QDateTime& now) {
    NotificationInbox inbox;
    for (const auto& item : reply.notifications()) {
        // Rejected items are skipped without a trace, while the count below stays the server's.
        // Three items with one unknown severity and an unread count of 3 give two items and still
        // 3.
        if (auto n = notificationFromWire(item, now)) inbox.items.append(std::move(*n));
    }
    inbox.unreadCount = reply.unreadcount();
    inbox.topSeverity = severityFromText(api::text(reply.topseverity()));
    return inbox;
}

NotificationGroup groupFromWire(const ::notification::NotificationGroup& group) {
    return NotificationGroup{api::text(group.id()), api::text(group.name()), api::texts(group.userids()),
                             api::texts(group.events())};
}

namespace {

// The channel and the interceptor are looked up in the container at each call, so the data source
// keeps no connection of its own.
api::NotificationServiceClient notificationClient(Container& container) {
    return api::NotificationServiceClient(container.read(api::grpcChannelProvider),
                                          api::ApiKeyInterceptor::create(container));
}

}  // namespace

// The data source stores a reference to the container, which therefore has to outlive it.
Provider<NotificationGrpcDatasource> notificationGrpcDatasourceProvider(
    "notificationGrpcDatasourceProvider", [](Container& c) { return std::make_shared<NotificationGrpcDatasource>(c); });

QCoro::Task<NotificationInbox> NotificationGrpcDatasource::list() {
    ::notification::ListNotificationsRequest request;
    request.set_onlyunresolved(true);
    request.set_limit(50);
    // The client is a temporary that ends with this statement, before the await, so the task has
    // to stand without it.
    auto task = notificationClient(m_container).listNotifications(std::move(request));
    const auto reply = co_await task;
    co_return inboxFromWire(reply, QDateTime::currentDateTime());
}

QCoro::Task<int> NotificationGrpcDatasource::markRead(QString id) {
    ::notification::MarkReadRequest request;
    request.set_id(api::wire(id));
    auto task = notificationClient(m_container).markRead(std::move(request));
    const auto reply = co_await task;
    co_return reply.unreadcount();
}

QCoro::Task<int> NotificationGrpcDatasource::markAllRead() {
    // The empty braces are a default request: no field is set.
    auto task = notificationClient(m_container).markAllRead({});
    const auto reply = co_await task;
    co_return reply.unreadcount();
}

QCoro::Task<QList<NotificationGroup>> NotificationGrpcDatasource::listGroups() {
    auto task = notificationClient(m_container).listNotificationGroups({});
    const auto reply = co_await task;
    QList<NotificationGroup> groups;
    for (const auto& g : reply.groups()) groups.append(groupFromWire(g));
    co_return groups;
}

QCoro::Task<QList<NotificationEvent>> NotificationGrpcDatasource::listEvents() {
    auto task = notificationClient(m_container).listNotificationEvents({});
    const auto reply = co_await task;
    QList<NotificationEvent> events;
    // Events keep the order of the reply, which NotificationGroupsState treats as the catalogue
    // order.
    for (const auto& e : reply.events())
        events.append(NotificationEvent{api::text(e.key()), api::text(e.label()), api::text(e.description())});
    co_return events;
}

QCoro::Task<NotificationGroup> NotificationGrpcDatasource::saveGroup(NotificationGroup group) {
    ::notification::SaveNotificationGroupRequest request;
    request.set_id(api::wire(group.id));
    request.set_name(api::wire(group.name));
    for (const QString& u : group.userIds) request.add_userids(api::wire(u));
    for (const QString& e : group.events) request.add_events(api::wire(e));
    auto client = notificationClient(m_container);
    // Only the chosen branch is evaluated, so the request is moved once. An empty id selects the
    // create call.
    auto task = group.id.isEmpty() ? client.createNotificationGroup(std::move(request))
                                   : client.updateNotificationGroup(std::move(request));
    const auto reply = co_await task;
    // The result comes from the reply, not from the argument, so a created group carries the id
    // the server gave back.
    co_return groupFromWire(reply.group());
}

QCoro::Task<void> NotificationGrpcDatasource::deleteGroup(QString id) {
    ::notification::DeleteNotificationGroupRequest request;
    request.set_id(api::wire(id));
    auto task = notificationClient(m_container).deleteNotificationGroup(std::move(request));
    // There is no value to return; the caller learns of a failure only through the exception that
    // leaves this await.
    co_await task;
}

}  // namespace palvenor

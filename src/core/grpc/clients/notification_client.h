/*
 * Declares the typed calls for reading and marking notifications and for managing notification
 * groups. Replies come from awaiting the returned tasks.
 */
#pragma once

#include "core/grpc/service_client.h"

#include "notification.pb.h"

#include <qcoro/qcorotask.h>

namespace palvenor::api {

// Typed client of "notification.NotificationService": notification inbox and notification groups.
class NotificationServiceClient : public ServiceClient {
public:
    using ServiceClient::ServiceClient;

    QCoro::Task<::notification::ListNotificationsResponse> listNotifications(::notification::ListNotificationsRequest request);
    QCoro::Task<::notification::MarkReadResponse> markRead(::notification::MarkReadRequest request);
    // Shares its reply type with markRead, so callers can treat both results alike.
    QCoro::Task<::notification::MarkReadResponse> markAllRead(::notification::MarkAllReadRequest request);
    QCoro::Task<::notification::ListNotificationEventsResponse> listNotificationEvents(::notification::ListNotificationEventsRequest request);
    QCoro::Task<::notification::ListNotificationGroupsResponse> listNotificationGroups(::notification::ListNotificationGroupsRequest request);
    QCoro::Task<::notification::NotificationGroupResponse> createNotificationGroup(::notification::SaveNotificationGroupRequest request);
    // Accepts the same message type as createNotificationGroup, so a request built for one
    // compiles when passed to the other; choose the method with care.
    QCoro::Task<::notification::NotificationGroupResponse> updateNotificationGroup(::notification::SaveNotificationGroupRequest request);
    QCoro::Task<::notification::DeleteNotificationGroupResponse> deleteNotificationGroup(::notification::DeleteNotificationGroupRequest request);
};

}  // namespace palvenor::api

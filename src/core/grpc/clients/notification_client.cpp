/*
 * Sends inbox and notification group requests as unary calls. Several methods share message types,
 * so the path string is often the only thing that separates two operations, and the compiler
 * cannot notice a wrong one.
 */
#include "core/grpc/clients/notification_client.h"

#include <utility>

namespace palvenor::api {

QCoro::Task<::notification::ListNotificationsResponse> NotificationServiceClient::listNotifications(::notification::ListNotificationsRequest request) {
    return unary<::notification::ListNotificationsResponse>("/notification.NotificationService/ListNotifications", std::move(request));
}

QCoro::Task<::notification::MarkReadResponse> NotificationServiceClient::markRead(::notification::MarkReadRequest request) {
    return unary<::notification::MarkReadResponse>("/notification.NotificationService/MarkRead", std::move(request));
}

// Answers with MarkReadResponse like markRead, but takes its own request type, so the two cannot
// be confused at the call site.
QCoro::Task<::notification::MarkReadResponse> NotificationServiceClient::markAllRead(::notification::MarkAllReadRequest request) {
    return unary<::notification::MarkReadResponse>("/notification.NotificationService/MarkAllRead", std::move(request));
}

// Events have their own request and reply messages, separate from those of listNotifications.
QCoro::Task<::notification::ListNotificationEventsResponse> NotificationServiceClient::listNotificationEvents(::notification::ListNotificationEventsRequest request) {
    return unary<::notification::ListNotificationEventsResponse>("/notification.NotificationService/ListNotificationEvents", std::move(request));
}

QCoro::Task<::notification::ListNotificationGroupsResponse> NotificationServiceClient::listNotificationGroups(::notification::ListNotificationGroupsRequest request) {
    return unary<::notification::ListNotificationGroupsResponse>("/notification.NotificationService/ListNotificationGroups", std::move(request));
}

// Takes the same SaveNotificationGroupRequest as the update, so the request type does not show
// which is meant: the method called decides.
QCoro::Task<::notification::NotificationGroupResponse> NotificationServiceClient::createNotificationGroup(::notification::SaveNotificationGroupRequest request) {
    return unary<::notification::NotificationGroupResponse>("/notification.NotificationService/CreateNotificationGroup", std::move(request));
}

// Request and reply types both equal those of createNotificationGroup; only the path differs, and
// swapping the two paths would compile without a warning.
QCoro::Task<::notification::NotificationGroupResponse> NotificationServiceClient::updateNotificationGroup(::notification::SaveNotificationGroupRequest request) {
    return unary<::notification::NotificationGroupResponse>("/notification.NotificationService/UpdateNotificationGroup", std::move(request));
}

QCoro::Task<::notification::DeleteNotificationGroupResponse> NotificationServiceClient::deleteNotificationGroup(::notification::DeleteNotificationGroupRequest request) {
    return unary<::notification::DeleteNotificationGroupResponse>("/notification.NotificationService/DeleteNotificationGroup", std::move(request));
}

}  // namespace palvenor::api

#pragma once

// The mapping of the notification service's answers; only the data source and its tests read
// the generated messages.

#include "features/notifications/domain/notification_entities.h"

#include "notification.pb.h"

#include <QDateTime>

#include <optional>

namespace palvenor {

// An ISO-8601 date and time; none when empty or unreadable.
std::optional<QDateTime> notificationTime(const QString& text);

// None when the severity is not one of the three; `now` stands in for a missing creation time.
std::optional<AppNotification> notificationFromWire(const ::notification::NotificationItem& item, const QDateTime& now);
NotificationInbox inboxFromWire(const ::notification::ListNotificationsResponse& reply, const QDateTime& now);

NotificationGroup groupFromWire(const ::notification::NotificationGroup& group);

}  // namespace palvenor

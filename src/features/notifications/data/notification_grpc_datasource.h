#pragma once

#include "core/providers/container.h"
#include "features/notifications/domain/notification_entities.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

namespace palvenor {

// The notification service: the inbox, its read marks and the notification groups. Every call
// builds a fresh client on the shared core channel with the program's call interceptor and no
// deadline. Nothing is mapped: a failed call reaches the caller as api::GrpcError.
class NotificationGrpcDatasource {
public:
    explicit NotificationGrpcDatasource(Container& container) : m_container(container) {}
    virtual ~NotificationGrpcDatasource() = default;

    // The unresolved notifications, at most 50.
    virtual QCoro::Task<NotificationInbox> list();
    // The server's new unread count.
    virtual QCoro::Task<int> markRead(QString id);
    virtual QCoro::Task<int> markAllRead();

    virtual QCoro::Task<QList<NotificationGroup>> listGroups();
    virtual QCoro::Task<QList<NotificationEvent>> listEvents();
    // Creates the group when its id is empty, otherwise updates it; the group as saved.
    virtual QCoro::Task<NotificationGroup> saveGroup(NotificationGroup group);
    virtual QCoro::Task<void> deleteGroup(QString id);

private:
    Container& m_container;
};

extern Provider<NotificationGrpcDatasource> notificationGrpcDatasourceProvider;

}  // namespace palvenor

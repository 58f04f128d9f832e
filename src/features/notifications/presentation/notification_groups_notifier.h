#pragma once

#include "core/providers/async_value.h"
#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/notifications/domain/notification_entities.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace palvenor {

// The groups page's state: the groups, the event catalogue and the organisation's users,
// loaded together (any failure is the error state) and reloaded on every change of session.
// A saved or deleted group is merged in without reading again.
class NotificationGroupsNotifier : public StateHolder<AsyncValue<NotificationGroupsState>> {
    Q_OBJECT
public:
    explicit NotificationGroupsNotifier(Container& container);

    void reload();
    // None on success, otherwise the text to show.
    QCoro::Task<std::optional<QString>> save(NotificationGroup group);
    QCoro::Task<std::optional<QString>> remove(QString id);

private:
    static QCoro::Task<void> load(QPointer<NotificationGroupsNotifier> self, quint64 ticket);
    static QCoro::Task<std::optional<QString>> doSave(QPointer<NotificationGroupsNotifier> self, NotificationGroup group);
    static QCoro::Task<std::optional<QString>> doRemove(QPointer<NotificationGroupsNotifier> self, QString id);

    Container& m_container;
    quint64 m_ticket = 0;
};

// Shared by the page and its form; dropped when neither holds it.
std::shared_ptr<NotificationGroupsNotifier> readNotificationGroupsNotifier(Container& container);

// The text of a failed save or delete: "Sin conexión con el servidor." for status 14, the
// server's message for another gRPC status, otherwise "No se pudo guardar.".
QString notificationGroupSaveError(const std::exception& error);

}  // namespace palvenor

#pragma once

#include "core/providers/async_value.h"
#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "features/device/domain/store_entity.h"
#include "features/users/domain/user_entities.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace palvenor {

class UserGrpcDatasource;

// A list of the signed-in organisation read from the server. Without a session, or with an empty
// organisation, it holds an empty list and asks nothing. A new session shows loading and reads
// again; invalidate() reads again while the last result stays shown. An answer overtaken by a
// newer read is dropped. Failures become the error state with the exception's message.
template <class T>
class SessionListNotifier : public StateHolder<AsyncValue<QList<T>>> {
public:
    using Loader = std::function<QCoro::Task<QList<T>>(Container&)>;

    SessionListNotifier(Container& container, Loader loader);

    void invalidate() { load(false); }

private:
    void onSession();
    void load(bool showLoading);
    static QCoro::Task<void> fetch(QPointer<QObject> guard, SessionListNotifier* self, quint64 ticket);

    Container& m_container;
    Loader m_loader;
    QString m_token;  // the session token the current list belongs to
    quint64 m_ticket = 0;
};

using UserListNotifier = SessionListNotifier<UserEntity>;
using RoleListNotifier = SessionListNotifier<RoleEntity>;
using OrgStoresNotifier = SessionListNotifier<StoreEntity>;

// The organisation's users, roles and shops (the shops through the device feature's shop list,
// not cached: every read asks the server).
extern Provider<UserListNotifier> userListProvider;
extern Provider<RoleListNotifier> roleListProvider;
extern Provider<OrgStoresNotifier> orgStoresProvider;

// Creates and changes roles; a successful change reloads roleListProvider, a failed one reaches
// the caller first, so the list keeps what it showed.
class RoleCrudNotifier {
public:
    explicit RoleCrudNotifier(Container& container) : m_container(container) {}

    QCoro::Task<QString> createRole(QString name, QString description, QList<PermissionEntity> permissions);
    QCoro::Task<void> updateRole(QString id, QString name, QString description, QList<PermissionEntity> permissions);

private:
    Container& m_container;
};

extern Provider<RoleCrudNotifier> roleCrudProvider;

// The message a page shows for a failure of these calls (a feature exception's own text).
QString userFeatureErrorText(const std::exception& error);

}  // namespace palvenor

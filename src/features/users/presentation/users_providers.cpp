/*
 * Loads the organisation's users, roles and shops into lists tied to the session, and saves role
 * changes followed by a reload. A session change or invalidate() leads to load(), which takes a
 * new ticket and starts a detached fetch. The fetch runs the list's loader and stores the result
 * unless the notifier is gone or a later ticket exists. The providers pair each list type with its
 * loader.
 */
#include "features/users/presentation/users_providers.h"

#include "core/async/tasks.h"
#include "features/auth/domain/session_notifier.h"
#include "features/device/data/device_grpc_datasource.h"
#include "features/device/domain/device_exceptions.h"
#include "features/users/data/user_repository_impl.h"
#include "features/user_preferences/domain/user_exceptions.h"

#include <QPointer>

namespace palvenor {

QString userFeatureErrorText(const std::exception& error) {
    if (const auto* user = dynamic_cast<const UserException*>(&error)) return user->message();
    if (const auto* device = dynamic_cast<const DeviceFeatureException*>(&error)) return device->message();
    // Other exceptions carry only bytes, which are read as UTF-8.
    return QString::fromUtf8(error.what());
}

namespace {

// The token and organisation a list belongs to; empty when there is nothing to list.
QString usersListOwner(const SessionNotifier& sessions) {
    const AuthSessionPtr session = sessions.session();
    if (!session || session->orgId().isEmpty()) return {};
    // Both parts count, so changing the organisation under the same token also reloads. The line
    // break keeps pairs apart: without it "ab" with "c" and "a" with "bc" would both give "abc".
    return session->orgId() + QLatin1Char('\n') + session->sessionToken();
}

}  // namespace

template <class T>
SessionListNotifier<T>::SessionListNotifier(Container& container, Loader loader)
    : m_container(container), m_loader(std::move(loader)) {
    SessionNotifier& sessions = m_container.read(sessionProvider);
    QObject::connect(&sessions, &StateHolderBase::changed, this, [this] { onSession(); });
    // While the session is still loading nothing is fetched; its next change brings onSession().
    if (!sessions.state().isLoading()) {
        m_token = usersListOwner(sessions);
        load(true);
    }
}

template <class T>
void SessionListNotifier<T>::onSession() {
    SessionNotifier& sessions = m_container.read(sessionProvider);
    if (sessions.state().isLoading()) return;
    const QString owner = usersListOwner(sessions);
    // A session change that leaves organisation and token alone costs no read. A list still
    // loading goes on regardless, because the owner may be empty just as m_token is at first.
    if (owner == m_token && !this->state().isLoading()) return;
    m_token = owner;
    load(true);
}

template <class T>
void SessionListNotifier<T>::load(bool showLoading) {
    // Raised before the fetch starts, which makes each read already in flight outdated.
    const quint64 ticket = ++m_ticket;
    if (showLoading && !this->state().isLoading()) this->setState(AsyncValue<QList<T>>::loading());
    startDetached(fetch(QPointer<QObject>(this), this, ticket));
}

template <class T>
QCoro::Task<void> SessionListNotifier<T>::fetch(QPointer<QObject> guard, SessionListNotifier* self, quint64 ticket) {
    // This branch runs before any suspension, so self needs no guard here.
    if (self->m_token.isEmpty()) {
        self->setState(AsyncValue<QList<T>>::data({}));
        co_return;
    }
    AsyncValue<QList<T>> next;
    try {
        auto task = self->m_loader(self->m_container);
        next = AsyncValue<QList<T>>::data(co_await task);
    } catch (const std::exception& e) {
        next = AsyncValue<QList<T>>::error(userFeatureErrorText(e));
    }
    // The guard comes first, since self must not be touched once the notifier is destroyed. If
    // reads 1 and 2 overlap, m_ticket is 2 and answer 1 is dropped, even when it arrives last.
    if (!guard || ticket != self->m_ticket) co_return;
    self->setState(std::move(next));
}

// The member bodies live in this source file, so another element type needs its own line here to
// link.
template class SessionListNotifier<UserEntity>;
template class SessionListNotifier<RoleEntity>;
template class SessionListNotifier<StoreEntity>;

namespace {

QCoro::Task<QList<UserEntity>> loadOrgUsers(Container& c) {
    auto listUsers = c.readShared(listUsersProvider);
    auto task = (*listUsers)();
    co_return co_await task;
}

QCoro::Task<QList<RoleEntity>> loadOrgRoles(Container& c) {
    auto listRoles = c.readShared(listRolesProvider);
    auto task = (*listRoles)();
    co_return co_await task;
}

QCoro::Task<QList<StoreEntity>> loadOrgStores(Container& c) {
    // Not the picker's cache: every read asks the server, so a shop added elsewhere shows on reload.
    auto stores = c.readShared(storeGrpcProvider);
    auto task = stores->getStoresByOrg();
    co_return co_await task;
}

}  // namespace

Provider<UserListNotifier> userListProvider("userListProvider", [](Container& c) {
    return std::make_shared<UserListNotifier>(c, &loadOrgUsers);
});

Provider<RoleListNotifier> roleListProvider("roleListProvider", [](Container& c) {
    return std::make_shared<RoleListNotifier>(c, &loadOrgRoles);
});

Provider<OrgStoresNotifier> orgStoresProvider("orgStoresProvider", [](Container& c) {
    return std::make_shared<OrgStoresNotifier>(c, &loadOrgStores);
});

Provider<RoleCrudNotifier> roleCrudProvider("roleCrudProvider",
                                            [](Container& c) { return std::make_shared<RoleCrudNotifier>(c); });

QCoro::Task<QString> RoleCrudNotifier::createRole(QString name, QString description,
                                                  QList<PermissionEntity> permissions) {
    // Taken before the wait, so the code after it does not go through this.
    Container& c = m_container;
    auto createRole = c.readShared(createRoleProvider);
    auto task = (*createRole)(std::move(name), std::move(description), std::move(permissions));
    QString id = co_await task;
    // Only starts the reload; the id is returned without waiting for the new list.
    c.read(roleListProvider).invalidate();
    co_return id;
}

QCoro::Task<void> RoleCrudNotifier::updateRole(QString id, QString name, QString description,
                                               QList<PermissionEntity> permissions) {
    Container& c = m_container;
    auto updateRole = c.readShared(updateRoleProvider);
    auto task = (*updateRole)(std::move(id), std::move(name), std::move(description), std::move(permissions));
    co_await task;
    c.read(roleListProvider).invalidate();
}

}  // namespace palvenor

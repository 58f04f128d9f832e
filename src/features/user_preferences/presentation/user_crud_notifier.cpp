/*
 * Forwards user changes and password requests to the use cases held by the container, and marks
 * the users list stale after a user is created or updated. The methods are coroutines that catch
 * nothing, so an exception from a use case passes straight to the awaiting caller.
 */
#include "features/user_preferences/presentation/user_crud_notifier.h"

#include "features/users/data/user_repository_impl.h"
#include "features/users/presentation/users_providers.h"

namespace palvenor {

Provider<UserCrudNotifier> userCrudProvider("userCrudProvider",
                                            [](Container& c) { return std::make_shared<UserCrudNotifier>(c); });

QCoro::Task<QString> UserCrudNotifier::createUser(QString name, QString email, QString password, QString roleId,
                                                  QStringList storeIds) {
    // The container is reached through a local reference, so the code after the await does not use
    // this notifier again.
    Container& c = m_container;
    // The handle stays in the coroutine's frame, which keeps hold of the use case during the
    // await.
    auto createUser = c.readShared(createUserProvider);
    auto task = (*createUser)(std::move(name), std::move(email), std::move(password), std::move(roleId),
                              std::move(storeIds));
    QString id = co_await task;
    // Reached only on success, because an exception from the await leaves the coroutine first.
    c.read(userListProvider).invalidate();
    co_return id;
}

QCoro::Task<void> UserCrudNotifier::updateUser(QString id, QString name, QString email, QString roleId, bool active,
                                               QStringList storeIds) {
    Container& c = m_container;
    auto updateUser = c.readShared(updateUserProvider);
    auto task = (*updateUser)(std::move(id), std::move(name), std::move(email), std::move(roleId), active,
                              std::move(storeIds));
    co_await task;
    c.read(userListProvider).invalidate();
}

QCoro::Task<QString> UserCrudNotifier::resetUserPassword(QString userId) {
    auto resetUserPassword = m_container.readShared(resetUserPasswordProvider);
    auto task = (*resetUserPassword)(std::move(userId));
    co_return co_await task;
}

QCoro::Task<PasswordOtpEntity> UserCrudNotifier::requestPasswordOtp() {
    auto requestPasswordOtp = m_container.readShared(requestPasswordOtpProvider);
    auto task = (*requestPasswordOtp)();
    co_return co_await task;
}

// Nothing is invalidated here, since a new password changes nothing in the users list.
QCoro::Task<void> UserCrudNotifier::changePasswordWithOtp(QString otpCode, QString newPassword) {
    auto changePasswordWithOtp = m_container.readShared(changePasswordWithOtpProvider);
    auto task = (*changePasswordWithOtp)(std::move(otpCode), std::move(newPassword));
    co_await task;
}

}  // namespace palvenor

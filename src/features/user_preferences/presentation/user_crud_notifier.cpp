#include "features/user_preferences/presentation/user_crud_notifier.h"

#include "features/user_preferences/data/user_grpc_datasource.h"
#include "features/users/presentation/users_providers.h"

namespace palvenor {

Provider<UserCrudNotifier> userCrudProvider("userCrudProvider", [](Container& c) {
    return std::make_shared<UserCrudNotifier>(c, c.readShared(userGrpcDatasourceProvider));
});

QCoro::Task<QString> UserCrudNotifier::createUser(QString name, QString email, QString password, QString roleId,
                                                  QStringList storeIds) {
    Container& c = m_container;
    auto datasource = m_datasource;
    auto task = datasource->createUser(std::move(name), std::move(email), std::move(password), std::move(roleId),
                                       std::move(storeIds));
    QString id = co_await task;
    c.read(userListProvider).invalidate();
    co_return id;
}

QCoro::Task<void> UserCrudNotifier::updateUser(QString id, QString name, QString email, QString roleId, bool active,
                                               QStringList storeIds) {
    Container& c = m_container;
    auto datasource = m_datasource;
    auto task = datasource->updateUser(std::move(id), std::move(name), std::move(email), std::move(roleId), active,
                                       std::move(storeIds));
    co_await task;
    c.read(userListProvider).invalidate();
}

QCoro::Task<QString> UserCrudNotifier::resetUserPassword(QString userId) {
    auto datasource = m_datasource;
    auto task = datasource->resetUserPassword(std::move(userId));
    co_return co_await task;
}

QCoro::Task<PasswordOtpEntity> UserCrudNotifier::requestPasswordOtp() {
    auto datasource = m_datasource;
    auto task = datasource->requestPasswordOtp();
    co_return co_await task;
}

QCoro::Task<void> UserCrudNotifier::changePasswordWithOtp(QString otpCode, QString newPassword) {
    auto datasource = m_datasource;
    auto task = datasource->changePasswordWithOtp(std::move(otpCode), std::move(newPassword));
    co_await task;
}

}  // namespace palvenor

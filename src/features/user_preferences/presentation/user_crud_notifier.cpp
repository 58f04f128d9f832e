#include "features/user_preferences/presentation/user_crud_notifier.h"

#include "features/user_preferences/data/user_grpc_datasource.h"

namespace palvenor {

Provider<UserCrudNotifier> userCrudProvider("userCrudProvider", [](Container& c) {
    return std::make_shared<UserCrudNotifier>(c.readShared(userGrpcDatasourceProvider));
});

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

#pragma once

#include "core/providers/container.h"
#include "features/user_preferences/domain/password_otp_entity.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace palvenor {

class UserGrpcDatasource;

// The signed-in user's own account changes, without state of its own. Failures reach the
// caller as UserException members (or any other error).
class UserCrudNotifier {
public:
    explicit UserCrudNotifier(std::shared_ptr<UserGrpcDatasource> datasource) : m_datasource(std::move(datasource)) {}

    QCoro::Task<PasswordOtpEntity> requestPasswordOtp();
    // Returns once the server accepted the change.
    QCoro::Task<void> changePasswordWithOtp(QString otpCode, QString newPassword);

private:
    std::shared_ptr<UserGrpcDatasource> m_datasource;
};

extern Provider<UserCrudNotifier> userCrudProvider;

}  // namespace palvenor

#pragma once

#include "core/providers/container.h"
#include "features/user_preferences/domain/password_otp_entity.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace palvenor {

// The signed-in user's own password change on the user service. Every call builds a fresh
// client on the shared core channel with the program's call interceptor (API key and stored
// session; the server knows the user from the token). Failures become UserException members.
class UserGrpcDatasource {
public:
    explicit UserGrpcDatasource(Container& container) : m_container(container) {}
    virtual ~UserGrpcDatasource() = default;

    // E-mails a code to the signed-in user.
    virtual QCoro::Task<PasswordOtpEntity> requestPasswordOtp();
    // Both values go out exactly as given.
    virtual QCoro::Task<void> changePasswordWithOtp(QString otpCode, QString newPassword);

private:
    Container& m_container;
};

extern Provider<UserGrpcDatasource> userGrpcDatasourceProvider;

}  // namespace palvenor

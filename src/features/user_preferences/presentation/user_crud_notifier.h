#pragma once

#include "core/providers/container.h"
#include "features/user_preferences/domain/password_otp_entity.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>

namespace palvenor {

// Changes to the organisation's users and the signed-in user's own password, without state of
// its own, through the users' use cases. Failures reach the caller as UserException members (or any other error) before
// anything is reloaded, so the users list keeps what it showed.
class UserCrudNotifier {
public:
    explicit UserCrudNotifier(Container& container) : m_container(container) {}

    // The new user's id; reloads userListProvider.
    QCoro::Task<QString> createUser(QString name, QString email, QString password, QString roleId,
                                    QStringList storeIds);
    // Reloads userListProvider.
    QCoro::Task<void> updateUser(QString id, QString name, QString email, QString roleId, bool active,
                                 QStringList storeIds);
    // The masked e-mail the provisional password went to; reloads nothing.
    QCoro::Task<QString> resetUserPassword(QString userId);

    QCoro::Task<PasswordOtpEntity> requestPasswordOtp();
    // Returns once the server accepted the change.
    QCoro::Task<void> changePasswordWithOtp(QString otpCode, QString newPassword);

private:
    Container& m_container;
};

extern Provider<UserCrudNotifier> userCrudProvider;

}  // namespace palvenor

#pragma once

#include "core/providers/container.h"
#include "features/user_preferences/domain/password_otp_entity.h"
#include "features/users/domain/user_entities.h"

#include <QList>
#include <QStringList>

#include <QString>

#include <qcoro/qcorotask.h>

namespace palvenor {

// The user service: the organisation's users and roles, and the signed-in user's own password
// change. Every call builds a fresh client on the shared core channel with the program's call
// interceptor (API key and stored session; the server knows the organisation and the user from
// the token). Values go out as given. gRPC failures become UserException members; anything else
// passes unchanged.
class UserGrpcDatasource {
public:
    explicit UserGrpcDatasource(Container& container) : m_container(container) {}
    virtual ~UserGrpcDatasource() = default;

    virtual QCoro::Task<QList<UserEntity>> listUsers();
    // The new user's id.
    virtual QCoro::Task<QString> createUser(QString name, QString email, QString password, QString roleId,
                                            QStringList storeIds);
    virtual QCoro::Task<void> updateUser(QString id, QString name, QString email, QString roleId, bool active,
                                         QStringList storeIds);
    // The masked e-mail the provisional password went to. A refusal with status 14 whose message
    // mentions "correo" is the mail failing, not the server: it keeps the server's message.
    virtual QCoro::Task<QString> resetUserPassword(QString userId);
    virtual QCoro::Task<QList<RoleEntity>> listRoles();
    // The new role's id.
    virtual QCoro::Task<QString> createRole(QString name, QString description, QList<PermissionEntity> permissions);
    virtual QCoro::Task<void> updateRole(QString id, QString name, QString description,
                                         QList<PermissionEntity> permissions);

    // E-mails a code to the signed-in user.
    virtual QCoro::Task<PasswordOtpEntity> requestPasswordOtp();
    // Both values go out exactly as given.
    virtual QCoro::Task<void> changePasswordWithOtp(QString otpCode, QString newPassword);

private:
    Container& m_container;
};

extern Provider<UserGrpcDatasource> userGrpcDatasourceProvider;

}  // namespace palvenor

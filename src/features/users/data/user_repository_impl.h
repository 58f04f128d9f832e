#pragma once

#include "core/providers/container.h"
#include "features/users/domain/user_repository.h"

#include <memory>

namespace palvenor {

class UserGrpcDatasource;

// The repository over the server's user service: every call goes to the data source unchanged.
class UserRepositoryImpl : public UserRepository {
public:
    explicit UserRepositoryImpl(std::shared_ptr<UserGrpcDatasource> datasource) : m_datasource(std::move(datasource)) {}

    QCoro::Task<QList<UserEntity>> listUsers() override;
    QCoro::Task<QString> createUser(QString name, QString email, QString password, QString roleId,
                                    QStringList storeIds) override;
    QCoro::Task<void> updateUser(QString id, QString name, QString email, QString roleId, bool active,
                                 QStringList storeIds) override;
    QCoro::Task<QString> resetUserPassword(QString userId) override;
    QCoro::Task<QList<RoleEntity>> listRoles() override;
    QCoro::Task<QString> createRole(QString name, QString description, QList<PermissionEntity> permissions) override;
    QCoro::Task<void> updateRole(QString id, QString name, QString description,
                                 QList<PermissionEntity> permissions) override;
    QCoro::Task<PasswordOtpEntity> requestPasswordOtp() override;
    QCoro::Task<void> changePasswordWithOtp(QString otpCode, QString newPassword) override;

private:
    std::shared_ptr<UserGrpcDatasource> m_datasource;
};

// Each over its own repository on the data source entry: the user use cases over the first, the
// role ones over the second.
extern Provider<UserRepository> userRepositoryProvider;
extern Provider<UserRepository> userRepositoryForRolesProvider;

extern Provider<ListUsers> listUsersProvider;
extern Provider<CreateUser> createUserProvider;
extern Provider<UpdateUser> updateUserProvider;
extern Provider<ResetUserPassword> resetUserPasswordProvider;
extern Provider<RequestPasswordOtp> requestPasswordOtpProvider;
extern Provider<ChangePasswordWithOtp> changePasswordWithOtpProvider;
extern Provider<ListRoles> listRolesProvider;
extern Provider<CreateRole> createRoleProvider;
extern Provider<UpdateRole> updateRoleProvider;

}  // namespace palvenor

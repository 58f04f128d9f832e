/*
 * Joins the users feature to the gRPC data source and registers the objects that reach it. A
 * repository method moves its arguments into the data source call of the same name and hands back
 * the task it receives. The providers at the end form a chain: a use case reads a repository, and
 * the repository reads the data source. User and password operations go through one repository
 * provider and role operations through the other.
 */
#include "features/users/data/user_repository_impl.h"

#include "features/user_preferences/data/user_grpc_datasource.h"

namespace palvenor {

QCoro::Task<QList<UserEntity>> UserRepositoryImpl::listUsers() {
    // The methods here are plain functions, not coroutines: the task of the data source is
    // returned as it is, so a failure inside it reaches whoever awaits it, with no translation on
    // the way.
    return m_datasource->listUsers();
}

QCoro::Task<QString> UserRepositoryImpl::createUser(QString name, QString email, QString password, QString roleId,
                                                    QStringList storeIds) {
    return m_datasource->createUser(std::move(name), std::move(email), std::move(password), std::move(roleId),
                                    std::move(storeIds));
}

QCoro::Task<void> UserRepositoryImpl::updateUser(QString id, QString name, QString email, QString roleId, bool active,
                                                 QStringList storeIds) {
    // Four of the arguments are plain strings, so swapping two of them still compiles: keep the
    // order equal to that of the data source.
    return m_datasource->updateUser(std::move(id), std::move(name), std::move(email), std::move(roleId), active,
                                    std::move(storeIds));
}

QCoro::Task<QString> UserRepositoryImpl::resetUserPassword(QString userId) {
    return m_datasource->resetUserPassword(std::move(userId));
}

QCoro::Task<QList<RoleEntity>> UserRepositoryImpl::listRoles() {
    return m_datasource->listRoles();
}

QCoro::Task<QString> UserRepositoryImpl::createRole(QString name, QString description,
                                                    QList<PermissionEntity> permissions) {
    return m_datasource->createRole(std::move(name), std::move(description), std::move(permissions));
}

QCoro::Task<void> UserRepositoryImpl::updateRole(QString id, QString name, QString description,
                                                 QList<PermissionEntity> permissions) {
    return m_datasource->updateRole(std::move(id), std::move(name), std::move(description), std::move(permissions));
}

QCoro::Task<PasswordOtpEntity> UserRepositoryImpl::requestPasswordOtp() {
    return m_datasource->requestPasswordOtp();
}

QCoro::Task<void> UserRepositoryImpl::changePasswordWithOtp(QString otpCode, QString newPassword) {
    return m_datasource->changePasswordWithOtp(std::move(otpCode), std::move(newPassword));
}

namespace {

// Factory of both repository providers. The repository shares ownership of the data source, so the
// data source lives at least as long as the repository does.
std::shared_ptr<UserRepository> repositoryOverDatasource(Container& c) {
    return std::make_shared<UserRepositoryImpl>(c.readShared(userGrpcDatasourceProvider));
}

// Works for any class that can be built from a shared UserRepository, which the use cases can
// through the constructor they inherit from UserUseCase.
template <class UseCase>
std::shared_ptr<UseCase> overUsers(Container& c) {
    return std::make_shared<UseCase>(c.readShared(userRepositoryProvider));
}

// Differs from overUsers only in the provider it reads. A use case registered with the wrong one
// of the two still compiles.
template <class UseCase>
std::shared_ptr<UseCase> overRoles(Container& c) {
    return std::make_shared<UseCase>(c.readShared(userRepositoryForRolesProvider));
}

}  // namespace

Provider<UserRepository> userRepositoryProvider("userRepositoryProvider", &repositoryOverDatasource);
Provider<UserRepository> userRepositoryForRolesProvider("userRepositoryForRolesProvider", &repositoryOverDatasource);

Provider<ListUsers> listUsersProvider("listUsersProvider", &overUsers<ListUsers>);
Provider<CreateUser> createUserProvider("createUserProvider", &overUsers<CreateUser>);
Provider<UpdateUser> updateUserProvider("updateUserProvider", &overUsers<UpdateUser>);
Provider<ResetUserPassword> resetUserPasswordProvider("resetUserPasswordProvider", &overUsers<ResetUserPassword>);
Provider<RequestPasswordOtp> requestPasswordOtpProvider("requestPasswordOtpProvider", &overUsers<RequestPasswordOtp>);
Provider<ChangePasswordWithOtp> changePasswordWithOtpProvider("changePasswordWithOtpProvider",
                                                              &overUsers<ChangePasswordWithOtp>);
Provider<ListRoles> listRolesProvider("listRolesProvider", &overRoles<ListRoles>);
Provider<CreateRole> createRoleProvider("createRoleProvider", &overRoles<CreateRole>);
Provider<UpdateRole> updateRoleProvider("updateRoleProvider", &overRoles<UpdateRole>);

}  // namespace palvenor

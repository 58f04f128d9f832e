/*
 * Declares what the application can do with users, roles and the signed-in user's password, apart
 * from how the server is reached. A caller invokes a use case like a function; it gets the
 * repository from UserUseCase, passes its arguments on and returns the repository's task.
 * Presentation code can thus depend on one operation at a time, and another implementation of the
 * interface can be put behind it.
 */
#pragma once

#include "features/user_preferences/domain/password_otp_entity.h"
#include "features/users/domain/user_entities.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <utility>

namespace palvenor {

// The organisation's users and roles and the signed-in user's own password change, as the
// pages and notifiers see them. Failures are UserException members (or any other error).
class UserRepository {
public:
    virtual ~UserRepository() = default;

    // Parameters in this interface are taken by value, so an implementation written as a coroutine
    // holds its own copies while suspended instead of references to a caller's variables.
    virtual QCoro::Task<QList<UserEntity>> listUsers() = 0;
    virtual QCoro::Task<QString> createUser(QString name, QString email, QString password, QString roleId,
                                            QStringList storeIds) = 0;
    // Takes no password: that changes only through resetUserPassword or changePasswordWithOtp.
    virtual QCoro::Task<void> updateUser(QString id, QString name, QString email, QString roleId, bool active,
                                         QStringList storeIds) = 0;
    virtual QCoro::Task<QString> resetUserPassword(QString userId) = 0;
    virtual QCoro::Task<QList<RoleEntity>> listRoles() = 0;
    // An empty permission list is not "no access": it restricts nothing, so a caller must rule out
    // an accidental one, as RoleAccess::canSave does.
    virtual QCoro::Task<QString> createRole(QString name, QString description, QList<PermissionEntity> permissions) = 0;
    // Unlike updateUser it has no active flag, so this interface offers no way to change that
    // field of a role.
    virtual QCoro::Task<void> updateRole(QString id, QString name, QString description,
                                         QList<PermissionEntity> permissions) = 0;
    // First step of the password change; the code is then passed to changePasswordWithOtp together
    // with the new password. Neither call names a user.
    virtual QCoro::Task<PasswordOtpEntity> requestPasswordOtp() = 0;
    virtual QCoro::Task<void> changePasswordWithOtp(QString otpCode, QString newPassword) = 0;
};

// One use case per operation: each holds the repository and forwards its one call.
class UserUseCase {
public:
    // The repository must not be null: repository() dereferences it without a check. Shared
    // ownership keeps it alive as long as the use case.
    explicit UserUseCase(std::shared_ptr<UserRepository> repository) : m_repository(std::move(repository)) {}

protected:
    // Gives a non-const reference from a const method, so the call operators can be const although
    // the repository's methods are not.
    UserRepository& repository() const { return *m_repository; }

private:
    std::shared_ptr<UserRepository> m_repository;
};

class ListUsers : public UserUseCase {
public:
    using UserUseCase::UserUseCase;
    QCoro::Task<QList<UserEntity>> operator()() const { return repository().listUsers(); }
};

class CreateUser : public UserUseCase {
public:
    using UserUseCase::UserUseCase;
    QCoro::Task<QString> operator()(QString name, QString email, QString password, QString roleId,
                                    QStringList storeIds) const {
        // Not a coroutine, so the returned task holds no pointer to this use case object.
        return repository().createUser(std::move(name), std::move(email), std::move(password), std::move(roleId),
                                       std::move(storeIds));
    }
};

class UpdateUser : public UserUseCase {
public:
    using UserUseCase::UserUseCase;
    QCoro::Task<void> operator()(QString id, QString name, QString email, QString roleId, bool active,
                                 QStringList storeIds) const {
        return repository().updateUser(std::move(id), std::move(name), std::move(email), std::move(roleId), active,
                                       std::move(storeIds));
    }
};

class ResetUserPassword : public UserUseCase {
public:
    using UserUseCase::UserUseCase;
    QCoro::Task<QString> operator()(QString userId) const { return repository().resetUserPassword(std::move(userId)); }
};

class ListRoles : public UserUseCase {
public:
    using UserUseCase::UserUseCase;
    QCoro::Task<QList<RoleEntity>> operator()() const { return repository().listRoles(); }
};

class CreateRole : public UserUseCase {
public:
    using UserUseCase::UserUseCase;
    QCoro::Task<QString> operator()(QString name, QString description, QList<PermissionEntity> permissions) const {
        return repository().createRole(std::move(name), std::move(description), std::move(permissions));
    }
};

class UpdateRole : public UserUseCase {
public:
    using UserUseCase::UserUseCase;
    QCoro::Task<void> operator()(QString id, QString name, QString description,
                                 QList<PermissionEntity> permissions) const {
        return repository().updateRole(std::move(id), std::move(name), std::move(description), std::move(permissions));
    }
};

class RequestPasswordOtp : public UserUseCase {
public:
    using UserUseCase::UserUseCase;
    QCoro::Task<PasswordOtpEntity> operator()() const { return repository().requestPasswordOtp(); }
};

class ChangePasswordWithOtp : public UserUseCase {
public:
    using UserUseCase::UserUseCase;
    // Both arguments are strings: swapping the code and the password would compile.
    QCoro::Task<void> operator()(QString otpCode, QString newPassword) const {
        return repository().changePasswordWithOtp(std::move(otpCode), std::move(newPassword));
    }
};

}  // namespace palvenor

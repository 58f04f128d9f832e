#pragma once

#include "features/auth/domain/auth_session.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace palvenor {

// The answer to a reset request: how long the e-mailed code is valid, and how long to wait
// before another may be requested.
struct PasswordResetIssued {
    std::chrono::seconds expiresIn{0};
    std::chrono::seconds resendIn{0};
};

// Everything that reaches the authentication service without a session. Failures are
// AuthException subclasses; the passwords handed in are never logged.
class AuthRepository {
public:
    virtual ~AuthRepository() = default;
    virtual QCoro::Task<AuthSessionPtr> signIn(QString username, QString password) = 0;
    virtual QCoro::Task<void> changeForcedPassword(QString username, QString currentPassword, QString newPassword) = 0;
    virtual QCoro::Task<PasswordResetIssued> requestPasswordReset(QString email) = 0;
    virtual QCoro::Task<void> resetPassword(QString email, QString otpCode, QString newPassword) = 0;
};

// The sign-in use case.
class SignIn {
public:
    explicit SignIn(std::shared_ptr<AuthRepository> repository) : m_repository(std::move(repository)) {}
    QCoro::Task<AuthSessionPtr> operator()(QString username, QString password) const {
        return m_repository->signIn(std::move(username), std::move(password));
    }

private:
    std::shared_ptr<AuthRepository> m_repository;
};

}  // namespace palvenor

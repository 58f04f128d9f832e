#pragma once

#include "features/auth/domain/auth_repository.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace palvenor {

class Container;

// The authentication service. Every call builds a fresh client on the shared core channel with
// the program's call interceptor (the API key; none of these calls needs a session, and their
// failures never count as a session rejection). gRPC failures become AuthException subclasses.
class AuthGrpcDatasource {
public:
    explicit AuthGrpcDatasource(Container& container) : m_container(container) {}

    // The password goes out unchanged; a demand for a new password is
    // PasswordChangeRequiredException and builds no session.
    QCoro::Task<AuthSessionPtr> signIn(QString username, QString password);
    QCoro::Task<void> changeForcedPassword(QString username, QString currentPassword, QString newPassword);
    QCoro::Task<PasswordResetIssued> requestPasswordReset(QString email);
    QCoro::Task<void> resetPassword(QString email, QString otpCode, QString newPassword);
    // Ends exactly the given session on the server (the token pinned over whatever is stored),
    // within kSignOutDeadline. Server errors, the deadline included, are swallowed.
    QCoro::Task<void> signOut(QString token);

    static constexpr std::chrono::seconds kSignOutDeadline{5};

private:
    Container& m_container;
};

class AuthRepositoryImpl : public AuthRepository {
public:
    explicit AuthRepositoryImpl(std::shared_ptr<AuthGrpcDatasource> datasource) : m_datasource(std::move(datasource)) {}
    QCoro::Task<AuthSessionPtr> signIn(QString username, QString password) override;
    QCoro::Task<void> changeForcedPassword(QString username, QString currentPassword, QString newPassword) override;
    QCoro::Task<PasswordResetIssued> requestPasswordReset(QString email) override;
    QCoro::Task<void> resetPassword(QString email, QString otpCode, QString newPassword) override;

private:
    std::shared_ptr<AuthGrpcDatasource> m_datasource;
};

}  // namespace palvenor

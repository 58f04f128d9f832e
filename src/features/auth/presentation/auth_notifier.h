#pragma once

#include "core/providers/container.h"
#include "core/providers/state_holder.h"
#include "core/services/background_services.h"
#include "features/auth/domain/auth_repository.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <variant>

namespace palvenor {

class AuthGrpcDatasource;

// Nothing submitted (initial, and after reset).
struct AuthIdle {
    bool operator==(const AuthIdle&) const = default;
};
// A sign-in or a forced change is running.
struct AuthLoading {
    bool operator==(const AuthLoading&) const = default;
};
// Signed in: the session is stored and published.
struct AuthSuccess {
    bool operator==(const AuthSuccess&) const = default;
};
// Failed, with the text to show.
struct AuthFailure {
    QString message;
    bool operator==(const AuthFailure&) const = default;
};
// The provisional password was right, but a new one is needed; no session exists.
struct AuthPasswordChangeRequired {
    bool operator==(const AuthPasswordChangeRequired&) const = default;
};

using AuthState = std::variant<AuthIdle, AuthLoading, AuthSuccess, AuthFailure, AuthPasswordChangeRequired>;

// The sign-in state machine the login page drives. Sign-in order: the server, then the local
// data guard (which may empty the local database), then the session is stored and published.
// Any failure after the server accepted the credentials closes that new server session again.
class AuthNotifier : public StateHolder<AuthState> {
    Q_OBJECT
public:
    AuthNotifier(Container& container, std::shared_ptr<SignIn> signIn, std::shared_ptr<AuthRepository> repository,
                 QObject* parent = nullptr);

    // Never throws: every failure ends as a state.
    QCoro::Task<void> signIn(QString username, QString password);
    // True when the server took the new password (whatever the sign-in after it gives).
    QCoro::Task<bool> changeForcedPassword(QString username, QString currentPassword, QString newPassword);
    void reset();

    bool isLoading() const { return std::holds_alternative<AuthLoading>(state()); }

private:
    void fail(std::exception_ptr error);

    Container& m_container;
    std::shared_ptr<SignIn> m_signIn;
    std::shared_ptr<AuthRepository> m_repository;
};

extern Provider<AuthGrpcDatasource> authDatasourceProvider;
extern Provider<AuthRepository> authRepositoryProvider;
extern Provider<SignIn> signInUseCaseProvider;
extern Provider<AuthNotifier> authNotifierProvider;
// The same repository, for the password reset dialog.
extern Provider<AuthRepository> passwordResetRepositoryProvider;

// The program's remote sign-out: AuthGrpcDatasource::signOut with the given token.
RemoteSignOut makeRemoteSignOut(Container& container);

}  // namespace palvenor

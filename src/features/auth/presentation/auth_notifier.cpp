/*
 * Runs the sign-in and the forced password change, and publishes their progress as AuthState. An
 * exception is caught where it occurs, carried as an exception_ptr and turned into a state by
 * fail() at the end, so cleanup comes before the state is shown. A successful forced change goes
 * on into signIn(), which then sets the final state. The providers at the end build the chain from
 * datasource to repository, use case and notifier.
 */
#include "features/auth/presentation/auth_notifier.h"

#include "core/async/lifetime.h"
#include "core/async/tasks.h"
#include "core/grpc/grpc_error_messages.h"
#include "core/services/preferences.h"
#include "core/services/sync_idle.h"
#include "database/database_provider.h"
#include "features/auth/data/auth_grpc_datasource.h"
#include "features/auth/data/local_data_guard.h"
#include "features/auth/domain/auth_exceptions.h"
#include "features/auth/domain/session_notifier.h"
#include "features/device/domain/device_info_provider.h"

#include <QPointer>

namespace palvenor {

namespace {

// Both parameters are taken by value: the task runs detached, so its frame must own the callable
// and the token after the caller has returned.
QCoro::Task<void> signOutQuietly(RemoteSignOut signOut, QString token) {
    try {
        auto task = signOut(std::move(token));
        co_await task;
    } catch (...) {
        // A session the server keeps a while longer expires there on its own.
    }
}

// Closes a server session the flow will not keep; not awaited, failures ignored.
void abandonSession(Container& container, const QString& token) {
    // An empty token means the server opened no session, so there is nothing to close.
    if (token.isEmpty()) return;
    startDetached(signOutQuietly(container.read(remoteSignOutProvider), token));
}

}  // namespace

AuthNotifier::AuthNotifier(Container& container, std::shared_ptr<SignIn> signIn,
                           std::shared_ptr<AuthRepository> repository, QObject* parent)
    : StateHolder<AuthState>(AuthIdle{}, parent),
      m_container(container),
      m_signIn(std::move(signIn)),
      m_repository(std::move(repository)) {}

void AuthNotifier::reset() { setState(AuthIdle{}); }

void AuthNotifier::fail(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const PasswordChangeRequiredException&) {
        setState(AuthPasswordChangeRequired{});
    } catch (const AuthException& e) {
        setState(AuthFailure{e.message()});
    } catch (...) {
        setState(AuthFailure{QString::fromUtf8(api::messages::kUnexpected)});
    }
}


QCoro::Task<void> AuthNotifier::signIn(QString username, QString password) {
    // The notifier can be destroyed during any co_await below. What is needed afterwards is
    // therefore taken from the members now, and self is tested before a state is set.
    QPointer<AuthNotifier> self(this);
    setState(AuthLoading{});
    Container& container = m_container;
    auto useCase = m_signIn;
    AuthSessionPtr session;
    std::exception_ptr failure;
    try {
        auto task = (*useCase)(std::move(username), std::move(password));
        session = co_await task;
    } catch (const PasswordChangeRequiredException& e) {
        // The credentials were right: a session the server opened anyway is not kept.
        abandonSession(container, e.sessionToken());
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // From here the server holds a new session: whatever fails below must close it.
        try {
            AppDatabase& db = container.read(appDatabaseProvider);
            Preferences& preferences = container.read(preferencesProvider);
            LocalDataGuard guard(db, preferences, &container.read(syncIdleProvider));
            // Must finish before save(), which publishes the session: whoever reacts to that must
            // find the local tables already prepared for this organisation. If it throws, the new
            // session has been neither stored nor published.
            auto guardTask = guard.prepareFor(session->orgId());
            const bool ownerChanged = co_await guardTask;
            // A container without a device record provider has nothing to refresh.
            if (ownerChanged && container.has(deviceInfoProvider)) {
                // The guard emptied the tables and the record's preference copy: read the
                // record again (the terminal is now unregistered).
                container.read(deviceInfoProvider).invalidate();
            }
            auto saveTask = container.read(sessionProvider).save(session);
            co_await saveTask;
        } catch (...) {
            // A container going away takes the session with it: nothing of it is touched again.
            rethrowIfOwnerGone();
            failure = std::current_exception();
            abandonSession(container, session->sessionToken());
        }
    }
    // A session saved above stays saved when the notifier is gone; only the state change is
    // dropped.
    if (!self) co_return;
    if (failure) {
        fail(failure);
    } else {
        setState(AuthSuccess{});
    }
}

QCoro::Task<bool> AuthNotifier::changeForcedPassword(QString username, QString currentPassword, QString newPassword) {
    QPointer<AuthNotifier> self(this);
    setState(AuthLoading{});
    auto repository = m_repository;
    std::exception_ptr failure;
    try {
        // username and newPassword are copied because the sign-in below needs them again;
        // currentPassword is used only here and can be moved.
        auto task = repository->changeForcedPassword(username, std::move(currentPassword), newPassword);
        co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
    // With the notifier gone no sign-in follows, but the caller still learns whether the server
    // took the password.
    if (!self) co_return !failure;
    if (failure) {
        fail(failure);
        co_return false;
    }
    // signIn() reports its own outcome as a state. If the change succeeds and the sign-in then
    // times out, the state is AuthFailure and the result is still true.
    auto signInTask = signIn(std::move(username), std::move(newPassword));
    co_await signInTask;
    co_return true;
}

Provider<AuthGrpcDatasource> authDatasourceProvider("authDatasourceProvider", [](Container& c) {
    return std::make_shared<AuthGrpcDatasource>(c);
});

Provider<AuthRepository> authRepositoryProvider("authRepositoryProvider", [](Container& c) -> std::shared_ptr<AuthRepository> {
    return std::make_shared<AuthRepositoryImpl>(c.readShared(authDatasourceProvider));
});

Provider<SignIn> signInUseCaseProvider("signInUseCaseProvider", [](Container& c) {
    return std::make_shared<SignIn>(c.readShared(authRepositoryProvider));
});

Provider<AuthNotifier> authNotifierProvider("authNotifierProvider", [](Container& c) {
    return std::make_shared<AuthNotifier>(c, c.readShared(signInUseCaseProvider), c.readShared(authRepositoryProvider));
});

// Hands on the shared instance instead of building a second one, yet as a provider of its own it
// can be overridden separately.
Provider<AuthRepository> passwordResetRepositoryProvider("passwordResetRepositoryProvider", [](Container& c) {
    return c.readShared(authRepositoryProvider);
});

RemoteSignOut makeRemoteSignOut(Container& container) {
    // The callable keeps a bare pointer, so the container must outlive it. The datasource is
    // looked up at each call, not when the callable is made.
    Container* c = &container;
    return [c](QString token) { return c->readShared(authDatasourceProvider)->signOut(std::move(token)); };
}

}  // namespace palvenor

// "auth.AuthService": sign-in with the seed's users, sign-out, the forced change of a temporary
// password and the reset by a code that is printed on the console instead of e-mailed. Also the
// signed-in user's own password change of "user.UserService" (RequestPasswordOtp,
// ChangePasswordWithOtp), which proves the account the same way.

#include "password_hash.h"
#include "services/services.h"

#include "auth.pb.h"
#include "user.pb.h"

#include <QRandomGenerator>

#include <iterator>

namespace palvenor::devserver {

namespace {

constexpr int kResetCodeLifetimeS = 600;
constexpr int kResetResendS = 60;
constexpr int kResetAttempts = 5;
constexpr int kMinPasswordLength = 8;
constexpr int kOtpLifetimeS = 600;
constexpr int kOtpResendS = 30;

const QString kWrongCredentials = QStringLiteral("Usuario o contraseña incorrectos.");
// One text for a missing, expired or wrong code, so the reply doesn't tell which it was.
const QString kBadCode = QStringLiteral("El código no es válido o ya venció.");

QString untrimmed(const std::string& s) {
    // Keeps surrounding spaces, which count in a password; callers add trimmed() where they don't.
    return QString::fromStdString(s);
}

// "ana@example.cl" shows as "a**@example.cl".
QString maskEmail(const QString& email) {
    const int at = email.indexOf(QLatin1Char('@'));
    // Covers no @ at all (-1) and an @ in first place (0), where there is no letter to show.
    if (at <= 0) return QStringLiteral("***");
    return email.left(1) + QString(qMax(at - 1, 2), QLatin1Char('*')) + email.mid(at);
}

// bounded(1000000) gives 0 to 999999 and the field is padded with zeros to six places, so 42
// becomes "000042"; the code is kept and compared as text because a number would lose those zeros.
QString newCode() {
    return QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000000), 6, 10, QLatin1Char('0'));
}

void checkNewPassword(const QString& password) {
    // size() counts UTF-16 units, so a character outside the basic plane, such as an emoji, counts
    // as two toward the minimum.
    if (password.size() < kMinPasswordLength) {
        throw CallError(3, QStringLiteral("La contraseña debe tener al menos %1 caracteres.").arg(kMinPasswordLength));
    }
}

// Each handler holds state.mutex to its end, since users, sessions and both code maps are read and
// changed under it. Pending codes live in two stores: state.resetCodes for a caller known only by
// e-mail address, m_otpCodes for a user known by the session, so a code from one flow isn't looked
// up in the other. Every password change here ends in setPassword.
class AuthService : public Service {
public:
    // The router keeps the raw this pointer in each route, so this object must outlive any call
    // through the router.
    AuthService(ServiceHost& host, MethodRouter& router) : m_host(host) {
        router.bind("/auth.AuthService/SignIn", this, &AuthService::signIn);
        router.bind("/auth.AuthService/SignOut", this, &AuthService::signOut);
        router.bind("/auth.AuthService/RequestPasswordReset", this, &AuthService::requestPasswordReset);
        router.bind("/auth.AuthService/ResetPassword", this, &AuthService::resetPassword);
        router.bind("/auth.AuthService/ChangeForcedPassword", this, &AuthService::changeForcedPassword);
        router.bind("/user.UserService/RequestPasswordOtp", this, &AuthService::requestPasswordOtp);
        router.bind("/user.UserService/ChangePasswordWithOtp", this, &AuthService::changePasswordWithOtp);
    }

    auth::SignInResponse signIn(const CallContext&, const auth::SignInRequest& request) {
        DemoState& state = m_host.state;
        std::lock_guard lock(state.mutex);
        DemoUser* user = state.findUserByLogin(untrimmed(request.username()));
        // A deactivated account reads as wrong credentials: the answer does not tell it exists.
        if (!user || !user->active || !verifyPassword(untrimmed(request.password()), user->passwordHash)) {
            // gRPC UNAUTHENTICATED; the other codes used in this class are 3 INVALID_ARGUMENT, 5
            // NOT_FOUND, 7 PERMISSION_DENIED and 9 FAILED_PRECONDITION.
            throw CallError(16, kWrongCredentials);
        }
        // Tested after the password, so the suspension is told only to someone who gave the right
        // credentials.
        if (state.organization.suspended) throw CallError(7, QStringLiteral("La organización está suspendida."));
        // The keys come from the role at each sign-in, so a role change shows at the next one.
        const DemoRole* role = state.findRole(user->roleId);
        if (!role || !role->active) {
            throw CallError(9, QStringLiteral("Tu cuenta no tiene un rol activo. Pide a un administrador que te asigne uno."));
        }

        auth::SignInResponse reply;
        reply.set_orgid(state.organization.id.toStdString());
        reply.set_userid(user->id.toStdString());
        reply.set_name(user->name.toStdString());
        reply.set_lastname(user->lastName.toStdString());
        reply.set_email(user->email.toStdString());
        reply.set_role(role->name.toStdString());
        for (const auto& id : user->storeIds) reply.add_storeids(id.toStdString());
        for (const auto& m : role->permissions) reply.add_modules(m.toStdString());
        // The reply is filled in before the forced-change test, so a client with a temporary
        // password gets the user's details and this flag but no session token.
        reply.set_forcechangepassword(user->forceChangePassword);
        if (user->forceChangePassword) {
            // A temporary password opens no session: the user must choose a new one first.
            m_host.console(QStringLiteral("sign-in of %1: a new password is required").arg(user->username));
            return reply;
        }
        const std::string token = DemoState::newToken();
        state.sessions[token] = user->id;
        reply.set_sessiontoken(token);
        m_host.console(QStringLiteral("sign-in of %1").arg(user->username));
        return reply;
    }

    auth::SignOutResponse signOut(const CallContext& context, const auth::SignOutRequest&) {
        std::lock_guard lock(m_host.state.mutex);
        // Erasing by key does nothing for an unknown token, so a repeated sign-out also succeeds.
        m_host.state.sessions.erase(context.sessionToken);
        return {};
    }

    auth::RequestPasswordResetResponse requestPasswordReset(const CallContext&,
                                                            const auth::RequestPasswordResetRequest& request) {
        DemoState& state = m_host.state;
        std::lock_guard lock(state.mutex);
        auth::RequestPasswordResetResponse reply;
        reply.set_expiresinseconds(kResetCodeLifetimeS);
        reply.set_resendinseconds(kResetResendS);
        const QString email = untrimmed(request.email()).trimmed();
        DemoUser* user = state.findUserByEmail(email);
        if (!user) {
            // Same answer as for a known address, so the reply does not tell who has an account.
            m_host.console(QStringLiteral("password reset asked for an unknown e-mail; no code sent"));
            return reply;
        }
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (auto it = state.resetCodes.find(user->id); it != state.resetCodes.end()) {
            // Seconds left until another code may be asked for: sent at 12:00:00 and asked again
            // at 12:00:45 gives 15 and is refused; at 12:01:00 it gives 0 and passes.
            const qint64 wait = now.secsTo(it->second.sentAt.addSecs(kResetResendS));
            if (wait > 0) {
                throw CallError(3, QStringLiteral("Espera %1 segundos antes de pedir otro código.").arg(wait));
            }
        }
        ResetCode code;
        code.code = QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000000), 6, 10, QLatin1Char('0'));
        code.sentAt = now;
        code.expiresAt = now.addSecs(kResetCodeLifetimeS);
        code.attemptsLeft = kResetAttempts;
        // Overwrites an older pending code, so only the newest one works and its count of tries
        // starts again at five.
        state.resetCodes[user->id] = code;
        m_host.deliverResetCode(user->email, code.code);
        return reply;
    }

    auth::ResetPasswordResponse resetPassword(const CallContext&, const auth::ResetPasswordRequest& request) {
        DemoState& state = m_host.state;
        std::lock_guard lock(state.mutex);
        DemoUser* user = state.findUserByEmail(untrimmed(request.email()));
        // An unknown address ends up at end() just like a user without a pending code, so the one
        // test below answers both.
        auto it = user ? state.resetCodes.find(user->id) : state.resetCodes.end();
        if (it == state.resetCodes.end()) throw CallError(3, kBadCode);
        // A reference into the map, so the countdown of tries below is stored; it dangles once
        // erase(it) has run, so read nothing from it afterwards.
        ResetCode& code = it->second;
        if (QDateTime::currentDateTimeUtc() > code.expiresAt) {
            state.resetCodes.erase(it);
            throw CallError(3, kBadCode);
        }
        if (untrimmed(request.otpcode()).trimmed() != code.code) {
            // A few tries per code, so six digits cannot be guessed by trying them all.
            if (--code.attemptsLeft <= 0) state.resetCodes.erase(it);
            throw CallError(3, kBadCode);
        }
        // Runs before the erase, so a password that is too short uses up neither the code nor a
        // try, and the user can send the same code again.
        checkNewPassword(untrimmed(request.newpassword()));
        state.resetCodes.erase(it);
        setPassword(*user, untrimmed(request.newpassword()));
        m_host.console(QStringLiteral("password of %1 reset").arg(user->username));
        return {};
    }

    // Works without a session, since signIn opens none for a temporary password; the temporary
    // password itself is the proof here.
    auth::ChangeForcedPasswordResponse changeForcedPassword(const CallContext&,
                                                            const auth::ChangeForcedPasswordRequest& request) {
        DemoState& state = m_host.state;
        std::lock_guard lock(state.mutex);
        DemoUser* user = state.findUserByLogin(untrimmed(request.username()));
        if (!user || !verifyPassword(untrimmed(request.currentpassword()), user->passwordHash)) {
            throw CallError(16, kWrongCredentials);
        }
        if (!user->forceChangePassword) {
            throw CallError(3, QStringLiteral("Esta cuenta no tiene una contraseña temporal."));
        }
        const QString next = untrimmed(request.newpassword());
        checkNewPassword(next);
        if (next == untrimmed(request.currentpassword())) {
            throw CallError(3, QStringLiteral("La nueva contraseña debe ser distinta de la temporal."));
        }
        setPassword(*user, next);
        m_host.console(QStringLiteral("temporary password of %1 replaced").arg(user->username));
        return {};
    }

    user::RequestPasswordOtpResponse requestPasswordOtp(const CallContext& context,
                                                        const user::RequestPasswordOtpRequest&) {
        DemoState& state = m_host.state;
        std::lock_guard lock(state.mutex);
        DemoUser* user = state.findUser(context.userId);
        if (!user) throw CallError(5, QStringLiteral("Usuario no encontrado."));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (auto it = m_otpCodes.find(user->id); it != m_otpCodes.end()) {
            const qint64 wait = now.secsTo(it->second.sentAt.addSecs(kOtpResendS));
            if (wait > 0) {
                throw CallError(9, QStringLiteral("Espera %1 segundos antes de pedir otro código.").arg(wait));
            }
        }
        ResetCode code;
        code.code = newCode();
        code.sentAt = now;
        code.expiresAt = now.addSecs(kOtpLifetimeS);
        code.attemptsLeft = kResetAttempts;
        m_otpCodes[user->id] = code;
        m_host.deliverResetCode(user->email, code.code);
        user::RequestPasswordOtpResponse reply;
        reply.set_maskedemail(maskEmail(user->email).toStdString());
        reply.set_expiresinseconds(kOtpLifetimeS);
        reply.set_resendinseconds(kOtpResendS);
        return reply;
    }

    user::ChangePasswordWithOtpResponse changePasswordWithOtp(const CallContext& context,
                                                              const user::ChangePasswordWithOtpRequest& request) {
        DemoState& state = m_host.state;
        std::lock_guard lock(state.mutex);
        DemoUser* user = state.findUser(context.userId);
        if (!user) throw CallError(5, QStringLiteral("Usuario no encontrado."));
        auto it = m_otpCodes.find(user->id);
        if (it == m_otpCodes.end()) throw CallError(3, kBadCode);
        ResetCode& code = it->second;
        if (QDateTime::currentDateTimeUtc() > code.expiresAt) {
            m_otpCodes.erase(it);
            throw CallError(3, kBadCode);
        }
        if (untrimmed(request.otpcode()).trimmed() != code.code) {
            // Starting from five, the fifth wrong code brings the count to 0 and removes the
            // entry, so even the right code fails after that.
            if (--code.attemptsLeft <= 0) m_otpCodes.erase(it);
            throw CallError(3, kBadCode);
        }
        const QString next = untrimmed(request.newpassword());
        checkNewPassword(next);
        // Removed only once the new password has passed its check, and before the change itself,
        // so a code changes the password once.
        m_otpCodes.erase(it);
        // The session that made the change stays; the user's other sessions end.
        setPassword(*user, next, context.sessionToken);
        m_host.console(QStringLiteral("password of %1 changed").arg(user->username));
        return {};
    }

private:
    // A new password clears the forced change and ends the user's open sessions.
    void setPassword(DemoUser& user, const QString& password, const std::string& keepToken = {}) {
        // The caller must hold state.mutex: the user and the shared session map are both changed
        // here. hashPassword draws a fresh salt, so setting the same password again still gives a
        // different stored text.
        user.passwordHash = hashPassword(password);
        user.forceChangePassword = false;
        auto& sessions = m_host.state.sessions;
        for (auto it = sessions.begin(); it != sessions.end();) {
            // With an empty keepToken each session of this user ends; with "t1" kept out of "t1"
            // and "t2", only "t2" ends. Other users' sessions stay.
            const bool ends = it->second == user.id && (keepToken.empty() || it->first != keepToken);
            it = ends ? sessions.erase(it) : std::next(it);
        }
    }

    ServiceHost& m_host;
    std::map<QString, ResetCode> m_otpCodes;  // user id -> pending code of a signed-in change (under state.mutex)
};

}  // namespace

// The constructor registers the routes as a side effect, so a second call on the same router
// points those paths at the newer object.
std::unique_ptr<Service> makeAuthService(ServiceHost& host, MethodRouter& router) {
    return std::make_unique<AuthService>(host, router);
}

}  // namespace palvenor::devserver

/*
 * Gives the accounts tests a container wired to a loopback gRPC server and a temporary folder.
 * Tests script replies on the server by method path, drive the notifiers read from the container,
 * then inspect the calls the server recorded.
 */
#pragma once

#include "auth.pb.h"
#include "core/grpc/app_config.h"
#include "core/providers/container.h"
#include "core/services/preferences.h"
#include "features/auth/auth_feature.h"
#include "features/auth/data/stored_session_token_store.h"
#include "features/auth/domain/session_notifier.h"
#include "features/auth/presentation/auth_notifier.h"
#include "platform/data_protection.h"
#include "support/loopback_grpc_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace palvenor::test {

// Full gRPC method paths, the keys under which the server stores replies and recorded calls.
constexpr const char* kSignInPath = "/auth.AuthService/SignIn";
constexpr const char* kSignOutPath = "/auth.AuthService/SignOut";
constexpr const char* kForcedPath = "/auth.AuthService/ChangeForcedPassword";
constexpr const char* kRequestResetPath = "/auth.AuthService/RequestPasswordReset";
constexpr const char* kResetPath = "/auth.AuthService/ResetPassword";

// The user is the same in each reply; only organisation, token and the forced password change
// vary.
inline ::auth::SignInResponse signInReply(const std::string& orgId, const std::string& token, bool force = false) {
    ::auth::SignInResponse r;
    r.set_orgid(orgId);
    r.set_sessiontoken(token);
    r.set_userid("u-1");
    r.set_name("Ana");
    r.set_email("ana@example.cl");
    r.set_role("admin");
    r.add_storeids("st-1");
    r.add_modules("pos");
    r.set_lastname("Pérez");
    if (force) r.set_forcechangepassword(true);
    return r;
}

// A container of the program's own services aimed at a loopback server: the stored session in
// a temporary folder, the call interceptor over it, the accounts feature registered.
class AuthTest : public ::testing::Test {
protected:
    // The overrides come before the two registrations, so anything those read already sees the
    // test's key file, server address and preferences.
    AuthTest() {
        const QString keyFile = root.file(QStringLiteral("protection.key"));
        c.overrideWith(dataProtectionProvider, [keyFile](Container&) {
            return std::make_shared<DataProtection>(std::make_shared<FileProtectionKeyStore>(keyFile));
        });
        c.overrideWithValue(api::appConfigProvider, server.appConfig(root.path()));
        // Never the user's own preference file.
        c.overrideWithValue(preferencesProvider, std::make_shared<Preferences>(root.file(QStringLiteral("prefs.ini"))));
        useStoredSessionToken(c);
        registerAuthFeature(c);
        // Sign-out is answered by default; a test sets up the other replies it needs.
        server.on(kSignOutPath, Reply::message(::auth::SignOutResponse()));
    }

    AuthNotifier& auth() { return c.read(authNotifierProvider); }
    SessionNotifier& session() { return c.read(sessionProvider); }
    Preferences& prefs() { return c.read(preferencesProvider); }
    bool sessionLoaded() {
        return waitUntil([this] { return session().state().hasValue(); });
    }
    // The session tokens SignOut calls carried, in order.
    QStringList signedOutTokens() const {
        QStringList out;
        for (const auto& call : server.calls(kSignOutPath)) {
            // The placeholder keeps a call without the header distinct from one with an empty
            // token.
            out.append(QString::fromStdString(call.header("x-session-token").value_or("<none>")));
        }
        return out;
    }

    // Members are destroyed in reverse order, so the container goes before the server and folder
    // its services use.
    TempRoot root;
    LoopbackGrpcServer server;
    Container c;
};

}  // namespace palvenor::test

/*
 * Drives the sign-in notifier against a scripted test server and checks the published states, the
 * stored session, the preferences and what the server received. The tests script replies with
 * server.on, run signIn, changeForcedPassword or the remote sign-out to its end, and then read
 * auth().state(), stored() and prefs(). When a sign-in is turned down after the server has opened
 * a session, the closing call may arrive only after signIn has returned, so tests wait for it with
 * waitUntil before they compare signedOutTokens(). Tests that loop over cases call auth().reset()
 * in between, because the notifier and its state are shared by the whole test.
 */
#include "auth_fixture.h"

#include "core/async/tasks.h"
#include "core/grpc/api_key_interceptor.h"
#include "core/services/background_services.h"
#include "database/daos/local_sales_dao.h"
#include "database/database_provider.h"
#include "database/tables/all_tables.h"

#include <QElapsedTimer>
#include <QFile>

#include <functional>

namespace palvenor {
namespace auth_notifier_test {

using test::AuthTest;
using test::Reply;
using test::run;
using test::signInReply;
using test::waitUntil;

// Turns a state into text so that a test can compare kind and message in one string, such as
// "failure: Error desconocido (13)". The last line takes whatever is left for an AuthFailure:
// std::get throws for another alternative, so a new state needs its own line above it.
QString describe(const AuthState& s) {
    if (std::holds_alternative<AuthIdle>(s)) return "idle";
    if (std::holds_alternative<AuthLoading>(s)) return "loading";
    if (std::holds_alternative<AuthSuccess>(s)) return "success";
    if (std::holds_alternative<AuthPasswordChangeRequired>(s)) return "change-required";
    return "failure: " + std::get<AuthFailure>(s).message;
}

class AuthNotifierTest : public AuthTest {
protected:
    // Reads the session anew at each call, so the same expression can be checked before and after
    // a sign-in. It tests false when no session is stored, hence the assertions before it is
    // dereferenced.
    AuthSessionPtr stored() { return session().session(); }
};

TEST_F(AuthNotifierTest, SignInSendsTheCredentialsAsTypedAndPublishesTheStoredSession) {
    server.on(test::kSignInPath, Reply::message(signInReply("org-a", "tok-a")));
    ASSERT_TRUE(sessionLoaded());
    QStringList seen;
    // The lambda reads the state while the signal is being handled, so the list keeps each step in
    // order and not just the last one. Connecting after the session has loaded leaves only the
    // steps of this sign-in in it.
    QObject::connect(&auth(), &StateHolderBase::changed, [&] { seen.append(describe(auth().state())); });

    // The blanks around the password belong to it: a trim anywhere on the way to the request would
    // send "secreto" and turn away a user whose password really has them.
    run(auth().signIn("ana", "  secreto "));

    EXPECT_EQ(seen, (QStringList{"loading", "success"}));
    const auto call = server.lastCall(test::kSignInPath);
    const auto request = call.as<::auth::SignInRequest>();
    EXPECT_EQ(request.username(), "ana");
    EXPECT_EQ(request.password(), "  secreto ");
    EXPECT_EQ(call.header("x-api-key"), "test-api-key");
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->orgId(), "org-a");
    EXPECT_EQ(stored()->sessionToken(), "tok-a");
    EXPECT_EQ(stored()->userName(), "Ana");
    EXPECT_EQ(stored()->userEmail(), "ana@example.cl");
    EXPECT_EQ(stored()->userRole(), "admin");
    EXPECT_EQ(stored()->storeIds(), QStringList{"st-1"});
    EXPECT_EQ(stored()->modules(), QStringList{"pos"});
    // The organisation that the local data belongs to. A finished sign-in writes it, so other
    // tests take its absence, or its old value, as the sign that the guard did not run or refused.
    EXPECT_EQ(prefs().getString("local_data_org_id"), "org-a");
    // Later calls carry the new session.
    EXPECT_EQ(run(c.read(api::sessionTokenStoreProvider).loadToken()), std::optional<QString>("tok-a"));
}

TEST_F(AuthNotifierTest, SignInFailuresEndAsTheirMessagesWithNothingStored) {
    struct Case {
        int code;
        std::string text;
        QString expected;
    };
    // The numbers are gRPC status codes. For 16, 7 and 14 a fixed text replaces the server's
    // "bad", "suspended" and "down"; 3 passes the server's own text on; 13 comes without a text
    // and falls back to its number.
    const Case cases[] = {
        {16, "bad", "Usuario o contraseña incorrectos."},
        {7, "suspended", "La cuenta de tu organización está suspendida. Contacta a soporte para reactivarla."},
        {4, "", "La solicitud tardó demasiado. Intenta de nuevo."},
        {14, "down", "No se pudo conectar con el servidor."},
        {13, "", "Error desconocido (13)"},
        {3, "usuario bloqueado", "usuario bloqueado"},
    };
    ASSERT_TRUE(sessionLoaded());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        server.on(test::kSignInPath, Reply::status(c.code, c.text));
        run(auth().signIn("ana", "pw"));
        EXPECT_EQ(describe(auth().state()), "failure: " + c.expected);
        EXPECT_FALSE(stored());
        EXPECT_FALSE(prefs().contains("session_token"));
        auth().reset();
    }
    EXPECT_EQ(server.callCount(test::kSignOutPath), 0);  // no server session was opened
    EXPECT_FALSE(prefs().contains("local_data_org_id"));
}

// Replies the session cannot rest on: each is the unexpected-error failure, nothing is stored and
// the local data guard never runs (it would take a missing organisation for another one and wipe
// the terminal). A session the server opened with a usable token is closed again.
TEST_F(AuthNotifierTest, UnusableSignInRepliesFailAndTouchNothingLocal) {
    prefs().setString("local_data_org_id", "org-a");
    AppDatabase& db = c.read(appDatabaseProvider);
    // The row is already synced, so nothing unsent would hold the guard back from wiping it. That
    // makes the count of 1 after each case proof that the guard did not run; with an unsynced row
    // a refusal would look the same.
    run(db.insert(localSalesTable(),
                  LocalSalesCompanion{.id = "s1", .storeId = "st", .deviceId = "dev", .status = "completed",
                                      .syncStatus = "synced", .createdAt = QDateTime::currentDateTime(),
                                      .updatedAt = QDateTime::currentDateTime()}));
    ASSERT_TRUE(sessionLoaded());

    struct Case {
        const char* what;
        // Damages a good reply in place, so each case fails for the one thing it changes.
        std::function<void(::auth::SignInResponse&)> spoil;
        bool closesSession;  // the token was usable, so the server's new session is ended
    };
    // The flag follows the token: without an organisation or a user "tok-b" can still be sent, so
    // its session has to be ended, while a token that cannot ride on a call cannot end anything
    // either. The two long tokens, 9000 and 4097 characters, lie beyond the 4096 accepted at the
    // end of this test.
    const Case cases[] = {
        {"nothing at all", [](auto& r) { r = ::auth::SignInResponse(); }, false},
        {"no organisation", [](auto& r) { r.clear_orgid(); }, true},
        {"empty organisation", [](auto& r) { r.set_orgid(""); }, true},
        {"blank organisation", [](auto& r) { r.set_orgid("  "); }, true},
        {"no user", [](auto& r) { r.clear_userid(); }, true},
        {"empty token", [](auto& r) { r.set_sessiontoken(""); }, false},
        {"token with a newline", [](auto& r) { r.set_sessiontoken("tok\nx"); }, false},
        {"token with a control character", [](auto& r) { r.set_sessiontoken(std::string("tok\x01x")); }, false},
        {"token with a blank", [](auto& r) { r.set_sessiontoken("tok x"); }, false},
        {"non-ASCII token", [](auto& r) { r.set_sessiontoken("tok-\xc3\xb1"); }, false},
        {"token of 9000 characters", [](auto& r) { r.set_sessiontoken(std::string(9000, 't')); }, false},
        {"token one past 4 KiB", [](auto& r) { r.set_sessiontoken(std::string(4097, 't')); }, false},
    };
    // Collects one entry for each case that must close its session. Four cases do, so the server
    // has to see "tok-b" four times in the end.
    QStringList closed;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ::auth::SignInResponse reply = signInReply("org-b", "tok-b");
        k.spoil(reply);
        server.on(test::kSignInPath, Reply::message(reply));
        run(auth().signIn("beto", "pw"));
        EXPECT_EQ(describe(auth().state()), "failure: Error inesperado. Intenta de nuevo.");
        EXPECT_FALSE(stored());
        EXPECT_FALSE(prefs().contains("session_token"));
        EXPECT_EQ(prefs().getString("local_data_org_id"), "org-a");
        EXPECT_EQ(run(db.query("SELECT COUNT(*) AS n FROM local_sales")).first().integer(u"n"), 1);
        if (k.closesSession) closed.append("tok-b");
        // Each case expects the same text, so without the reset a case that published nothing
        // would pass on the failure left by the one before.
        auth().reset();
    }
    ASSERT_TRUE(waitUntil([&] { return server.callCount(test::kSignOutPath) == closed.size(); }));
    // The wait ends as soon as the count is right; handling the queued events gives a surplus
    // sign-out a chance to show up in the comparison that follows.
    QCoreApplication::processEvents();
    EXPECT_EQ(signedOutTokens(), closed);

    // The sign-in after a forced change is held to the same rules; the change itself went through.
    server.on(test::kForcedPath, Reply::message(::auth::ChangeForcedPasswordResponse()));
    server.on(test::kSignInPath, Reply::message(signInReply("", "tok-c")));
    EXPECT_TRUE(run(auth().changeForcedPassword("beto", "prov", "nueva-clave")));
    EXPECT_EQ(describe(auth().state()), "failure: Error inesperado. Intenta de nuevo.");
    EXPECT_FALSE(stored());
    EXPECT_EQ(prefs().getString("local_data_org_id"), "org-a");

    // The longest token that still rides on a call is a session.
    const std::string longest(4096, 't');
    // The organisation is the one already recorded, so no change of organisation comes into play
    // and only the length is tested: 4096 characters pass where 4097 failed above.
    server.on(test::kSignInPath, Reply::message(signInReply("org-a", longest)));
    run(auth().signIn("ana", "pw"));
    EXPECT_EQ(describe(auth().state()), "success");
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->sessionToken().toStdString(), longest);
}

TEST_F(AuthNotifierTest, ProvisionalPasswordAsksForANewOneWithoutSessionOrGuard) {
    // With true as the third argument the reply has a usable organisation and token but also asks
    // for a new password. The demand wins: no session is stored, although the same reply without
    // it would be a success.
    server.on(test::kSignInPath, Reply::message(signInReply("org-a", "tok-a", true)));
    ASSERT_TRUE(sessionLoaded());
    run(auth().signIn("ana", "provisoria"));
    EXPECT_EQ(describe(auth().state()), "change-required");
    EXPECT_FALSE(stored());
    // A successful sign-in writes this key, so its absence shows that the demand was handled
    // before the guard was reached.
    EXPECT_FALSE(prefs().contains("local_data_org_id"));
    // A session the server opened with the demand is closed again.
    ASSERT_TRUE(waitUntil([&] { return server.callCount(test::kSignOutPath) == 1; }));
    EXPECT_EQ(signedOutTokens(), QStringList{"tok-a"});
    server.on(test::kSignInPath, Reply::message(signInReply("org-a", "", true)));
    run(auth().signIn("ana", "provisoria"));
    EXPECT_EQ(describe(auth().state()), "change-required");
    QCoreApplication::processEvents();
    EXPECT_EQ(server.callCount(test::kSignOutPath), 1);  // no token, nothing to close
}

TEST_F(AuthNotifierTest, RefusedChangeOfOrganisationClosesTheNewServerSessionAndStoresNothing) {
    prefs().setString("local_data_org_id", "org-a");
    AppDatabase& db = c.read(appDatabaseProvider);
    // The same row as in the test of unusable replies, but with its sync failed: it exists only on
    // this terminal, so moving to org-b would lose it. It is also the 1 that the message counts.
    run(db.insert(localSalesTable(),
                  LocalSalesCompanion{.id = "s1", .storeId = "st", .deviceId = "dev", .status = "completed",
                                      .syncStatus = "failed", .createdAt = QDateTime::currentDateTime(),
                                      .updatedAt = QDateTime::currentDateTime()}));
    server.on(test::kSignInPath, Reply::message(signInReply("org-b", "tok-b")));
    ASSERT_TRUE(sessionLoaded());

    run(auth().signIn("beto", "pw"));

    EXPECT_EQ(describe(auth().state()),
              "failure: Este equipo tiene 1 registros (ventas, turnos o documentos) de otra organización sin enviar "
              "al servidor. Ingresa con la cuenta anterior y espera a que se sincronicen antes de cambiar de "
              "organización.");
    ASSERT_TRUE(waitUntil([&] { return server.callCount(test::kSignOutPath) == 1; }));
    // No session was stored, so the token to end has to come from the refused reply itself.
    EXPECT_EQ(signedOutTokens(), QStringList{"tok-b"});
    EXPECT_FALSE(stored());
    EXPECT_FALSE(prefs().contains("session_token"));
    EXPECT_EQ(prefs().getString("local_data_org_id"), "org-a");
    EXPECT_EQ(run(db.query("SELECT COUNT(*) AS n FROM local_sales")).first().integer(u"n"), 1);
}

TEST_F(AuthNotifierTest, AFailureToStoreTheSessionSignsTheNewServerSessionOut) {
    // The session store cannot make its key: a regular file stands where its folder should be.
    QFile blocker(root.file("blocker"));
    // Opening for writing is what creates the file; its content does not matter, as a path below a
    // regular file cannot be created.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString keyFile = root.file("blocker/protection.key");
    // The path is captured by value, so the factory does not depend on when the container runs it.
    c.overrideWith(dataProtectionProvider, [keyFile](Container&) {
        return std::make_shared<DataProtection>(std::make_shared<FileProtectionKeyStore>(keyFile));
    });
    server.on(test::kSignInPath, Reply::message(signInReply("org-a", "tok-a")));
    ASSERT_TRUE(sessionLoaded());

    run(auth().signIn("ana", "pw"));

    // The server said yes and only the saving failed. That counts as a failed sign-in: the session
    // is not kept in memory either, and the server's side of it is ended.
    EXPECT_EQ(describe(auth().state()), "failure: Error inesperado. Intenta de nuevo.");
    EXPECT_FALSE(stored());
    ASSERT_TRUE(waitUntil([&] { return server.callCount(test::kSignOutPath) == 1; }));
    EXPECT_EQ(signedOutTokens(), QStringList{"tok-a"});
}

TEST_F(AuthNotifierTest, ForcedChangeSendsTheProvisionalPasswordAndSignsInWithTheNewOne) {
    server.on(test::kForcedPath, Reply::message(::auth::ChangeForcedPasswordResponse()));
    server.on(test::kSignInPath, Reply::message(signInReply("org-a", "tok-a")));
    ASSERT_TRUE(sessionLoaded());
    QStringList seen;
    QObject::connect(&auth(), &StateHolderBase::changed, [&] { seen.append(describe(auth().state())); });

    EXPECT_TRUE(run(auth().changeForcedPassword("ana", "provisoria", "nueva-clave")));

    // The change publishes the first "loading", and the sign-in it runs afterwards publishes
    // "loading" and "success", as a plain signIn does. No success shows between the two steps.
    EXPECT_EQ(seen, (QStringList{"loading", "loading", "success"}));
    const auto change = server.lastCall(test::kForcedPath).as<::auth::ChangeForcedPasswordRequest>();
    EXPECT_EQ(change.username(), "ana");
    EXPECT_EQ(change.currentpassword(), "provisoria");
    EXPECT_EQ(change.newpassword(), "nueva-clave");
    EXPECT_EQ(server.lastCall(test::kSignInPath).as<::auth::SignInRequest>().password(), "nueva-clave");
    ASSERT_TRUE(stored());
}

TEST_F(AuthNotifierTest, ForcedChangeFailuresAndAFailingSignInAfterIt) {
    ASSERT_TRUE(sessionLoaded());
    // Without a text from the server the change has a fallback of its own and does not show "Error
    // desconocido (3)" as a sign-in would.
    server.on(test::kForcedPath, Reply::status(3));
    EXPECT_FALSE(run(auth().changeForcedPassword("ana", "prov", "nueva-clave")));
    EXPECT_EQ(describe(auth().state()), "failure: No se pudo cambiar la contraseña.");
    // A refused change stops there: the new password is not valid yet, so no sign-in may be tried
    // with it.
    EXPECT_EQ(server.callCount(test::kSignInPath), 0);

    server.on(test::kForcedPath, Reply::status(16, "nope"));
    EXPECT_FALSE(run(auth().changeForcedPassword("ana", "prov", "nueva-clave")));
    EXPECT_EQ(describe(auth().state()), "failure: Usuario o contraseña incorrectos.");

    // The change went through, the sign-in after it did not: true, and its failure shows.
    server.on(test::kForcedPath, Reply::message(::auth::ChangeForcedPasswordResponse()));
    server.on(test::kSignInPath, Reply::status(14));
    EXPECT_TRUE(run(auth().changeForcedPassword("ana", "prov", "nueva-clave")));
    EXPECT_EQ(describe(auth().state()), "failure: No se pudo conectar con el servidor.");
    EXPECT_FALSE(stored());
}

TEST_F(AuthNotifierTest, RemoteSignOutEndsExactlyTheTokenItIsGivenAndSwallowsServerErrors) {
    server.on(test::kSignInPath, Reply::message(signInReply("org-a", "tok-current")));
    ASSERT_TRUE(sessionLoaded());
    // A live session is stored first, so that a sign-out which used the stored token and not the
    // given one would show up as "tok-current".
    run(auth().signIn("ana", "pw"));
    ASSERT_TRUE(stored());
    int rejections = 0;
    // The signal comes from a static instance that outlives this test, and the lambda writes to a
    // local variable. The connection is therefore kept, so that it can be cut before the test
    // returns.
    auto watch = QObject::connect(api::SessionRejections::instance(), &api::SessionRejections::rejected,
                                  [&](const QString&) { ++rejections; });
    RemoteSignOut& signOut = c.read(remoteSignOutProvider);

    run(signOut("tok-old"));
    server.on(test::kSignOutPath, Reply::status(16, "session expired"));
    run(signOut("tok-older"));  // no throw
    server.shutdown();
    run(signOut("tok-oldest"));  // no server at all: no throw

    // The list holds the calls that arrived, not those that succeeded: "tok-older" is in it
    // although it was answered with an error, and "tok-oldest" is missing because the server was
    // down.
    EXPECT_EQ(signedOutTokens(), (QStringList{"tok-old", "tok-older"}));
    EXPECT_EQ(server.lastCall(test::kSignOutPath).header("x-api-key"), "test-api-key");
    QCoreApplication::processEvents();
    EXPECT_EQ(rejections, 0);  // a pinned sign-out never reports a rejection
    QObject::disconnect(watch);
}

TEST_F(AuthNotifierTest, RemoteSignOutGivesUpAfterFiveSeconds) {
    server.on(test::kSignOutPath, Reply::message(::auth::SignOutResponse()).after(std::chrono::seconds(20)));
    QElapsedTimer timer;
    timer.start();
    run(c.read(remoteSignOutProvider)("tok-a"));
    // The server answers only after 20 seconds, so a sign-out that waited for it would break the
    // upper bound. The lower bound leaves half a second of slack below the five-second limit, and
    // run() returning at all shows that the timeout is not thrown.
    EXPECT_GE(timer.elapsed(), 4500);
    EXPECT_LT(timer.elapsed(), 10000);
}

// Everything the program logs goes through Qt's message handler or the detached-failure handler.
struct LogCapture {
    // Static because qInstallMessageHandler takes a plain function pointer, which cannot carry an
    // object. All captures therefore share one list, and only one should be in use at a time.
    static QStringList& lines() {
        static QStringList l;
        return l;
    }
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message) { lines().append(message); }
    // Drops the lines of an earlier capture, then swaps both handlers and keeps the previous ones
    // for the destructor. While the capture lives, messages go into the list and are not passed
    // on.
    LogCapture() {
        lines().clear();
        previous = qInstallMessageHandler(&LogCapture::handler);
        previousDetached = setDetachedFailureHandler([](std::exception_ptr e) {
            // Takes the description and the stack text, since a secret in either of them would be
            // a leak.
            lines().append(describeException(e));
            lines().append(exceptionStack(e));
        });
    }
    ~LogCapture() {
        qInstallMessageHandler(previous);
        setDetachedFailureHandler(previousDetached);
    }
    QtMessageHandler previous;
    DetachedFailureHandler previousDetached;
};

TEST_F(AuthNotifierTest, PasswordsAndTokensNeverReachTheLog) {
    // Installed before the session loads, so that messages from loading are checked as well.
    LogCapture capture;
    ASSERT_TRUE(sessionLoaded());
    server.on(test::kSignInPath, Reply::status(16, "bad"));
    run(auth().signIn("ana", "pw-wrong-1"));
    server.on(test::kForcedPath, Reply::status(3, "weak"));
    run(auth().changeForcedPassword("ana", "pw-prov-2", "pw-new-3"));
    server.on(test::kSignInPath, Reply::message(signInReply("org-a", "tok-secret-4")));
    run(auth().signIn("ana", "pw-right-5"));
    ASSERT_TRUE(stored());
    // Prints the session on purpose, so that its debug output is among the captured lines.
    qDebug() << *stored();
    // Makes the next sign-in, as org-b, a change of organisation, and the cash movement inserted
    // below is a local record that blocks it. The refused path then has to close "tok-secret-6",
    // which brings that token through the sign-out code too.
    prefs().setString("local_data_org_id", "org-z");
    run(c.read(appDatabaseProvider).execute("INSERT INTO local_cash_movements (id, shift_local_id, kind, "
                                            "amount_cents, reason, created_at) VALUES ('m', 's', 'in', 1, 'r', 0)"));
    server.on(test::kSignInPath, Reply::message(signInReply("org-b", "tok-secret-6")));
    run(auth().signIn("beto", "pw-right-7"));
    // An error reply sends the explicit sign-out down its failure path, whose messages must not
    // name the token.
    server.on(test::kSignOutPath, Reply::status(13, "internal"));
    run(c.read(remoteSignOutProvider)("tok-secret-8"));
    // Two calls are due: one for "tok-secret-6" of the refused sign-in and one for "tok-secret-8"
    // given directly.
    ASSERT_TRUE(waitUntil([&] { return server.callCount(test::kSignOutPath) == 2; }));
    QCoreApplication::processEvents();

    const QString all = LogCapture::lines().join('\n');
    // The secrets are numbered in the order of their use, so a failing line names the step that
    // leaked.
    for (const char* secret : {"pw-wrong-1", "pw-prov-2", "pw-new-3", "tok-secret-4", "pw-right-5", "tok-secret-6",
                               "pw-right-7", "tok-secret-8"}) {
        EXPECT_FALSE(all.contains(secret)) << secret;
    }
    // An empty capture would pass each check above; this one needs a line that was really
    // recorded.
    EXPECT_TRUE(all.contains("org-a"));  // the session did print, without its token
}

}  // namespace
}  // namespace palvenor

/*
 * Follows a session through the whole app, from the login page to the sign-out call on the server.
 * The fixture points the app's own service wiring at a loopback server, then builds the root and
 * its frame, and the tests act through page widgets or the session object. They watch the router's
 * location, the stored session and the tokens received with SignOut. Navigation and server calls
 * complete asynchronously, so most steps are followed by a waitUntil before the next check.
 */
#include "app/app_frame.h"
#include "app/morvane_app.h"
#include "app/service_wiring.h"
#include "app_fixture.h"
#include "auth.pb.h"
#include "core/grpc/api_key_interceptor.h"
#include "core/grpc/app_config.h"
#include "core/grpc/clients/user_client.h"
#include "core/grpc/grpc_providers.h"
#include "core/router/app_router.h"
#include "core/services/preferences.h"
#include "features/auth/presentation/auth_form_widgets.h"
#include "features/auth/presentation/login_page.h"
#include "support/loopback_grpc_server.h"

#include <QLineEdit>
#include <QPointer>

#include <gtest/gtest.h>

namespace palvenor {
namespace accounts_flow_test {

using test::Reply;
using test::run;
using test::waitUntil;

// The tests want the rejection's effect on the session, not its result. Only GrpcError is
// swallowed; any other exception still reaches the caller.
QCoro::Task<void> listUsersIgnoringFailure(Container* c) {
    try {
        api::UserServiceClient client(c->read(api::grpcChannelProvider), api::ApiKeyInterceptor::create(*c));
        auto task = client.listUsers(::user::ListUsersRequest());
        co_await task;
    } catch (const api::GrpcError&) {
    }
}

// The program's own wiring (accounts included) over the root view's fakes, aimed at a loopback
// server.
class AccountsFlowTest : public ::testing::Test {
protected:
    AccountsFlowTest() {
        // The overrides come before the wiring and the root, so that what is built from the
        // container finds the loopback address and the temporary preferences file.
        app.c.overrideWithValue(api::appConfigProvider, server.appConfig(app.root.path()));
        app.c.overrideWithValue(preferencesProvider,
                                std::make_shared<Preferences>(app.root.file(QStringLiteral("prefs.ini"))));
        wireFeatureServices(app.c);
        // Both tests end a session, which calls SignOut, so the answer is set up here.
        server.on("/auth.AuthService/SignOut", Reply::message(::auth::SignOutResponse()));
        root = std::make_unique<MorvaneApp>(app.c);
        frame.reset(root->buildFrame(nullptr));
        frame->resize(1200, 800);
        frame->show();
    }
    ~AccountsFlowTest() override {
        // The frame goes before the root that built it, and both go before the server and the
        // container they work with.
        frame.reset();
        root.reset();
    }
    AppRouter& router() { return root->router(); }
    // Null while the frame holds no login page, so the tests wait for the page as well as for the
    // location.
    LoginPage* loginPage() { return frame->findChild<LoginPage*>(); }
    QStringList signedOutTokens() const {
        QStringList out;
        for (const auto& call : server.calls("/auth.AuthService/SignOut")) {
            out.append(QString::fromStdString(call.header("x-session-token").value_or("<none>")));
        }
        return out;
    }

    test::AppFixture app;
    test::LoopbackGrpcServer server;
    std::unique_ptr<MorvaneApp> root;
    std::unique_ptr<AppFrame> frame;
};

TEST_F(AccountsFlowTest, SigningInOnTheLoginPageLeavesItAndSigningOutEndsTheServerSession) {
    ::auth::SignInResponse reply;
    reply.set_orgid("org-a");
    reply.set_sessiontoken("tok-a");
    reply.set_userid("u-1");
    server.on("/auth.AuthService/SignIn", Reply::message(reply));
    ASSERT_TRUE(app.loaded());
    app.update->setState(StartupUpdatePassthrough{});
    ASSERT_TRUE(waitUntil([&] { return router().currentLocation() == "/login" && loginPage(); }));

    // Leaving the page may delete it. QPointer then turns null, so the comparison with the current
    // page below never uses a dangling pointer.
    QPointer<LoginPage> page = loginPage();
    page->usernameField()->edit()->setText("ana");
    page->passwordField()->edit()->setText("clave");
    page->signInButton()->click();

    // An unregistered terminal goes on to its setup.
    ASSERT_TRUE(waitUntil([&] { return router().currentLocation() == "/device-setup"; }));
    ASSERT_TRUE(waitUntil([&] { return frame->pageArea()->currentPage() != page.data(); }));
    ASSERT_TRUE(app.session().session());
    EXPECT_EQ(app.session().session()->sessionToken(), "tok-a");

    run(app.session().clear());
    // The call may arrive after clear() has returned, hence the wait. It must still carry tok-a,
    // although the local session is already gone.
    ASSERT_TRUE(waitUntil([&] { return server.callCount("/auth.AuthService/SignOut") == 1; }));
    EXPECT_EQ(signedOutTokens(), QStringList{"tok-a"});
    EXPECT_EQ(router().currentLocation(), "/login");
}

TEST_F(AccountsFlowTest, ARejectedSessionIsClearedAndTheLoginPageShows) {
    // Saved before startup finishes, so the app begins with a session and moves past the login
    // page.
    run(app.session().save(test::AppFixture::makeSession("org-a", "tok-a")));
    ASSERT_TRUE(app.loaded());
    app.update->setState(StartupUpdatePassthrough{});
    // Being away from /login first is what proves that the later return there comes from the
    // rejection.
    ASSERT_TRUE(waitUntil([&] { return router().currentLocation() != "/login"; }));

    // Status 16 is UNAUTHENTICATED. Any call answered with it would serve here; ListUsers is just
    // the one the helper makes.
    server.on("/user.UserService/ListUsers", Reply::status(16, "invalid session"));
    test::run(listUsersIgnoringFailure(&app.c));

    ASSERT_TRUE(waitUntil([&] { return router().currentLocation() == "/login" && loginPage(); }));
    EXPECT_FALSE(app.session().session());
    // The rejected token is ended on the server too; the call pins it.
    ASSERT_TRUE(waitUntil([&] { return server.callCount("/auth.AuthService/SignOut") == 1; }));
    EXPECT_EQ(signedOutTokens(), QStringList{"tok-a"});
}

}  // namespace
}  // namespace palvenor

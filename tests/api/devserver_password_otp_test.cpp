// The development server's password change for a signed-in user: a code printed instead of
// e-mailed, the resend wait, wrong codes refused in Spanish, the change keeping this session.

#include "devserver_fixture.h"

#include "core/grpc/clients/all_clients.h"
#include "dev_server.h"

#include <QFile>

#include <map>
#include <mutex>

namespace palvenor::test {
namespace {

using devserver::DevServer;
using devserver::DevServerOptions;

// Takes the demo cashier through a password change: ask for a code, pick it up from the fixture,
// which keeps it in place of an e-mail, and send it with the new password. The fixture starts
// without a session because sessions are part of what is tested; each token store holds one, so
// two stores act as two sign-ins of the same user. A code has to be requested before code() has
// anything to return.
constexpr const char* kOtpTestKey = "devserver-otp-test-key";

class DevServerOtpTest : public DevServerFixture {
protected:
    DevServerOtpTest() : DevServerFixture(kOtpTestKey, Session::None) {}

    // Hides the fixture's interceptor() without arguments, so each client here has to say whose
    // session it uses.
    std::shared_ptr<api::ApiKeyInterceptor> interceptor(std::shared_ptr<FakeTokenStore> s) {
        return std::make_shared<api::ApiKeyInterceptor>(std::move(s), QString::fromLatin1(kOtpTestKey));
    }
    api::UserServiceClient users(std::shared_ptr<FakeTokenStore> s) { return api::UserServiceClient(*channel, interceptor(s)); }
    api::AuthServiceClient auth(std::shared_ptr<FakeTokenStore> s) { return api::AuthServiceClient(*channel, interceptor(s)); }

    // A stored session of the demo cashier.
    std::shared_ptr<FakeTokenStore> session(const std::string& password = "aromos-caja-2026") {
        // A new sign-in with its own store on each call, so two calls give two independent
        // sessions.
        auto s = std::make_shared<FakeTokenStore>();
        auth::SignInRequest request;
        request.set_username("cajero");
        request.set_password(password);
        s->token = QString::fromStdString(run(auth(s).signIn(request)).sessiontoken());
        return s;
    }
    // Returns the status and the message instead of throwing, so refusals and successes are
    // checked alike.
    std::pair<int, QString> change(std::shared_ptr<FakeTokenStore> s, const QString& code, const std::string& password) {
        user::ChangePasswordWithOtpRequest request;
        request.set_otpcode(code.toStdString());
        request.set_newpassword(password);
        return devServerFailureOf(users(s).changePasswordWithOtp(request));
    }
    QString code() const { return resetCodeFor(QStringLiteral("cajero@losaromos.cl")); }
};

TEST_F(DevServerOtpTest, CodeChangesThePasswordAndKeepsThisSession) {
    auto mine = session();
    auto other = session();
    const auto asked = run(users(mine).requestPasswordOtp({}));
    EXPECT_EQ(asked.maskedemail(), "c*****@losaromos.cl");
    EXPECT_EQ(asked.expiresinseconds(), 600);
    EXPECT_EQ(asked.resendinseconds(), 30);
    const QString sent = code();
    ASSERT_EQ(sent.size(), 6);
    // Again before the wait is over.
    const auto early = devServerFailureOf(users(mine).requestPasswordOtp({}));
    EXPECT_EQ(early.first, 9);
    // The start of the message is enough here; the rest is shown when the check fails.
    EXPECT_TRUE(early.second.startsWith(QStringLiteral("Espera "))) << early.second.toStdString();

    // Certain to differ from the code sent, even if that one happens to be 000000.
    const QString wrong = sent == QStringLiteral("000000") ? QStringLiteral("000001") : QStringLiteral("000000");
    const auto refused = change(mine, wrong, "clave-de-caja-nueva");
    EXPECT_EQ(refused.first, 3);
    EXPECT_EQ(refused.second, "El código no es válido o ya venció.");
    // Refused for the short password, and the code is not used up: the next line succeeds with it.
    EXPECT_EQ(change(mine, sent, "corta").first, 3);
    // The spaces are part of the password; the sign-in at the end needs them.
    EXPECT_EQ(change(mine, sent, " clave de caja ").first, 0);
    EXPECT_EQ(change(mine, sent, "otra-clave-mas").first, 3);  // a code works once

    // This session goes on; the user's other session ended; the new password signs in as typed.
    EXPECT_EQ(devServerFailureOf(users(mine).requestPasswordOtp({})).first, 0);
    // 16 is UNAUTHENTICATED: the token of the other sign-in no longer counts.
    EXPECT_EQ(devServerFailureOf(users(other).requestPasswordOtp({})).first, 16);
    EXPECT_FALSE(session(" clave de caja ")->token->isEmpty());
}

TEST_F(DevServerOtpTest, WithoutASessionNothingIsSent) {
    auto none = std::make_shared<FakeTokenStore>();
    EXPECT_EQ(devServerFailureOf(users(none).requestPasswordOtp({})).first, 16);
    EXPECT_TRUE(code().isEmpty());
}

TEST_F(DevServerOtpTest, RepeatedWrongCodesVoidTheCode) {
    auto mine = session();
    run(users(mine).requestPasswordOtp({}));
    const QString sent = code();
    const QString wrong = sent == QStringLiteral("000000") ? QStringLiteral("000001") : QStringLiteral("000000");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(change(mine, wrong, "clave-de-caja-nueva").first, 3);
    // After five wrong attempts even the right code is refused, with the same status as a wrong
    // one.
    EXPECT_EQ(change(mine, sent, "clave-de-caja-nueva").first, 3);
}

}  // namespace
}  // namespace palvenor::test

// The development server's user service: who may call it, what it refuses, and how users and
// roles reach sign-in.

#include "devserver_fixture.h"

#include <gtest/gtest.h>

namespace palvenor::test {
namespace {

constexpr const char* kUsersTestKey = "devserver-users-test-key";

class DevServerUsersTest : public DevServerFixture {
protected:
    DevServerUsersTest() : DevServerFixture(kUsersTestKey) {}

    // Signs in with a real call and keeps the session token from the reply. The store is given to
    // the interceptor before it is filled, so the sign-in itself goes out ahead of the token, and
    // a client built later on the same store by usersAs has it.
    std::shared_ptr<FakeTokenStore> sessionOf(const std::string& user, const std::string& password) {
        auto s = std::make_shared<FakeTokenStore>();
        auth::SignInRequest request;
        request.set_username(user);
        request.set_password(password);
        s->token = QString::fromStdString(
            run(api::AuthServiceClient(*channel, std::make_shared<api::ApiKeyInterceptor>(s, QString::fromLatin1(kUsersTestKey)))
                    .signIn(request))
                .sessiontoken());
        return s;
    }
    // Lets a test call the service as whichever user the store was signed in for, while users()
    // goes through the fixture's own interceptor, which these tests rely on being the
    // administrator's.
    api::UserServiceClient usersAs(std::shared_ptr<FakeTokenStore> s) {
        return api::UserServiceClient(*channel, std::make_shared<api::ApiKeyInterceptor>(std::move(s),
                                                                                         QString::fromLatin1(kUsersTestKey)));
    }
    api::UserServiceClient users() { return api::UserServiceClient(*channel, interceptor()); }
};

TEST_F(DevServerUsersTest, OnlyRolesThatOpenTheUsersModuleMayCallIt) {
    // The cashier's role opens the till only.
    auto cashier = sessionOf("cajero", "aromos-caja-2026");
    // 7 is gRPC's PERMISSION_DENIED: the caller is known but the role does not reach this service.
    // Reads are refused as well as the write below.
    EXPECT_EQ(devServerStatusOf(usersAs(cashier).listUsers({})), 7);
    EXPECT_EQ(devServerStatusOf(usersAs(cashier).listRoles({})), 7);
    user::CreateRoleRequest role;
    role.set_name("Todo");
    EXPECT_EQ(devServerStatusOf(usersAs(cashier).createRole(role)), 7);
    // The administrator's role has no keys: everything.
    const auto listed = run(users().listUsers({}));
    // These totals mirror the server's starting data, so adding, removing or deactivating a user
    // there means changing them here.
    EXPECT_EQ(listed.users_size(), 10);
    int inactive = 0, withoutRole = 0;
    for (const auto& u : listed.users()) {
        inactive += u.active() ? 0 : 1;
        withoutRole += u.roleid().empty() ? 1 : 0;
        // The id and the name of a role come together: both empty for the user without a role,
        // both filled for the others.
        EXPECT_EQ(u.roleid().empty(), u.rolename().empty());
    }
    EXPECT_EQ(inactive, 1);
    EXPECT_EQ(withoutRole, 1);
}

TEST_F(DevServerUsersTest, RefusesWhatWouldBreakTheOrganisation) {
    const auto roles = run(users().listRoles({}));
    // Must be an ASSERT, because roles(0) and roles(1) are read below and an index past the end of
    // a protobuf list is not valid.
    ASSERT_GE(roles.roles_size(), 2);
    user::CreateUserRequest create;
    create.set_name("Ana");
    create.set_email("CAJERO@losaromos.cl");  // taken, whatever the case
    create.set_password("una-clave-larga");
    create.set_roleid(roles.roles(1).id());
    // 6 is ALREADY_EXISTS. The next two requests reuse this message and put right the field just
    // refused before spoiling another, so each answer has a single cause.
    EXPECT_EQ(devServerStatusOf(users().createUser(create)), 6);
    create.set_email("ana@losaromos.cl");
    create.set_password("corta");
    // 3 is INVALID_ARGUMENT, here for a five-letter password on an address that is free.
    EXPECT_EQ(devServerStatusOf(users().createUser(create)), 3);
    create.set_password("una-clave-larga");
    create.set_roleid("no-such-role");
    EXPECT_EQ(devServerStatusOf(users().createUser(create)), 3);
    user::CreateRoleRequest role;
    // The spaces around the name must not make it count as a new role.
    role.set_name(" cajero ");
    EXPECT_EQ(devServerStatusOf(users().createRole(role)), 6);
    user::UpdateUserRequest update;
    update.set_id("nobody");
    update.set_name("x");
    update.set_email("x@y.cl");
    // 5 is NOT_FOUND, for an id that no user has.
    EXPECT_EQ(devServerStatusOf(users().updateUser(update)), 5);
    user::ResetUserPasswordRequest reset;
    reset.set_userid("nobody");
    EXPECT_EQ(devServerStatusOf(users().resetUserPassword(reset)), 5);

    // The administrator cannot lock herself out.
    std::string adminId;
    const auto everyone = run(users().listUsers({}));
    for (const auto& u : everyone.users()) {
        if (u.email() == "admin@losaromos.cl") adminId = u.id();
    }
    // The message from the unknown-user case is reused, so the id, name and email are all
    // overwritten first; 9 is FAILED_PRECONDITION.
    update.set_id(adminId);
    update.set_name("Carolina");
    update.set_email("admin@losaromos.cl");
    update.set_roleid(roles.roles(0).id());
    update.set_active(false);
    EXPECT_EQ(devServerStatusOf(users().updateUser(update)), 9);
}

TEST_F(DevServerUsersTest, AResetPasswordMustBeReplacedAtSignIn) {
    std::string cashierId;
    const auto everyone = run(users().listUsers({}));
    for (const auto& u : everyone.users()) {
        if (u.email() == "cajero@losaromos.cl") cashierId = u.id();
    }
    // Opened before the reset on purpose: a session that starts afterwards could not show that the
    // reset ends existing ones.
    auto before = sessionOf("cajero", "aromos-caja-2026");
    user::ResetUserPasswordRequest reset;
    reset.set_userid(cashierId);
    // The mask keeps the first letter and the domain: "cajero" has six letters, so "c" is followed
    // by five stars.
    EXPECT_EQ(run(users().resetUserPassword(reset)).maskedemail(), "c*****@losaromos.cl");
    // The old password and the sessions it opened are gone.
    EXPECT_EQ(devServerStatusOf(usersAs(before).requestPasswordOtp({})), 16);
    auth::SignInRequest request;
    request.set_username("cajero");
    request.set_password("aromos-caja-2026");
    EXPECT_EQ(devServerStatusOf(api::AuthServiceClient(*channel, interceptor()).signIn(request)), 16);
}

}  // namespace
}  // namespace palvenor::test

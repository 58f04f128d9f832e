// The users and roles data against a loopback server: what goes on the wire, what comes back,
// the failure map, and the session-bound lists.

#include "../device_test_fixture.h"

#include "features/user_preferences/data/user_grpc_datasource.h"
#include "features/user_preferences/domain/user_exceptions.h"
#include "features/user_preferences/presentation/user_crud_notifier.h"
#include "features/users/data/user_repository_impl.h"
#include "features/users/presentation/users_providers.h"
#include "store.pb.h"
#include "user.pb.h"

#include <functional>
#include <typeinfo>

#include <gtest/gtest.h>

namespace users_data_test {

using namespace palvenor;
using namespace palvenor::test;

// Scripts a reply or a status for a gRPC method path on the fixture's server, runs a coroutine to
// its end, then checks the value, the exception or the request the server recorded. The path
// constants serve both as the key a reply is scripted under and as the key for reading requests
// and call counts, so a reply has to be scripted before the call that needs it. The lower tests go
// up a layer, from the datasource to the list providers and the crud notifiers, and count calls to
// tell a reload from none. The last one swaps the repositories for in-memory recorders and expects
// the server to stay idle.
const std::string kListUsers = "/user.UserService/ListUsers";
const std::string kCreateUser = "/user.UserService/CreateUser";
const std::string kUpdateUser = "/user.UserService/UpdateUser";
const std::string kResetUser = "/user.UserService/ResetUserPassword";
const std::string kListRoles = "/user.UserService/ListRoles";
const std::string kCreateRole = "/user.UserService/CreateRole";
const std::string kUpdateRole = "/user.UserService/UpdateRole";
const std::string kStores = "/store.StoreService/GetStoresByOrg";

// Sets id, name and active alone; e-mail, role and shops stay at their protobuf defaults. That is
// enough for the list tests, which look at how many users arrive and not at their details.
Reply usersReply(std::initializer_list<std::pair<const char*, const char*>> users) {
    ::user::ListUsersResponse r;
    for (const auto& [id, name] : users) {
        auto* u = r.add_users();
        u->set_id(id);
        u->set_name(name);
        u->set_active(true);
    }
    return Reply::message(r);
}

class UsersDataTest : public ::testing::Test {
protected:
    // Done in the constructor, so it is in place before a test body reads its first provider from
    // the container.
    UsersDataTest() { useStoredSessionToken(fx.c); }
    // Resolves the datasource from the container at each call instead of caching it. The reference
    // belongs to the fixture's container, so it must not outlive the test.
    UserGrpcDatasource& source() { return fx.c.read(userGrpcDatasourceProvider); }

    // Locals of a test body are destroyed before this member, so connections and references made
    // in a test end while the container and server still exist.
    DeviceFixture fx;
};

// ---- failures ----------------------------------------------------------------------------------

struct FailureCase {
    // Becomes the last part of the generated test name, so it must be unique in the table and hold
    // just letters, digits and underscores.
    const char* name;
    // Scripts the failing reply and also picks which datasource method is called. A path the test
    // body has no branch for stops at its first assertion.
    std::string path;
    // A gRPC status number, such as 5 for NOT_FOUND, 6 for ALREADY_EXISTS or 14 for UNAVAILABLE.
    int code;
    // The status message sent by the server. Empty stands for a server that explains nothing,
    // which brings out the fallback wording.
    std::string text;
    const char* type;  // the exception's class name, as the family names it
    QString message;
};

// Tries the concrete types in turn and the first match wins, so if one of them ever derives from
// another, the derived one has to be tested first. "base" means a UserException of none of these
// types. The results are string literals and stay valid after the exception is gone.
const char* userExceptionName(const UserException& e) {
    if (dynamic_cast<const UserNotFoundException*>(&e)) return "NotFound";
    if (dynamic_cast<const UserConflictException*>(&e)) return "Conflict";
    if (dynamic_cast<const UserUnavailableException*>(&e)) return "Unavailable";
    if (dynamic_cast<const UserOtpException*>(&e)) return "Otp";
    if (dynamic_cast<const UnknownUserException*>(&e)) return "Unknown";
    return "base";
}

// Joins the fixture with the parameter interface, so each row of the table runs with its own
// server and container and a scripted failure cannot reach the next row.
class UsersFailureTest : public UsersDataTest, public ::testing::WithParamInterface<FailureCase> {};

// For example, the row with kCreateUser, 6 and no text scripts that status, calls createUser, and
// expects a UserConflictException saying "Conflicto al guardar.".
TEST_P(UsersFailureTest, StatusSelectsTheExceptionAndItsMessage) {
    const FailureCase& c = GetParam();
    fx.server.on(c.path, Reply::status(c.code, c.text));
    UserGrpcDatasource& ds = source();
    // The four paths differ, so at most one branch below fills this in. The lambdas hold ds by
    // reference and run while it is still in scope.
    std::function<void()> call;
    if (c.path == kListUsers) call = [&] { run(ds.listUsers()); };
    if (c.path == kCreateUser) call = [&] { run(ds.createUser("Ana", "ana@x.cl", "12345678", "r1", {})); };
    if (c.path == kUpdateRole) call = [&] { run(ds.updateRole("r1", "Caja", "", {})); };
    if (c.path == kResetUser) call = [&] { run(ds.resetUserPassword("u9")); };
    // An empty std::function would throw bad_function_call when called; this stops earlier and
    // prints the path that has no branch.
    ASSERT_TRUE(call) << c.path;
    try {
        call();
        // Reached when the call returns normally. It records a fatal failure and leaves the test,
        // so a swallowed error status cannot pass.
        FAIL() << "no failure";
    } catch (const UserException& e) {
        // The catch takes a const reference, which keeps the dynamic type the casts need. An
        // exception outside the UserException family is not caught here and fails the test by
        // itself.
        EXPECT_STREQ(userExceptionName(e), c.type);
        EXPECT_EQ(e.message(), c.message);
    }
}

// The rows pin two kinds of message. NotFound and Unavailable ignore the server's text, while the
// others show it when present and otherwise a fallback, which for Unknown carries the code, as in
// "Error desconocido (4)". ResetUserPassword has one exception of its own: the two rows with code
// 14 differ in text alone, and "No se pudo enviar el correo" gives Otp with that text, while
// "Correo caído" stays Unavailable.
const FailureCase kFailureCases[] = {
    {"NotFoundIgnoresTheServerText", kUpdateRole, 5, "no existe", "NotFound", QStringLiteral("Usuario no encontrado.")},
    {"ConflictWithText", kCreateUser, 6, "Ya existe", "Conflict", QStringLiteral("Ya existe")},
    {"ConflictWithoutText", kCreateUser, 6, "", "Conflict", QStringLiteral("Conflicto al guardar.")},
    {"UnavailableIgnoresTheServerText", kListUsers, 14, "down", "Unavailable",
     QStringLiteral("No se pudo conectar con el servidor.")},
    {"InvalidWithText", kCreateUser, 3, "Contraseña corta", "Otp", QStringLiteral("Contraseña corta")},
    {"PermissionWithoutText", kListUsers, 7, "", "Otp", QStringLiteral("No se pudo completar la operación.")},
    {"ExhaustedWithoutText", kUpdateRole, 8, "", "Otp", QStringLiteral("No se pudo completar la operación.")},
    {"PreconditionWithText", kUpdateRole, 9, "Rol en uso", "Otp", QStringLiteral("Rol en uso")},
    {"DeadlineWithText", kListUsers, 4, "tarde", "Unknown", QStringLiteral("tarde")},
    {"DeadlineWithoutText", kListUsers, 4, "", "Unknown", QStringLiteral("Error desconocido (4)")},
    {"InternalWithoutText", kCreateUser, 13, "", "Unknown", QStringLiteral("Error desconocido (13)")},
    {"ResetMailFailureKeepsTheServerText", kResetUser, 14, "No se pudo enviar el correo", "Otp",
     QStringLiteral("No se pudo enviar el correo")},
    {"ResetOtherUnavailableIsNoConnection", kResetUser, 14, "Correo caído", "Unavailable",
     QStringLiteral("No se pudo conectar con el servidor.")},
    {"ResetOtherStatusFollowsTheMap", kResetUser, 5, "correo", "NotFound", QStringLiteral("Usuario no encontrado.")},
};

// Without the name generator the cases would be numbered; with it a failure reads as, say,
// Cases/UsersFailureTest.StatusSelectsTheExceptionAndItsMessage/ConflictWithText.
INSTANTIATE_TEST_SUITE_P(Cases, UsersFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// ---- wire --------------------------------------------------------------------------------------

TEST_F(UsersDataTest, ListsReadEveryFieldAndMissingOnesAreEmpty) {
    fx.signIn(QStringLiteral("org-1"));
    ::user::ListUsersResponse users;
    // The text fields all hold different values, so a mapping that swaps two of them, such as the
    // role's id and name, fails the whole-entity comparison below.
    auto* full = users.add_users();
    full->set_id("u1");
    full->set_name("Ana");
    full->set_email("ana@x.cl");
    full->set_roleid("r1");
    full->set_rolename("Cajero");
    full->set_active(false);
    full->add_storeids("s1");
    full->add_storeids("s2");
    users.add_users()->set_id("u2");  // no role, no shops
    fx.server.on(kListUsers, Reply::message(users));
    ::user::ListRolesResponse roles;
    auto* r = roles.add_roles();
    r->set_id("r1");
    r->set_name("Caja");
    r->set_description("Vende");
    r->set_active(true);
    auto* p = r->add_permissions();
    p->set_module("catalog.products");
    p->set_operation("view");
    roles.add_roles()->set_id("r2");  // no keys
    fx.server.on(kListRoles, Reply::message(roles));

    const QList<UserEntity> listed = run(source().listUsers());
    // Fatal on purpose: the lines below index into the list and must not run on a shorter one.
    ASSERT_EQ(listed.size(), 2);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments. Comparing whole entities also covers the order of the two shop ids.
    EXPECT_EQ(listed[0], (UserEntity{"u1", "Ana", "ana@x.cl", "r1", "Cajero", false, {"s1", "s2"}}));
    // An unset protobuf string reads as "" and an unset repeated field as no elements, so the
    // entity carries empty values and needs no separate marker for a missing role.
    EXPECT_TRUE(listed[1].roleId.isEmpty());
    EXPECT_TRUE(listed[1].roleName.isEmpty());
    EXPECT_TRUE(listed[1].storeIds.isEmpty());
    const QList<RoleEntity> listedRoles = run(source().listRoles());
    ASSERT_EQ(listedRoles.size(), 2);
    EXPECT_EQ(listedRoles[0].permissions, (QList<PermissionEntity>{{"catalog.products", "view"}}));
    EXPECT_EQ(listedRoles[0].description, QStringLiteral("Vende"));
    EXPECT_TRUE(listedRoles[1].permissions.isEmpty());
    // The server takes the organisation from the session token.
    EXPECT_EQ(fx.server.lastCall(kListUsers).header("x-session-token"), std::optional<std::string>("tok-1"));
}

// The replies are scripted up front. Then each write is run and the last request recorded on its
// path is decoded, so both directions are checked: the arguments in the request, and the id or
// masked address in the return value.
TEST_F(UsersDataTest, WritesSendEveryValueAsGiven) {
    ::user::CreateUserResponse created;
    created.set_id("new-user");
    fx.server.on(kCreateUser, Reply::message(created));
    fx.server.on(kUpdateUser, Reply::message(::user::UpdateUserResponse()));
    ::user::CreateRoleResponse role;
    role.set_id("new-role");
    fx.server.on(kCreateRole, Reply::message(role));
    ::user::ResetUserPasswordResponse reset;
    reset.set_maskedemail("a**@x.cl");
    fx.server.on(kResetUser, Reply::message(reset));

    // The password has spaces at both ends and in the middle, so any trimming on the way shows up
    // in the request. The role is empty and there is one shop.
    EXPECT_EQ(run(source().createUser("Ana", "ana@x.cl", " pass word ", "", {"s1"})), QStringLiteral("new-user"));
    const auto c = fx.server.lastCall(kCreateUser).as<::user::CreateUserRequest>();
    EXPECT_EQ(c.password(), " pass word ");
    // Checks presence as well as value: an empty role travels as a field that is set to "", which
    // a receiver can tell apart from a field left out.
    EXPECT_TRUE(c.has_roleid());
    EXPECT_EQ(c.roleid(), "");
    ASSERT_EQ(c.storeids_size(), 1);

    run(source().updateUser("u1", "Ana", "ana@x.cl", "r2", false, {}));
    const auto u = fx.server.lastCall(kUpdateUser).as<::user::UpdateUserRequest>();
    EXPECT_EQ(u.id(), "u1");
    EXPECT_TRUE(u.has_active());  // false is sent, not left out
    EXPECT_FALSE(u.active());
    // A repeated field has no presence in protobuf: an empty list and an omitted one are the same
    // on the wire, so the size is what can be checked.
    EXPECT_EQ(u.storeids_size(), 0);

    EXPECT_EQ(run(source().createRole("Caja", "", {{"pos", "view"}, {"accounting.ledger", "view"}})),
              QStringLiteral("new-role"));
    const auto r = fx.server.lastCall(kCreateRole).as<::user::CreateRoleRequest>();
    ASSERT_EQ(r.permissions_size(), 2);
    // Index 1 is the second permission passed in, so this also pins that their order is kept.
    EXPECT_EQ(r.permissions(1).module(), "accounting.ledger");
    EXPECT_EQ(r.permissions(1).operation(), "view");

    EXPECT_EQ(run(source().resetUserPassword("u1")), QStringLiteral("a**@x.cl"));
    EXPECT_EQ(fx.server.lastCall(kResetUser).as<::user::ResetUserPasswordRequest>().userid(), "u1");
}

// ---- lists -------------------------------------------------------------------------------------

TEST_F(UsersDataTest, ListsAreEmptyWithoutASessionAndAskNothing) {
    // Scripted with one user although no call is wanted: a stray read would then show twice, as a
    // non-empty list and as a counted call.
    fx.server.on(kListUsers, usersReply({{"u1", "Ana"}}));
    fx.server.on(kStores, Reply::message(::store::GetStoresByOrgResponse()));
    // Comes before the two list providers are first read, so their first build already finds no
    // session.
    run(fx.c.read(sessionProvider).clear());
    UserListNotifier& users = fx.c.read(userListProvider);
    OrgStoresNotifier& stores = fx.c.read(orgStoresProvider);
    // Having no session counts as a loaded, empty list; a provider stuck in loading or error would
    // time out here.
    ASSERT_TRUE(waitUntil([&] { return users.state().hasValue() && stores.state().hasValue(); }));
    EXPECT_TRUE(users.state().value().isEmpty());
    EXPECT_TRUE(stores.state().value().isEmpty());
    fx.signIn(QString());  // a session without organisation
    // The condition is never true, so this is a fixed 50 ms pause. That nothing was asked can be
    // judged only after a request has had time to go out.
    waitUntil([] { return false; }, 50);
    EXPECT_TRUE(users.state().hasValue());
    EXPECT_EQ(fx.server.callCount(kListUsers), 0);
    EXPECT_EQ(fx.server.callCount(kStores), 0);

    // A real session reads the list.
    fx.signIn(QStringLiteral("org-1"));
    // The empty list from before already satisfies hasValue(), so the wait must also ask for a
    // non-empty one or it would end at once.
    ASSERT_TRUE(waitUntil([&] { return users.state().hasValue() && !users.state().value().isEmpty(); }));
    // Exactly one: the cleared session and the one without organisation have left no delayed read
    // behind.
    EXPECT_EQ(fx.server.callCount(kListUsers), 1);
}

// A reload passes straight from the old list to the new one, with no loading state published in
// between; a failed reload, in contrast, takes the state to error.
TEST_F(UsersDataTest, InvalidateKeepsTheListShownAndAFailureBecomesTheErrorState) {
    fx.signIn(QStringLiteral("org-1"));
    fx.server.on(kListUsers, usersReply({{"u1", "Ana"}}));
    UserListNotifier& users = fx.c.read(userListProvider);
    ASSERT_TRUE(waitUntil([&] { return users.state().hasValue(); }));
    // The delay keeps the second reply away long enough for the old list to be seen right after
    // invalidate().
    fx.server.on(kListUsers, usersReply({{"u1", "Ana"}, {"u2", "Luis"}}).after(std::chrono::milliseconds(150)));
    QList<QString> seen;  // what each published state was
    // Context object of the connection. Declared after seen, it is destroyed first and cuts the
    // connection, so the lambda cannot append to a list that is gone.
    QObject guard;
    QObject::connect(&users, &StateHolderBase::changed, &guard, [&] {
        // Loading and error are ruled out first, so value() is read just for a state that is
        // neither.
        seen.append(users.state().isLoading() ? QStringLiteral("loading")
                                              : users.state().hasError() ? QStringLiteral("error")
                                                                         : QString::number(users.state().value().size()));
    });
    users.invalidate();
    EXPECT_TRUE(users.state().hasValue());  // still the old list
    ASSERT_TRUE(waitUntil([&] { return !seen.isEmpty(); }));
    // The old list had one user and the new one has two, so a lone "2" proves that the first thing
    // published was the new list. A "loading" or a repeated "1" before it would fail here.
    EXPECT_EQ(seen, QList<QString>{QStringLiteral("2")});

    // No text is given, and code 14 maps to the fixed connection message expected below.
    fx.server.on(kListUsers, Reply::status(14));
    users.invalidate();
    ASSERT_TRUE(waitUntil([&] { return users.state().hasError(); }));
    EXPECT_EQ(users.state().errorMessage(), QStringLiteral("No se pudo conectar con el servidor."));
}

TEST_F(UsersDataTest, SuccessfulWritesReloadTheirListAndFailedOnesDoNot) {
    fx.signIn(QStringLiteral("org-1"));
    fx.server.on(kListUsers, usersReply({{"u1", "Ana"}}));
    fx.server.on(kListRoles, Reply::message(::user::ListRolesResponse()));
    UserListNotifier& users = fx.c.read(userListProvider);
    RoleListNotifier& roles = fx.c.read(roleListProvider);
    // Both first loads must be finished before the writes, since the counts below start from one
    // read of each list.
    ASSERT_TRUE(waitUntil([&] { return users.state().hasValue() && roles.state().hasValue(); }));

    fx.server.on(kUpdateUser, Reply::status(6, "Ese correo ya existe"));
    // The crud notifier lets the mapped exception through to its caller: status 6 arrives as a
    // conflict, and status 3 below as UserOtpException.
    EXPECT_THROW(run(fx.c.read(userCrudProvider).updateUser("u1", "Ana", "b@x.cl", "r1", true, {})),
                 UserConflictException);
    fx.server.on(kCreateRole, Reply::status(3));
    EXPECT_THROW(run(fx.c.read(roleCrudProvider).createRole("Caja", "", {{"pos", "view"}})), UserOtpException);
    // Gives a reload that should not happen time to reach the server before the counts are
    // compared.
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(fx.server.callCount(kListUsers), 1);
    EXPECT_EQ(fx.server.callCount(kListRoles), 1);

    fx.server.on(kUpdateUser, Reply::message(::user::UpdateUserResponse()));
    run(fx.c.read(userCrudProvider).updateUser("u1", "Ana", "b@x.cl", "r1", true, {}));
    ::user::CreateRoleResponse created;
    created.set_id("r9");
    fx.server.on(kCreateRole, Reply::message(created));
    EXPECT_EQ(run(fx.c.read(roleCrudProvider).createRole("Caja", "", {{"pos", "view"}})), QStringLiteral("r9"));
    // The reloads may still be running when the writes return, hence the wait. One first load plus
    // one reload makes 2 for each list.
    ASSERT_TRUE(waitUntil([&] { return fx.server.callCount(kListUsers) == 2 && fx.server.callCount(kListRoles) == 2; }));
    // A reset reloads nothing.
    ::user::ResetUserPasswordResponse reset;
    reset.set_maskedemail("a**@x.cl");
    fx.server.on(kResetUser, Reply::message(reset));
    run(fx.c.read(userCrudProvider).resetUserPassword("u1"));
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(fx.server.callCount(kListUsers), 2);
}

// ---- repository ----------------------------------------------------------------------------------

// Records every call; answers from memory, never the server.
class RecordingRepository : public UserRepository {
public:
    // One entry per call, in call order: the method name, followed by one argument where there is
    // something to tell calls apart. The methods never suspend, and a QCoro task starts running
    // when called, so the entry is there by the time the caller holds the task.
    QStringList calls;

    QCoro::Task<QList<UserEntity>> listUsers() override {
        calls << QStringLiteral("listUsers");
        UserEntity u;
        // An id the server is never scripted to send, so finding it in the list proves where the
        // list came from.
        u.id = QStringLiteral("mem-1");
        u.name = QStringLiteral("De memoria");
        co_return QList<UserEntity>{u};
    }
    // Parameters are taken by value because a coroutine copies them into its frame; references
    // could dangle. The unnamed ones are ignored and do not show up in calls.
    QCoro::Task<QString> createUser(QString name, QString, QString, QString, QStringList) override {
        calls << QStringLiteral("createUser ") + name;
        co_return QStringLiteral("new-user");
    }
    QCoro::Task<void> updateUser(QString id, QString, QString, QString, bool, QStringList) override {
        calls << QStringLiteral("updateUser ") + id;
        co_return;
    }
    QCoro::Task<QString> resetUserPassword(QString id) override {
        calls << QStringLiteral("resetUserPassword ") + id;
        co_return QStringLiteral("a**@x.cl");
    }
    QCoro::Task<QList<RoleEntity>> listRoles() override {
        calls << QStringLiteral("listRoles");
        co_return QList<RoleEntity>{};
    }
    QCoro::Task<QString> createRole(QString name, QString, QList<PermissionEntity>) override {
        calls << QStringLiteral("createRole ") + name;
        co_return QStringLiteral("new-role");
    }
    QCoro::Task<void> updateRole(QString id, QString, QString, QList<PermissionEntity>) override {
        calls << QStringLiteral("updateRole ") + id;
        co_return;
    }
    QCoro::Task<PasswordOtpEntity> requestPasswordOtp() override {
        calls << QStringLiteral("requestPasswordOtp");
        co_return PasswordOtpEntity{};
    }
    // Records the code but not the new password, so the test says nothing about the latter.
    QCoro::Task<void> changePasswordWithOtp(QString code, QString) override {
        calls << QStringLiteral("changePasswordWithOtp ") + code;
        co_return;
    }
};

// The lists and both notifiers reach the server only through the use cases and their
// repositories: users over the first, roles over the second.
TEST_F(UsersDataTest, ListsAndNotifiersGoThroughTheRepositories) {
    // The test keeps these handles to read calls later, while the container shares ownership of
    // the same objects under their base type.
    auto users = std::make_shared<RecordingRepository>();
    auto roles = std::make_shared<RecordingRepository>();
    // Both overrides go in before the sign-in and the first read of a list, so the lists are built
    // on the recorders from the start.
    fx.c.overrideWithValue(userRepositoryProvider, std::static_pointer_cast<UserRepository>(users));
    fx.c.overrideWithValue(userRepositoryForRolesProvider, std::static_pointer_cast<UserRepository>(roles));
    fx.signIn(QStringLiteral("org-1"));
    UserListNotifier& list = fx.c.read(userListProvider);
    RoleListNotifier& roleList = fx.c.read(roleListProvider);
    ASSERT_TRUE(waitUntil([&] { return list.state().hasValue() && roleList.state().hasValue(); }));
    ASSERT_EQ(list.state().value().size(), 1);
    EXPECT_EQ(list.state().value()[0].id, QStringLiteral("mem-1"));

    UserCrudNotifier& userCrud = fx.c.read(userCrudProvider);
    EXPECT_EQ(run(userCrud.createUser("Ana", "a@x.cl", "12345678", "r1", {})), QStringLiteral("new-user"));
    run(userCrud.updateUser("u1", "Ana", "a@x.cl", "r1", true, {}));
    EXPECT_EQ(run(userCrud.resetUserPassword("u1")), QStringLiteral("a**@x.cl"));
    run(userCrud.requestPasswordOtp());
    run(userCrud.changePasswordWithOtp("123456", "nueva-clave"));
    RoleCrudNotifier& roleCrud = fx.c.read(roleCrudProvider);
    EXPECT_EQ(run(roleCrud.createRole("Caja", "", {})), QStringLiteral("new-role"));
    run(roleCrud.updateRole("r1", "Caja", "", {}));
    // Three reads are the first load plus one reload each for createUser and updateUser; the reset
    // and the two password calls add none. The roles get to three in the same way, through
    // createRole and updateRole.
    ASSERT_TRUE(waitUntil([&] { return users->calls.count(QStringLiteral("listUsers")) == 3; }));
    ASSERT_TRUE(waitUntil([&] { return roles->calls.count(QStringLiteral("listRoles")) == 3; }));

    const QStringList userCalls{QStringLiteral("createUser Ana"), QStringLiteral("updateUser u1"),
                                QStringLiteral("resetUserPassword u1"), QStringLiteral("requestPasswordOtp"),
                                QStringLiteral("changePasswordWithOtp 123456")};
    QStringList seenUserCalls = users->calls;
    // Where a reload lands between the writes depends on timing, so the reads are dropped and the
    // order of the writes alone is compared.
    seenUserCalls.removeAll(QStringLiteral("listUsers"));
    EXPECT_EQ(seenUserCalls, userCalls);
    QStringList seenRoleCalls = roles->calls;
    seenRoleCalls.removeAll(QStringLiteral("listRoles"));
    EXPECT_EQ(seenRoleCalls, (QStringList{QStringLiteral("createRole Caja"), QStringLiteral("updateRole r1")}));
    // Counts cannot be negative, so a sum of 0 means that none of the three methods was called.
    EXPECT_EQ(fx.server.callCount(kListUsers) + fx.server.callCount(kListRoles) + fx.server.callCount(kCreateUser), 0);
}

}  // namespace users_data_test

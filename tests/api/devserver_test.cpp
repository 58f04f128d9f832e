// The development server in-process, reached over TLS through the program's own typed clients:
// sign-in with the demo users, the session gate, the forced password change, the reset by code,
// the shop list and terminal registration.

#include "devserver_fixture.h"

#include "core/grpc/clients/all_clients.h"
#include "core/utils/rut.h"
#include "dev_server.h"
#include "media_server.h"
#include "password_hash.h"
#include "services/settings_services.h"
#include "services/catalog_store.h"
#include "services/services.h"
#include "core/grpc/clients/sync_client.h"
#include "core/grpc/server_stream.h"

#include <QElapsedTimer>

#include "core/services/preferences.h"
#include "database/app_database.h"
#include "database/daos/brands_dao.h"
#include "database/daos/customers_dao.h"
#include "database/daos/products_dao.h"
#include "database/daos/services_dao.h"
#include "database/daos/sii_emisor_config_dao.h"
#include "database/database_provider.h"
#include "features/auth/domain/session_notifier.h"
#include "features/device/domain/device_info_provider.h"
#include "app/service_wiring.h"
#include "features/pos/data/services/pos_price_list_resolver.h"
#include "features/sync/change_stream.h"
#include "features/sync/sync_services.h"
#include "platform/data_protection.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <map>
#include <mutex>

namespace palvenor::test {
namespace {

using devserver::DevServer;
using devserver::DevServerOptions;

// The fixture's server and the clients built below are given this same key. A test that wants a
// refusal passes a different one to interceptor().
constexpr const char* kDevServerTestKey = "devserver-test-key";

// Demo credentials as the README gives them.
constexpr const char* kAdmin = "admin";
// These values have to agree with the users in the server's demo data. A user renamed or given
// another password there makes the sign-ins below fail with code 16.
constexpr const char* kAdminPassword = "aromos-admin-2026";
constexpr const char* kCashier = "cajero";
constexpr const char* kCashierEmail = "cajero@losaromos.cl";
constexpr const char* kCashierPassword = "aromos-caja-2026";
// This user starts with a temporary password, so a sign-in succeeds but brings no session.
// ForcedPasswordChange depends on that.
constexpr const char* kNewUser = "nueva";
constexpr const char* kNewUserPassword = "temporal-2026";

// Calls a method that no service serves, on a service name that exists.
class UnservedMethodClient : public api::ServiceClient {
public:
    using api::ServiceClient::ServiceClient;
    // The path names a real service and an invented method, so the refusal comes from the method
    // lookup. The request and reply types are borrowed from the list call only because unary()
    // needs some message types; no reply is expected to be parsed.
    QCoro::Task<commitment::ListCommitmentsResponse> callUnserved() {
        return unary<commitment::ListCommitmentsResponse>("/commitment.CommitmentService/ListNothingAtAll",
                                                          commitment::ListCommitmentsRequest());
    }
};

// Starts each test without a session. The clients are built anew on each call, but they share the
// fixture's channel and store, so a token put in store->token counts for the calls that follow. A
// test of a gated method therefore runs startSession first.
class DevServerTest : public DevServerFixture {
protected:
    // Session::None leaves the sign-in to the tests, because several of them check what the server
    // answers before there is a session.
    DevServerTest() : DevServerFixture(kDevServerTestKey, Session::None) {}

    // Each interceptor gets its own key but the same store. Passing another key changes only the
    // key of that client and leaves the session alone.
    std::shared_ptr<api::ApiKeyInterceptor> interceptor(const char* apiKey = kDevServerTestKey) {
        return std::make_shared<api::ApiKeyInterceptor>(store, QString::fromLatin1(apiKey));
    }
    // The client is returned by value and lives until the end of the full expression. run() and
    // devServerFailureOf() finish the call inside that expression; a task kept in a variable would
    // outlive its client.
    api::AuthServiceClient auth() { return api::AuthServiceClient(*channel, interceptor()); }
    api::StoreServiceClient stores() { return api::StoreServiceClient(*channel, interceptor()); }
    api::DeviceServiceClient devices() { return api::DeviceServiceClient(*channel, interceptor()); }

    // Leaves store->token untouched, so a test can look at a reply, or sign in as a second user,
    // without changing the session its other clients use.
    auth::SignInResponse signIn(const std::string& user, const std::string& password) {
        auth::SignInRequest request;
        request.set_username(user);
        request.set_password(password);
        return run(auth().signIn(request));
    }
    // For sign-ins that are expected to fail: gives the status code and the message in place of a
    // reply. A call that succeeds gives code 0, as the password tests below rely on.
    std::pair<int, QString> trySignIn(const std::string& user, const std::string& password) {
        auth::SignInRequest request;
        request.set_username(user);
        request.set_password(password);
        return devServerFailureOf(auth().signIn(request));
    }
    // Signs in and stores the session, as the program does.
    auth::SignInResponse startSession(const std::string& user, const std::string& password) {
        // For a user who must change the password the reply has no token, and the store would then
        // hold an empty string instead of no value. Use signIn for such a user.
        auto reply = signIn(user, password);
        store->token = QString::fromStdString(reply.sessiontoken());
        return reply;
    }
    // Reads the code from the server in this process, since the reply to the reset request does
    // not contain it. The result is empty when no code was issued for the address.
    QString codeFor(const QString& email) const { return resetCodeFor(email); }
};

// Checks the administrator's reply field by field, then uses the session it brought. In this reply
// empty lists mean no restriction: no shop ids stands for every shop, and no module keys for every
// module.
TEST_F(DevServerTest, AdminSignsInOverTlsAndListsTheShops) {
    const auto reply = startSession(kAdmin, kAdminPassword);
    EXPECT_FALSE(reply.forcechangepassword());
    EXPECT_EQ(reply.sessiontoken().size(), 64u);
    EXPECT_FALSE(reply.orgid().empty());
    EXPECT_FALSE(reply.userid().empty());
    EXPECT_EQ(reply.name(), "Carolina");
    EXPECT_EQ(reply.email(), "admin@losaromos.cl");
    EXPECT_EQ(reply.role(), "Administrador");
    EXPECT_EQ(reply.storeids_size(), 0);  // every shop
    // The administrator's role has no keys: every module.
    EXPECT_EQ(reply.modules_size(), 0);

    const auto shops = run(stores().getStoresByOrg({}));
    // ASSERT stops the test here on another count, since the tally of price lists below only makes
    // sense for exactly three shops.
    ASSERT_EQ(shops.stores_size(), 3);
    int withList = 0;
    for (const auto& shop : shops.stores()) {
        EXPECT_FALSE(shop.id().empty());
        EXPECT_FALSE(shop.name().empty());
        EXPECT_FALSE(shop.address().empty());
        // Counts the shops that name a price list. With three shops and a result of 2, exactly one
        // has none.
        withList += shop.pricelistid().empty() ? 0 : 1;
    }
    EXPECT_EQ(withList, 2);  // the third shop charges the general price
}

// The cashier is the opposite case to the administrator: the lists are filled, so they restrict
// the user to one module and one shop.
TEST_F(DevServerTest, CashierHasPosOnlyAndOneShop) {
    // The blanks around the name and the capitals must not matter: "  CAJERO " has to find the
    // user stored as "cajero".
    const auto reply = signIn("  CAJERO ", kCashierPassword);  // user names match as the login form sends them
    EXPECT_EQ(reply.role(), "Cajero");
    ASSERT_EQ(reply.modules_size(), 1);
    EXPECT_EQ(reply.modules(0), "pos");
    EXPECT_EQ(reply.storeids_size(), 1);
    EXPECT_FALSE(reply.sessiontoken().empty());
    // The e-mail works as the user name too.
    EXPECT_EQ(signIn(kCashierEmail, kCashierPassword).userid(), reply.userid());
}

// The numbers are gRPC status codes, here and in the tests below: 3 invalid argument, 5 not found,
// 6 already exists, 9 failed precondition, 12 unimplemented, 16 unauthenticated. A bad password,
// an unknown user and empty fields all give 16, so the code does not tell which part was wrong.
TEST_F(DevServerTest, RefusalsCarryTheCodesTheProgramMaps) {
    EXPECT_EQ(trySignIn(kAdmin, "wrong").first, 16);
    EXPECT_EQ(trySignIn("nobody", kAdminPassword).first, 16);
    EXPECT_EQ(trySignIn("", "").first, 16);

    // A wrong API key is refused before anything else, without the word that ends a session.
    auth::SignInRequest request;
    // The user and password are right on purpose, which leaves the key as the only possible cause
    // of the refusal.
    request.set_username(kAdmin);
    request.set_password(kAdminPassword);
    const auto [keyCode, keyMessage] = devServerFailureOf(api::AuthServiceClient(*channel, interceptor("other")).signIn(request));
    EXPECT_EQ(keyCode, 16);
    EXPECT_FALSE(keyMessage.contains(QStringLiteral("session")));

    // Non-public methods need a known session.
    const auto [noSession, noSessionText] = devServerFailureOf(stores().getStoresByOrg({}));
    // No token has been stored so far, because trySignIn and the call with the other key do not
    // touch the store.
    EXPECT_EQ(noSession, 16);
    EXPECT_EQ(noSessionText, QStringLiteral("session expired"));
    // A token the server does not know must get the same code and the same text as no token at
    // all, so the program can handle both in one way.
    store->token = QStringLiteral("not-a-session");
    EXPECT_EQ(devServerFailureOf(stores().getStoresByOrg({})), std::make_pair(16, QStringLiteral("session expired")));

    // A method nobody serves, on a service that exists, with a good session.
    startSession(kAdmin, kAdminPassword);
    // The session comes first because without one the gate would answer 16 and hide the 12 that is
    // being tested.
    EXPECT_EQ(devServerFailureOf(UnservedMethodClient(*channel, interceptor()).callUnserved()).first, 12);
}

// The token is copied before the store is emptied, sent with the sign-out by hand, and then put
// back. The last call can only fail because the server dropped the session, not because the client
// forgot the token.
TEST_F(DevServerTest, SignOutEndsTheSession) {
    startSession(kAdmin, kAdminPassword);
    const QString token = *store->token;
    // These options carry the token in the call's own metadata. keepSessionToken goes with it, so
    // that the call still identifies its session although the store no longer has one.
    api::CallOptions pinned;
    pinned.metadata["x-session-token"] = token.toStdString();
    pinned.keepSessionToken = true;
    pinned.timeout = std::chrono::seconds(5);
    // Emptied before the call, so the pinned metadata is the only source of the token. This is the
    // order in which a client forgets its session first and tells the server afterwards.
    store->token.reset();
    run(auth().signOut({}, pinned));

    store->token = token;
    EXPECT_EQ(devServerFailureOf(stores().getStoresByOrg({})).first, 16);
}

// Walks one user from the temporary password to a lasting one. The steps depend on each other: the
// refused changes must come before the accepted one, because after that the account no longer
// takes a forced change.
TEST_F(DevServerTest, ForcedPasswordChange) {
    const auto first = signIn(kNewUser, kNewUserPassword);
    EXPECT_TRUE(first.forcechangepassword());
    // Tests that the field is absent, not merely empty, so a client can tell the two apart with
    // has_sessiontoken().
    EXPECT_FALSE(first.has_sessiontoken());  // no session until the password is changed

    // Returns only the status code, 0 for an accepted change. The call works without a session,
    // which this user cannot have yet; the current password proves who is asking.
    auto change = [&](const std::string& current, const std::string& next) {
        auth::ChangeForcedPasswordRequest request;
        request.set_username(kNewUser);
        request.set_currentpassword(current);
        request.set_newpassword(next);
        return devServerFailureOf(auth().changeForcedPassword(request)).first;
    };
    // The refused tries must leave the temporary password in force, or the fourth call could not
    // succeed with it. They cover a wrong current password (16), a new one of five characters (3)
    // and a new one equal to the old (3).
    EXPECT_EQ(change("wrong", "una-clave-nueva"), 16);
    EXPECT_EQ(change(kNewUserPassword, "corta"), 3);
    EXPECT_EQ(change(kNewUserPassword, kNewUserPassword), 3);
    EXPECT_EQ(change(kNewUserPassword, "una-clave-nueva"), 0);
    EXPECT_EQ(change("una-clave-nueva", "otra-clave-nueva"), 3);  // no longer temporary

    // The temporary password must stop working at once, and the new one must bring a normal
    // session without another forced change.
    EXPECT_EQ(trySignIn(kNewUser, kNewUserPassword).first, 16);
    const auto after = signIn(kNewUser, "una-clave-nueva");
    EXPECT_FALSE(after.forcechangepassword());
    EXPECT_FALSE(after.sessiontoken().empty());
}

// Goes through the whole reset without a session. The order matters: the failed tries come while
// the code is still valid, and the accepted one uses it up.
TEST_F(DevServerTest, PasswordResetByCode) {
    auth::RequestPasswordResetRequest ask;
    ask.set_email(kCashierEmail);
    const auto asked = run(auth().requestPasswordReset(ask));
    // The reply gives both times in seconds: the code is valid for 600, and a new one may be
    // requested after 60. The second request below comes well within those 60 and is refused with
    // 3.
    EXPECT_EQ(asked.expiresinseconds(), 600);
    EXPECT_EQ(asked.resendinseconds(), 60);
    const QString code = codeFor(QString::fromLatin1(kCashierEmail));
    ASSERT_EQ(code.size(), 6);
    EXPECT_EQ(devServerFailureOf(auth().requestPasswordReset(ask)).first, 3);  // again before the resend time

    // An unknown address gets the same answer and no code.
    auth::RequestPasswordResetRequest unknown;
    unknown.set_email("nadie@ejemplo.cl");
    // The answer has the same form as for a known address. Only the server's own record, read
    // through codeFor, shows that no code was made.
    EXPECT_EQ(run(auth().requestPasswordReset(unknown)).expiresinseconds(), 600);
    EXPECT_TRUE(codeFor(QStringLiteral("nadie@ejemplo.cl")).isEmpty());

    auto reset = [&](const QString& otp, const std::string& password) {
        auth::ResetPasswordRequest request;
        request.set_email(kCashierEmail);
        request.set_otpcode(otp.toStdString());
        request.set_newpassword(password);
        return devServerFailureOf(auth().resetPassword(request)).first;
    };
    // Picks a code that is certain to differ from the real one: 000000, or 000001 in the rare case
    // that the real code is 000000. A fixed value would make the test fail now and then.
    const QString wrong = code == QStringLiteral("000000") ? QStringLiteral("000001") : QStringLiteral("000000");
    // One wrong code and one password that is too short must not use up the code, since the third
    // call still needs it. The fourth repeats the right code and gets 3 because the code is spent.
    EXPECT_EQ(reset(wrong, "clave-restablecida"), 3);
    EXPECT_EQ(reset(code, "corta"), 3);
    EXPECT_EQ(reset(code, "clave-restablecida"), 0);
    EXPECT_EQ(reset(code, "otra-clave-mas"), 3);  // a code works once

    // Signs in by user name although the reset was made by e-mail, which shows that both lead to
    // the same account and that the old password is gone.
    EXPECT_EQ(trySignIn(kCashier, kCashierPassword).first, 16);
    EXPECT_FALSE(signIn(kCashier, "clave-restablecida").sessiontoken().empty());
}

// Complements PasswordResetByCode, where a single wrong try leaves the code usable. Here five
// wrong tries come first, and then even the right code is refused.
TEST_F(DevServerTest, ResetCodeIsVoidAfterRepeatedWrongTries) {
    auth::RequestPasswordResetRequest ask;
    ask.set_email(kCashierEmail);
    run(auth().requestPasswordReset(ask));
    const QString code = codeFor(QString::fromLatin1(kCashierEmail));
    const QString wrong = code == QStringLiteral("000000") ? QStringLiteral("000001") : QStringLiteral("000000");
    auth::ResetPasswordRequest request;
    request.set_email(kCashierEmail);
    request.set_newpassword("clave-restablecida");
    // The new password is acceptable throughout, so each 3 in this loop comes from the code. A
    // server that allowed more than five tries would accept the real code afterwards and fail the
    // test.
    for (int i = 0; i < 5; ++i) {
        request.set_otpcode(wrong.toStdString());
        EXPECT_EQ(devServerFailureOf(auth().resetPassword(request)).first, 3);
    }
    request.set_otpcode(code.toStdString());
    EXPECT_EQ(devServerFailureOf(auth().resetPassword(request)).first, 3);
}

// Registers one terminal in the first shop, registers it again, and moves it to the second. Both
// calls need a session and an existing shop.
TEST_F(DevServerTest, RegisterATerminalAndMoveIt) {
    startSession(kAdmin, kAdminPassword);
    const auto shops = run(stores().getStoresByOrg({}));
    // The move needs a second shop as its target; without this check shops.stores(1) would read
    // past the end of the list.
    ASSERT_GE(shops.stores_size(), 2);

    device::RegisterDeviceRequest request;
    request.set_storeid(shops.stores(0).id());
    request.set_name("Caja 1");
    request.set_certfingerprint("ab:cd:ef");
    request.set_os("windows");
    const auto registered = run(devices().registerDevice(request));
    EXPECT_FALSE(registered.id().empty());
    EXPECT_EQ(registered.storeid(), shops.stores(0).id());
    EXPECT_EQ(registered.name(), "Caja 1");
    EXPECT_EQ(registered.certfingerprint(), "ab:cd:ef");
    EXPECT_TRUE(registered.active());
    EXPECT_FALSE(registered.createdat().empty());
    EXPECT_EQ(registered.os(), "windows");
    // The same machine again keeps its record.
    EXPECT_EQ(run(devices().registerDevice(request)).id(), registered.id());

    device::UpdateDeviceStoreRequest move;
    move.set_deviceid(registered.id());
    move.set_storeid(shops.stores(1).id());
    const auto moved = run(devices().updateDeviceStore(move));
    EXPECT_EQ(moved.deviceid(), registered.id());
    EXPECT_EQ(moved.storeid(), shops.stores(1).id());

    // Only the shop id is bad here, the terminal id is still the valid one, so code 5 is about the
    // shop. The registration after it checks the same for the other call.
    move.set_storeid("no-such-shop");
    EXPECT_EQ(devServerFailureOf(devices().updateDeviceStore(move)).first, 5);
    request.set_storeid("no-such-shop");
    EXPECT_EQ(devServerFailureOf(devices().registerDevice(request)).first, 5);
}

// Every served path is a method of the API with the request and response types it declares.
TEST_F(DevServerTest, ServedMethodsMatchTheApi) {
    // The routes come from the running server's router and the expectations from the program's own
    // table of API methods, so a path or message type misspelt on the server side shows up without
    // a call to each method.
    const auto routes = server->router().routes();
    // A lower bound, so adding methods does not break the test, while an empty or half-filled
    // router cannot pass through the loop unnoticed.
    EXPECT_GE(routes.size(), 34u);
    for (const auto* route : routes) {
        SCOPED_TRACE(route->path);
        // Stays null when the table has no such path. The ASSERT below then ends the test, because
        // the lines after it read through the pointer.
        const api::MethodPath* entry = nullptr;
        for (const auto& m : api::kAllMethodPaths) {
            if (m.path == route->path) entry = &m;
        }
        ASSERT_NE(entry, nullptr);
        // The router is expected to hold request-and-reply methods only. A streaming method such
        // as the change watch must not be among its routes.
        EXPECT_EQ(entry->kind, api::MethodKind::Unary);
        // The table keeps package and message name apart, the route has them joined, so they are
        // put together with a dot before comparing, as in "commitment" and
        // "ListCommitmentsRequest".
        EXPECT_EQ(route->requestType, std::string(entry->protoPackage) + "." + std::string(entry->request));
        EXPECT_EQ(route->responseType, std::string(entry->protoPackage) + "." + std::string(entry->response));
    }
}

// The seed is edited by hand: its tax ids, barcodes and references must stay valid.
bool validRut(const QString& rut) {
    const QString clean = normalizeRut(rut);
    const auto dash = clean.indexOf(QLatin1Char('-'));
    // Refuses a text with no dash (-1) or with nothing before it (0), since the body is cut out at
    // that position.
    if (dash < 1) return false;
    long body = clean.left(dash).toLong();
    int sum = 0;
    int factor = 2;
    // Takes the digits from right to left with the weights 2 to 7, starting again at 2 after 7.
    // For 11.111.111 the weights are 2, 3, 4, 5, 6, 7, 2, 3 and the sum is 32.
    for (; body > 0; body /= 10) {
        sum += static_cast<int>(body % 10) * factor;
        factor = factor == 7 ? 2 : factor + 1;
    }
    // r lies between 1 and 11, and the two values that are not one digit get a sign of their own:
    // 11 becomes 0 and 10 becomes K. With the sum 32, 32 % 11 is 10 and r is 1, so 11.111.111-1 is
    // valid.
    const int r = 11 - sum % 11;
    const QString check = r == 11 ? QStringLiteral("0") : r == 10 ? QStringLiteral("K") : QString::number(r);
    return clean.mid(dash + 1) == check;
}

// Checks length, digits and check digit of a 13-digit barcode. The first twelve digits weigh 1 and
// 3 in turn: for 123456789012 the sum is 92, so the last digit must be 8 and 1234567890128 is
// valid.
bool validEan13(const QString& code) {
    if (code.size() != 13) return false;
    int sum = 0;
    for (int i = 0; i < 12; ++i) {
        if (!code[i].isDigit()) return false;
        sum += code[i].digitValue() * (i % 2 ? 3 : 1);
    }
    // The outer % 10 turns 10 into 0 when the sum is a multiple of ten. The last character needs
    // no isDigit test: digitValue() gives -1 for anything that is not a digit, and that equals no
    // result from 0 to 9.
    return code[12].digitValue() == (10 - sum % 10) % 10;
}

// Reads the seed file directly, without a server. The other tests build on this data, so a bad
// edit is reported here with the name of the entry and not as a strange failure elsewhere.
TEST(DevServerSeed, DemoDataIsConsistent) {
    const auto state = devserver::DemoState::fromSeedFile(devserver::defaultSeedFile());
    EXPECT_TRUE(validRut(state.organization.taxId)) << state.organization.taxId.toStdString();

    // The ids of the price lists are collected before the shops, and those of the shops before the
    // users, so each reference is checked against a complete set.
    QSet<QString> priceLists;
    for (const auto& v : state.priceLists) priceLists << v.toObject().value(QLatin1String("id")).toString();
    QSet<QString> shops;
    int withoutList = 0;
    for (const auto& s : state.stores) {
        shops << s.id;
        // A shop names an existing list, or none (it charges the general price).
        if (s.priceListId.isEmpty()) {
            ++withoutList;
        } else {
            EXPECT_TRUE(priceLists.contains(s.priceListId)) << s.name.toStdString();
        }
    }
    // At least one shop must be without a list, so the case of the general price stays covered by
    // the demo data.
    EXPECT_GE(withoutList, 1);
    int forced = 0;
    for (const auto& u : state.users) {
        // A user with no shop ids passes, as the loop has nothing to check. That is intended,
        // since an empty list stands for every shop.
        for (const auto& id : u.storeIds) EXPECT_TRUE(shops.contains(id)) << u.username.toStdString();
        forced += u.forceChangePassword ? 1 : 0;
    }
    // Exactly one user must have a temporary password: the one ForcedPasswordChange signs in as.
    EXPECT_EQ(forced, 1);

    const QJsonArray products = state.seed.value(QLatin1String("products")).toArray();
    EXPECT_GE(products.size(), 30);
    QSet<QString> skus;
    QSet<QString> barcodes;
    for (const auto& v : products) {
        const QJsonObject p = v.toObject();
        const QString name = p.value(QLatin1String("name")).toString();
        EXPECT_TRUE(validEan13(p.value(QLatin1String("barcode")).toString())) << name.toStdString();
        // The lookups come before the insertions below. The other way round each product would
        // find its own barcode and SKU and be reported as a duplicate.
        EXPECT_FALSE(barcodes.contains(p.value(QLatin1String("barcode")).toString())) << name.toStdString();
        EXPECT_FALSE(skus.contains(p.value(QLatin1String("sku")).toString())) << name.toStdString();
        barcodes << p.value(QLatin1String("barcode")).toString();
        skus << p.value(QLatin1String("sku")).toString();
        // Whole pesos, in cents.
        const qint64 cents = p.value(QLatin1String("priceCents")).toInteger();
        // The peso is sold without decimals, but prices are kept in hundredths, so a valid price
        // is a positive multiple of 100: 129000 stands for 1290 pesos, while 1290 would be refused
        // by the next check.
        EXPECT_GT(cents, 0) << name.toStdString();
        EXPECT_EQ(cents % 100, 0) << name.toStdString();
    }

    const QJsonArray customers = state.seed.value(QLatin1String("customers")).toArray();
    EXPECT_GE(customers.size(), 10);
    for (const auto& v : customers) {
        const QString rut = v.toObject().value(QLatin1String("rut")).toString();
        EXPECT_TRUE(validRut(rut)) << rut.toStdString();
    }
    EXPECT_FALSE(state.seed.value(QLatin1String("paymentKinds")).toArray().isEmpty());
}

// Hashes the same password twice with the same arguments. The results must differ because of the
// salt, so hashes cannot be compared as strings and checking goes through verifyPassword.
TEST(DevServerPasswords, HashesAreSaltedAndVerify) {
    const QString a = devserver::hashPassword(QStringLiteral("clave"), 1000);
    const QString b = devserver::hashPassword(QStringLiteral("clave"), 1000);
    EXPECT_NE(a, b);
    EXPECT_TRUE(devserver::verifyPassword(QStringLiteral("clave"), a));
    // Only the case of the first letter differs. Passwords are compared exactly, unlike user
    // names.
    EXPECT_FALSE(devserver::verifyPassword(QStringLiteral("Clave"), a));
    // A stored value that is the bare password, not a hash, must not verify, even though it equals
    // the input.
    EXPECT_FALSE(devserver::verifyPassword(QStringLiteral("clave"), QStringLiteral("clave")));
    // A record whose number and fields are all zero must be refused and not treated as one that
    // any password matches.
    EXPECT_FALSE(devserver::verifyPassword(QStringLiteral("clave"), QStringLiteral("pbkdf2-sha256$0$00$00")));
}


// ---- organisation settings, parameters, economic activities and payment kinds ----------------

TEST_F(DevServerTest, OrganisationSettingsAreServedChangedAndAnnouncedToTheConfigurationPull) {
    startSession(kAdmin, kAdminPassword);
    api::OrganizationServiceClient org(*channel, interceptor());
    const auto company = run(org.getOrganization({}));
    EXPECT_EQ(company.name(), "Almacén Los Aromos SpA");
    EXPECT_TRUE(validRut(QString::fromStdString(company.taxid())));

    const auto settings = run(org.getOrgSettings({}));
    // Both replies must speak of the same organisation; the id is taken from the first reply
    // instead of being written into the test.
    EXPECT_EQ(settings.orgid(), company.id());
    EXPECT_DOUBLE_EQ(settings.settings().taxratepct(), 19.0);
    EXPECT_EQ(settings.settings().poslayout(), "market");
    // The demo sells products only, so the services page offers to sell services too.
    EXPECT_EQ(settings.settings().sells(), "products");
    EXPECT_EQ(settings.settings().scaleencoding(), "price");

    // The pull's watermark: everything the first time, nothing until something changes.
    const auto first = run(org.getOrgConfigSync({}));
    ASSERT_TRUE(first.changed());
    EXPECT_EQ(first.config().taxid(), company.taxid());
    EXPECT_EQ(first.config().settings().razonsocial(), settings.settings().razonsocial());
    ASSERT_FALSE(first.config().updatedat().empty());
    organization::GetOrgConfigSyncRequest since;
    since.set_lastupdatedat(first.config().updatedat());
    // A watermark equal to the last change counts as up to date, so asking again at once brings
    // nothing.
    EXPECT_FALSE(run(org.getOrgConfigSync(since)).changed());

    organization::UpdateOrgSettingsRequest change;
    *change.mutable_settings() = settings.settings();
    // The update carries a full set of settings, so the test starts from a copy of the served ones
    // and alters two fields. The others keep their values.
    change.mutable_settings()->set_poslayout("cafe");
    change.mutable_settings()->set_taxratepct(10.0);
    const auto saved = run(org.updateOrgSettings(change));
    EXPECT_EQ(saved.settings().poslayout(), "cafe");
    EXPECT_EQ(run(org.getOrgSettings({})).settings().poslayout(), "cafe");
    // Uses the old watermark again on purpose. The pull that answered "nothing" before must now
    // report the change and carry the new rate.
    const auto next = run(org.getOrgConfigSync(since));
    EXPECT_TRUE(next.changed());
    EXPECT_DOUBLE_EQ(next.config().settings().taxratepct(), 10.0);

    // Values the program never sends are refused with a reason.
    struct Bad {
        // One bad value for each case: what names it in a failure message, and edit puts it into
        // an otherwise valid set of settings.
        const char* what;
        std::function<void(organization::OrgSettingsData&)> edit;
    };
    const std::vector<Bad> bads = {
        {"scale", [](auto& d) { d.set_scaleencoding("kilos"); }},
        {"sells", [](auto& d) { d.set_sells("todo"); }},
        {"layout", [](auto& d) { d.set_poslayout("Market"); }},
        {"rate", [](auto& d) { d.set_taxratepct(120); }},
        {"date", [](auto& d) { d.set_fchresol("15-03-2024"); }},
    };
    for (const auto& bad : bads) {
        SCOPED_TRACE(bad.what);
        // Each case starts from a new copy of the accepted request, so exactly one field is bad
        // and the 3 can only come from that field. "Market" differs from the accepted "market" in
        // one capital, so the layout is compared exactly.
        organization::UpdateOrgSettingsRequest request = change;
        bad.edit(*request.mutable_settings());
        EXPECT_EQ(devServerFailureOf(org.updateOrgSettings(request)).first, 3);
    }

    organization::UpdateOrganizationRequest rename;
    rename.set_name("Los Aromos Ltda.");
    rename.set_taxid("76.543.210-4");  // wrong check digit
    // For 76.543.210 the weighted sum is 118, 118 % 11 is 8, and 11 - 8 gives the check digit 3,
    // so 4 is refused.
    EXPECT_EQ(devServerFailureOf(org.updateOrganization(rename)).first, 3);
    // The same request is sent again with a valid tax id: for 77.777.777 the sum is 224, 224 % 11
    // is 4, and the check digit is 7.
    rename.set_taxid("77.777.777-7");
    rename.set_avatarpath("org_avatars/logo.png");
    const auto renamed = run(org.updateOrganization(rename));
    EXPECT_EQ(renamed.name(), "Los Aromos Ltda.");
    // Asks again in place of trusting the reply to the update, which proves the path was stored.
    EXPECT_EQ(run(org.getOrganization({})).avatarpath(), "org_avatars/logo.png");
}

TEST_F(DevServerTest, ParametersActivitiesAndPaymentKindsAreServed) {
    startSession(kAdmin, kAdminPassword);
    api::ParametersServiceClient parameters(*channel, interceptor());
    const auto p = run(parameters.getParameters({}));
    // Checks that the field is present before its value, because an absent number would read as 0.
    EXPECT_TRUE(p.has_defaultleasesize());
    EXPECT_GE(p.defaultleasesize(), 1);
    parameters::UpdateParametersRequest update;
    update.set_defaultleasesize(0);
    // Zero is refused. Below it only the size changes and three more parameters are added, and the
    // request goes through.
    EXPECT_EQ(devServerFailureOf(parameters.updateParameters(update)).first, 3);
    update.set_defaultleasesize(80);
    // Setting an optional field to false still marks it as present, so the server can tell "switch
    // it off" from "not sent". The reply must keep that difference.
    update.set_blindcashcount(false);
    update.set_requireopenshift(true);
    update.set_commitmentnotifydaysbefore(2);
    run(parameters.updateParameters(update));
    const auto after = run(parameters.getParameters({}));
    EXPECT_EQ(after.defaultleasesize(), 80);
    EXPECT_TRUE(after.has_blindcashcount());  // false is still on the wire
    EXPECT_FALSE(after.blindcashcount());

    const auto activities = run(api::ActecoServiceClient(*channel, interceptor()).listActeco({}));
    EXPECT_GE(activities.items_size(), 300);

    api::PaymentKindServiceClient kinds(*channel, interceptor());
    EXPECT_EQ(run(kinds.listPaymentKinds({})).paymentkinds_size(), 8);
    paymentkind::ListPaymentKindsRequest enabledOnly;
    enabledOnly.set_onlyenabled(true);
    const auto enabled = run(kinds.listPaymentKinds(enabledOnly));
    // The filtered list of kinds and the organisation's list of codes describe the same choice in
    // two ways, so their lengths must match.
    EXPECT_EQ(enabled.paymentkinds_size(), run(kinds.listOrgPaymentKinds({})).codes_size());

    paymentkind::UpdateOrgPaymentKindsRequest choose;
    choose.add_codes("cash");
    choose.add_codes("bitcoin");
    // One unknown code is enough to refuse the whole choice, even though "cash" next to it is
    // valid.
    EXPECT_EQ(devServerFailureOf(kinds.updateOrgPaymentKinds(choose)).first, 3);
    // Overwrites the second entry, the refused "bitcoin", so the request now holds cash and
    // voucher and nothing else.
    choose.set_codes(1, "voucher");
    const auto ok = run(kinds.updateOrgPaymentKinds(choose));
    EXPECT_TRUE(ok.has_success() && ok.success());
    const auto now = run(kinds.listPaymentKinds(enabledOnly));
    // Exactly two kinds means that the new choice replaced the earlier one and was not added to
    // it. The order of the reply is checked too.
    ASSERT_EQ(now.paymentkinds_size(), 2);
    EXPECT_EQ(now.paymentkinds(0).code(), "cash");
    EXPECT_EQ(now.paymentkinds(1).code(), "voucher");
}

TEST(DevServerSeed, SettingsSeedIsConsistent) {
    const QJsonObject seed = devserver::readSettingsSeed(devserver::settingsSeedFile());
    QSet<QString> codes;
    // Each activity is a small array and not an object: the code is at position 0 and its text at
    // position 1. A row with other positions would fail the length check or the check for an empty
    // text.
    for (const auto& v : seed.value(QLatin1String("acteco")).toArray()) {
        const QString code = v.toArray().at(0).toString();
        EXPECT_EQ(code.size(), 6) << code.toStdString();
        EXPECT_FALSE(codes.contains(code)) << code.toStdString();
        EXPECT_FALSE(v.toArray().at(1).toString().isEmpty()) << code.toStdString();
        codes << code;
    }
    EXPECT_GE(codes.size(), 300);
    const QJsonObject settings = seed.value(QLatin1String("organizationSettings")).toObject();
    // The organisation's own activity code has to be one of those in the list above, otherwise its
    // settings would name an activity the server does not offer.
    EXPECT_TRUE(codes.contains(settings.value(QLatin1String("actecoCode")).toString()));

    // The eight kinds the program has icons for, and an accepted set drawn from them.
    QSet<QString> kinds;
    for (const auto& v : seed.value(QLatin1String("paymentKinds")).toArray()) {
        kinds << v.toObject().value(QLatin1String("code")).toString();
    }
    // Compared as sets, so the order in the file is free, but a missing kind fails as well as an
    // extra one.
    EXPECT_EQ(kinds, (QSet<QString>{"cash", "check", "credit", "card_debit", "card_credit", "transfer", "voucher",
                                    "wallet"}));
    for (const auto& v : seed.value(QLatin1String("orgPaymentKinds")).toArray()) {
        EXPECT_TRUE(kinds.contains(v.toString())) << v.toString().toStdString();
    }
}

// ---- catalogue and customers -------------------------------------------------------------------

// A watermark a moment before now: the pulls answer what changed strictly after it.
std::string justBefore() {
    // Take it before the write under test. The extra millisecond covers a write within the same
    // one: at .500 the watermark is .499, so a row stamped .500 is still later and is pulled.
    return QDateTime::currentDateTimeUtc().addMSecs(-1).toString(Qt::ISODateWithMs).toStdString();
}

// Adds an administrator's session and the catalogue's clients. The sign-in runs in the
// constructor, which works because the base classes are complete by then and server and channel
// exist. Classes derived from this one can therefore call gated methods in their own constructors.
class DevServerCatalogTest : public DevServerTest {
protected:
    DevServerCatalogTest() { startSession(kAdmin, kAdminPassword); }
    api::ProductServiceClient products() { return api::ProductServiceClient(*channel, interceptor()); }
    api::CategoryServiceClient categories() { return api::CategoryServiceClient(*channel, interceptor()); }
    api::BrandServiceClient brands() { return api::BrandServiceClient(*channel, interceptor()); }
    api::ServiceCatalogServiceClient services() { return api::ServiceCatalogServiceClient(*channel, interceptor()); }
    api::CustomerServiceClient customers() { return api::CustomerServiceClient(*channel, interceptor()); }
    api::CityServiceClient cities() { return api::CityServiceClient(*channel, interceptor()); }

    // Pages count from 1. The reply has one page of products together with the total of all
    // matches, so a caller can work out the last page.
    product::ListProductsResponse search(const std::string& text, int pageSize = 50, int page = 1) {
        product::ListProductsRequest r;
        r.set_search(text);
        r.set_page(page);
        r.set_pagesize(pageSize);
        return run(products().listProducts(r));
    }
};

TEST_F(DevServerCatalogTest, ProductsAreListedSearchedAndPulled) {
    const auto first = search("");
    EXPECT_EQ(first.products_size(), 50);
    EXPECT_GE(first.total(), 300);
    EXPECT_EQ(first.pagesize(), 50);
    // Rounds the division up to find the last page. With 301 products (301 + 49) / 50 is 7 and
    // that page holds 1; with 300 it is 6 and the page is full, which is why a remainder of 0 is
    // expected as 50.
    const auto last = search("", 50, (first.total() + 49) / 50);
    EXPECT_EQ(last.products_size(), first.total() % 50 == 0 ? 50 : first.total() % 50);

    // Mixes lower and upper case over two words, one a product word and one a brand. The search
    // must ignore case and accept words found in different fields.
    const auto milk = search("leche COLÚN");
    ASSERT_GT(milk.products_size(), 0);
    for (const auto& p : milk.products()) {
        // Every word is in the name, brand, codes or category path.
        EXPECT_TRUE(QString::fromStdString(p.name() + " " + p.category().path()).contains(QStringLiteral("Leche")))
            << p.name();
        EXPECT_EQ(p.brand(), "Colún");
        EXPECT_FALSE(p.category().path().empty());
    }
    // "granel" finds goods sold by measure. They must carry a scale code, and their sale type may
    // be weight or volume.
    const auto weighed = search("granel");
    ASSERT_GT(weighed.products_size(), 0);
    EXPECT_EQ(weighed.products(0).saletype() == "weight" || weighed.products(0).saletype() == "volume", true);
    EXPECT_FALSE(weighed.products(0).scaleplu().empty());

    product::GetProductsSyncRequest all;
    // An empty watermark asks for everything, as a terminal does that has never synchronised.
    all.set_lastupdatedat("");
    const auto pulled = run(products().getProductsSync(all));
    // The pull carries the inactive products too (so terminals drop them); the list only the active.
    const auto activePulled = std::count_if(pulled.products().begin(), pulled.products().end(),
                                            [](const auto& p) { return p.active(); });
    EXPECT_EQ(activePulled, first.total());
    // Strictly greater, so the demo data must contain at least one inactive product; without one
    // the difference between pull and list would go untested.
    EXPECT_GT(pulled.products_size(), activePulled);
    product::GetProductsSyncRequest none;
    // A watermark far in the future must match nothing, which shows that the time really filters.
    none.set_lastupdatedat("2099-01-01T00:00:00.000Z");
    EXPECT_EQ(run(products().getProductsSync(none)).products_size(), 0);
}

TEST_F(DevServerCatalogTest, AProductIsCreatedChangedAndRetiredWithTheChecksTheTillReliesOn) {
    const auto some = search("", 2);
    ASSERT_EQ(some.products_size(), 2);
    // Taken before the first write, so the pull at the end covers everything this test does to the
    // product.
    const std::string before = justBefore();

    product::CreateProductRequest create;
    // One request object is reused and altered between the calls. Each refusal must store nothing,
    // because the later calls build on the same fields.
    create.set_sku(some.products(0).sku());
    create.set_name("Duplicado");
    create.set_unitpricecents(100000);
    EXPECT_EQ(devServerFailureOf(products().createProduct(create)).first, 6);
    create.set_sku("NUEVO-1");
    create.set_barcode(some.products(1).barcode());
    // The expected code depends on the data: a product without a barcode offers nothing to collide
    // with, so the creation succeeds with 0; with a barcode the duplicate gives 6.
    EXPECT_EQ(devServerFailureOf(products().createProduct(create)).first, some.products(1).barcode().empty() ? 0 : 6);
    create.set_sku("NUEVO-2");
    create.set_barcode("");
    create.set_ispack(true);
    auto* item = create.add_packitems();
    item->set_productid(some.products(0).id());
    item->set_quantity(2);
    // The pack itself is valid here, so the 3 comes from the unknown brand. Below, an empty brand
    // id means no brand and the same request is accepted.
    create.set_brandid("no-such-brand");
    EXPECT_EQ(devServerFailureOf(products().createProduct(create)).first, 3);
    create.set_brandid("");
    const auto made = run(products().createProduct(create)).product();
    EXPECT_FALSE(made.id().empty());
    EXPECT_TRUE(made.active());
    EXPECT_EQ(made.packitems_size(), 1);
    // The request set no tax rate. The 19.0 was filled in by the server.
    EXPECT_EQ(made.taxratepct(), 19.0);

    product::UpdateProductRequest update;
    update.set_id(made.id());
    update.set_sku("NUEVO-2");
    update.set_name("Pack renombrado");
    update.set_unitpricecents(150000);
    update.set_active(true);
    const auto changed = run(products().updateProduct(update)).product();
    EXPECT_EQ(changed.name(), "Pack renombrado");
    // The update did not mention the pack, and the product stops being one: an update replaces the
    // record and does not merge into it. A caller must send every field it wants to keep.
    EXPECT_FALSE(changed.ispack());

    product::DeleteProductRequest remove;
    remove.set_id(made.id());
    EXPECT_TRUE(run(products().deleteProduct(remove)).success());
    // A retired product disappears from the list and the search, but not from the pull below,
    // since terminals have to learn that it is gone.
    EXPECT_EQ(search("renombrado").products_size(), 0);
    product::GetProductsSyncRequest since;
    since.set_lastupdatedat(before);
    const auto pulled = run(products().getProductsSync(since));
    // Created, changed and deleted, yet only one row comes back: the pull gives the present state
    // of each product, not its history. The refused creations leave no row either.
    ASSERT_EQ(pulled.products_size(), 1);  // the pull sees it go
    EXPECT_FALSE(pulled.products(0).active());
    remove.set_id("no-such-product");
    EXPECT_EQ(devServerFailureOf(products().deleteProduct(remove)).first, 5);
    product::GetProductRequest get;
    get.set_id("no-such-product");
    EXPECT_EQ(devServerFailureOf(products().getProduct(get)).first, 5);
}

TEST_F(DevServerCatalogTest, CategoriesFormATreeAndRenamesReachTheProducts) {
    category::ListCategoriesRequest every;
    // "*" asks for categories under any parent, so one reply holds the whole tree. Those with an
    // empty parentid are the roots.
    every.set_parentid("*");
    const auto all = run(categories().listCategories(every));
    int roots = 0;
    // Points into the reply held in all, which is const and lives to the end of the test, so the
    // pointer stays valid while other lists are fetched.
    const category::CategoryItem* dairy = nullptr;
    for (const auto& c : all.categories()) {
        roots += c.parentid().empty() ? 1 : 0;
        if (c.path() == "Lácteos") dairy = &c;
    }
    EXPECT_GE(roots, 15);
    ASSERT_NE(dairy, nullptr);

    category::UpdateCategoryRequest rename;
    rename.set_id(dairy->id());
    rename.set_name("Lácteos y Huevos");
    // The slug is sent unchanged, so only the name differs. The parent is left empty because this
    // category is a root and has to stay one.
    rename.set_slug(dairy->slug());
    rename.set_active(true);
    const std::string before = justBefore();
    run(categories().updateCategory(rename));
    product::GetProductsSyncRequest since;
    since.set_lastupdatedat(before);
    // Renaming a category also counts as a change of its products, because each carries the
    // category path. Without new times on them, terminals would keep the old path.
    const auto moved = run(products().getProductsSync(since));
    ASSERT_GT(moved.products_size(), 0);
    // Checks both directions: the affected products have the new name at the start of their path,
    // and no product of another category was pulled along.
    for (const auto& p : moved.products()) {
        EXPECT_TRUE(QString::fromStdString(p.category().path()).startsWith(QString::fromUtf8("Lácteos y Huevos")))
            << p.category().path();
    }

    category::CreateCategoryRequest sub;
    sub.set_parentid(dairy->id());
    sub.set_name("Quesos frescos");
    const auto made = run(categories().createCategory(sub)).category();
    EXPECT_EQ(made.path(), "Lácteos y Huevos / Quesos frescos");
    EXPECT_EQ(devServerFailureOf(categories().createCategory(sub)).first, 6);  // same slug
    // The parent would become the child of its own child, a loop in which neither could be reached
    // from a root. The server refuses it with 3.
    rename.set_parentid(made.id());  // under its own child
    EXPECT_EQ(devServerFailureOf(categories().updateCategory(rename)).first, 3);
    category::DeleteCategoryRequest remove;
    remove.set_id(dairy->id());
    // This category still has the new subcategory and products below it, so it cannot be deleted
    // yet. The empty child made by this test can.
    EXPECT_EQ(devServerFailureOf(categories().deleteCategory(remove)).first, 9);
    remove.set_id(made.id());
    EXPECT_TRUE(run(categories().deleteCategory(remove)).success());
    // The deleted category stays listed, inactive.
    const auto after = run(categories().listCategories(every));
    const auto kept = std::find_if(after.categories().begin(), after.categories().end(),
                                   [&](const auto& c) { return c.id() == made.id(); });
    ASSERT_NE(kept, after.categories().end());
    EXPECT_FALSE(kept->active());
}

TEST_F(DevServerCatalogTest, BrandsRefuseFoldedDuplicatesAndArePulledByTime) {
    brand::CreateBrandRequest dup;
    // The name must collide with the existing "Colún" although blanks, case and accent differ, so
    // comparing the raw text would not be enough.
    dup.set_name("  colun ");
    EXPECT_EQ(devServerFailureOf(brands().createBrand(dup)).first, 6);
    brand::GetBrandsSyncRequest all;
    const int count = run(brands().getBrandsSync(all)).brands_size();
    EXPECT_GE(count, 40);
    const std::string before = justBefore();
    brand::CreateBrandRequest fresh;
    fresh.set_name(" Marca Nueva ");
    const auto made = run(brands().createBrand(fresh)).brand();
    // Only the blanks at the ends are removed. Case and inner spacing stay as typed; folding
    // serves the comparison and does not alter what is stored.
    EXPECT_EQ(made.name(), "Marca Nueva");
    brand::GetBrandsSyncRequest since;
    since.set_lastupdatedat(before);
    const auto pulled = run(brands().getBrandsSync(since));
    // Only the new brand is later than the watermark. The refused duplicate must not have left a
    // row.
    ASSERT_EQ(pulled.brands_size(), 1);
    EXPECT_EQ(pulled.brands(0).id(), made.id());
}

TEST_F(DevServerCatalogTest, ServicesAndCitiesAreServed) {
    servicecatalog::ListServicesRequest list;
    list.set_page(1);
    list.set_pagesize(80);
    const auto listed = run(services().listServices(list));
    // An exact count, which the end of this test returns to after creating and deleting one
    // service. It has to be changed together with the demo data.
    EXPECT_EQ(listed.total(), 22);
    bool hourly = false;
    for (const auto& s : listed.services()) hourly = hourly || s.pricingmode() == "hourly";
    EXPECT_TRUE(hourly);

    servicecatalog::CreateServiceRequest create;
    create.set_name("Lavado de alfombras");
    create.set_unitpricecents(1500000);
    // The net price of 1500000 at 19 percent: 1500000 / 1.19 is 1260504.2, rounded to 1260504.
    create.set_netpricecents(1260504);
    create.set_taxratepct(19.0);
    create.set_pricingmode("por día");
    EXPECT_EQ(devServerFailureOf(services().createService(create)).first, 3);
    create.set_pricingmode("fixed");
    const auto made = run(services().createService(create)).service();
    servicecatalog::DeleteServiceRequest remove;
    remove.set_id(made.id());
    EXPECT_TRUE(run(services().deleteService(remove)).success());
    // The total is back at 22, so a deleted service leaves the list. Deleted categories and
    // customers stay listed as inactive.
    EXPECT_EQ(run(services().listServices(list)).total(), 22);

    const auto all = run(cities().listCities({}));
    EXPECT_GE(all.cities_size(), 60);
    QSet<QString> codes;
    for (const auto& c : all.cities()) codes << QString::fromStdString(c.code());
    // A sample of cities to be found under codes in lower case, without accents and with
    // underscores for blanks, as in vina_del_mar.
    for (const char* code : {"arica", "santiago", "vina_del_mar", "chillan", "valdivia", "coyhaique", "punta_arenas"}) {
        EXPECT_TRUE(codes.contains(QString::fromLatin1(code))) << code;
    }
}

TEST_F(DevServerCatalogTest, CustomersAreFoundByRutEitherWayAndChecked) {
    customer::ListCustomersRequest all;
    all.set_page(1);
    all.set_pagesize(20);
    const auto page = run(customers().listCustomers(all));
    EXPECT_GE(page.total(), 40);
    EXPECT_EQ(page.customers_size(), 20);
    // Taken from the served page and not written down, so the test does not depend on a particular
    // customer in the seed.
    const std::string rut = page.customers(3).rut();
    customer::ListCustomersRequest byRut;
    // Searches with the normalised spelling while the row shows its RUT as stored. The search must
    // find the customer whichever way the number is written.
    byRut.set_search(normalizeRut(QString::fromStdString(rut)).toStdString());
    byRut.set_pagesize(20);
    const auto found = run(customers().listCustomers(byRut));
    ASSERT_GE(found.customers_size(), 1);
    EXPECT_EQ(found.customers(0).rut(), rut);
    customer::ListCustomersRequest companies;
    companies.set_clienttype("company");
    const auto onlyCompanies = run(customers().listCustomers(companies));
    EXPECT_GT(onlyCompanies.customers_size(), 0);
    for (const auto& c : onlyCompanies.customers()) EXPECT_EQ(c.clienttype(), "company");

    customer::CreateCustomerRequest create;
    create.set_clienttype("person");
    create.set_name("Cliente Nuevo");
    create.set_rut("12.345.678-9");  // wrong check digit
    // For 12.345.678 the weighted sum is 138, 138 % 11 is 6, and the check digit is 5, so 9 is
    // refused. The next RUT is valid but belongs to another customer, hence 6 instead of 3.
    EXPECT_EQ(devServerFailureOf(customers().createCustomer(create)).first, 3);
    create.set_rut(rut);
    EXPECT_EQ(devServerFailureOf(customers().createCustomer(create)).first, 6);
    create.set_rut("11.111.111-1");
    create.add_tags(" vip ");
    const auto made = run(customers().createCustomer(create)).customer();
    // The dots sent with the RUT are gone: the server stores the form without them, and the blanks
    // around the tag are cut as well.
    EXPECT_EQ(made.rut(), "11111111-1");
    ASSERT_EQ(made.tags_size(), 1);
    EXPECT_EQ(made.tags(0), "vip");
    // Taken after the creation and before the deletion, so the deletion is what moves the row past
    // the watermark.
    const std::string before = justBefore();
    customer::DeleteCustomerRequest remove;
    remove.set_id(made.id());
    EXPECT_TRUE(run(customers().deleteCustomer(remove)).success());
    customer::GetCustomersSyncRequest since;
    since.set_lastupdatedat(before);
    const auto pulled = run(customers().getCustomersSync(since));
    ASSERT_EQ(pulled.customers_size(), 1);
    EXPECT_FALSE(pulled.customers(0).active());
    // The deleted row stays listed, inactive; the list searches names as well as RUTs.
    customer::ListCustomersRequest byName;
    byName.set_search("cliente nuevo");
    byName.set_pagesize(50);
    const auto listed = run(customers().listCustomers(byName));
    ASSERT_EQ(listed.customers_size(), 1);
    EXPECT_EQ(listed.customers(0).id(), made.id());
    EXPECT_FALSE(listed.customers(0).active());
}

// Checks the catalogue file without a server. Many minimums here exist for the sake of other tests
// and pages that need at least one example of a case, so removing demo rows can fail this test
// although the rest stays valid.
TEST(DevServerCatalogSeed, TheDemoCatalogueIsConsistent) {
    auto store = devserver::CatalogStore::fromSeedFile(devserver::defaultCatalogSeedFile(), QStringLiteral("org"));
    EXPECT_GE(store.products.size(), 300u);
    QSet<QString> roots;
    QSet<std::string> skus, barcodes, ids;
    int weighed = 0, packs = 0;
    for (const auto& p : store.products) {
        SCOPED_TRACE(p.name());
        EXPECT_FALSE(skus.contains(p.sku()));
        skus << p.sku();
        ids << p.id();
        // How a product is sold decides how it is identified: by the piece it needs a unique,
        // valid barcode, otherwise a scale code of five characters and a price per kilogram or
        // litre.
        if (p.saletype() == "unit") {
            EXPECT_TRUE(validEan13(QString::fromStdString(p.barcode())));
            EXPECT_FALSE(barcodes.contains(p.barcode()));
            barcodes << p.barcode();
        } else {
            ++weighed;
            EXPECT_EQ(p.scaleplu().size(), 5u);
            EXPECT_TRUE(p.priceunit() == "kg" || p.priceunit() == "l");
        }
        ASSERT_TRUE(p.has_category());
        // Cuts the path at the first separator: "Lácteos / Quesos" gives "Lácteos". Collected in a
        // set, these are the distinct top categories, of which 15 are expected below.
        roots << QString::fromStdString(p.category().path()).section(QStringLiteral(" / "), 0, 0);
        EXPECT_GT(p.unitpricecents(), 0);
        EXPECT_EQ(p.unitpricecents() % 100, 0);
        packs += p.ispack() ? 1 : 0;
    }
    // Deleting a component held by two packs is the warning that names both: some active
    // component sits in two active packs.
    std::map<std::string, int> packsHolding;
    // A second pass over the products, because a pack may name a component that comes later in the
    // file. ids has to be complete before the lookup.
    for (const auto& p : store.products) {
        for (const auto& c : p.packitems()) EXPECT_TRUE(ids.contains(c.productid())) << p.name();
        if (!p.ispack() || !p.active()) continue;
        // A set, so a pack that lists the same component twice still counts as one pack. Inactive
        // packs were skipped above and do not count.
        std::set<std::string> components;
        for (const auto& c : p.packitems()) components.insert(c.productid());
        for (const auto& id : components) ++packsHolding[id];
    }
    // A product that is in no pack is added to the map with 0 by the lookup and fails the >= 2
    // test, so no separate check for a missing key is needed.
    EXPECT_TRUE(std::any_of(store.products.begin(), store.products.end(), [&](const auto& p) {
        return p.active() && !p.ispack() && packsHolding[p.id()] >= 2;
    }));
    // The brand picker shows pictures and initials: brands of both kinds, each picture one the
    // media service draws.
    const QStringList pictures = devserver::MediaServer::seedPicturePaths();
    int pictured = 0, plain = 0;
    for (const auto& b : store.brands) {
        if (b.imagepath().empty()) {
            ++plain;
            continue;
        }
        ++pictured;
        EXPECT_TRUE(pictures.contains(QString::fromStdString(b.imagepath()))) << b.name();
    }
    EXPECT_GE(pictured, 3);
    EXPECT_GE(plain, 3);
    EXPECT_EQ(roots.size(), 15);
    EXPECT_GE(weighed, 20);
    EXPECT_GE(packs, 5);
    EXPECT_EQ(store.services.size(), 22u);
    // Hourly services with and without a minimum.
    int hourlyWithMinimum = 0, hourlyWithout = 0;
    for (const auto& sv : store.services) {
        if (sv.pricingmode() != "hourly") continue;
        // The condition selects which of the two counters is incremented. A minimum of 0 hours
        // counts as no minimum.
        ++(sv.mindurationhours() > 0 ? hourlyWithMinimum : hourlyWithout);
    }
    EXPECT_GE(hourlyWithMinimum, 1);
    EXPECT_GE(hourlyWithout, 1);
    // More customers than the customers page's first page, so its limit shows.
    EXPECT_GT(store.customers.size(), 50u);
    QSet<std::string> cityCodes;
    for (const auto& city : store.cities) cityCodes << city.code();
    QSet<QString> ruts;
    int tagged = 0, inactive = 0;
    for (const auto& c : store.customers) {
        const QString rut = QString::fromStdString(c.rut());
        EXPECT_TRUE(validRut(rut)) << c.rut();
        // Compares the normalised form, so the same RUT written once with dots and once without is
        // still found as a duplicate.
        EXPECT_FALSE(ruts.contains(normalizeRut(rut))) << c.rut();
        ruts << normalizeRut(rut);
        EXPECT_TRUE(c.clienttype() == "person" || c.clienttype() == "company") << c.name();
        // Only companies must state a line of business; a person may leave it empty.
        if (c.clienttype() == "company") { EXPECT_FALSE(c.giro().empty()) << c.name(); }
        EXPECT_FALSE(c.commune().empty()) << c.name();
        EXPECT_TRUE(cityCodes.contains(c.citycode())) << c.name() << " " << c.citycode();
        tagged += c.tags_size() > 0;
        inactive += !c.active();
    }
    EXPECT_GE(tagged, 10);
    EXPECT_EQ(inactive, 1);
}

// Generates the same catalogue twice from equal arguments and compares it product by product, so
// tests with many products see the same data on each run.
TEST(DevServerCatalogGenerator, LargeCataloguesAreDeterministicAndValid) {
    const auto a = devserver::generateProducts(3000, "org", 7);
    const auto b = devserver::generateProducts(3000, "org", 7);
    ASSERT_EQ(a.size(), 3000u);
    QSet<std::string> skus, barcodes, ids;
    int weighed = 0;
    int packs = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        packs += a[i].ispack() ? 1 : 0;
        // Compares the serialised messages, which covers each field that is set without naming
        // them here.
        EXPECT_EQ(a[i].SerializeAsString(), b[i].SerializeAsString());
        skus << a[i].sku();
        ids << a[i].id();
        if (a[i].saletype() == "weight") {
            ++weighed;
        } else {
            EXPECT_TRUE(validEan13(QString::fromStdString(a[i].barcode()))) << a[i].barcode();
            barcodes << a[i].barcode();
        }
        // ids grows within this same loop, so a component must come no later than the pack that
        // uses it. Someone who stores the products in order then never meets an unknown id.
        for (const auto& c : a[i].packitems()) EXPECT_TRUE(ids.contains(c.productid()));
    }
    EXPECT_EQ(skus.size(), 3000);
    // The set drops duplicates, so a repeated barcode would make it smaller than 3000 - 120 =
    // 2880. The weighed products are left out because their barcodes are not collected.
    EXPECT_EQ(barcodes.size(), 3000 - weighed);
    EXPECT_EQ(weighed, 120);
    EXPECT_EQ(packs, 6);
    EXPECT_NE(devserver::generateProducts(10, "org", 8)[0].name(), std::string());
}


// ---- change stream -----------------------------------------------------------------------------

// The events of one open WatchChanges stream, gathered on the test's thread.
struct WatchedEvents {
    std::unique_ptr<api::ServerStream> stream;
    std::vector<syncpb::SyncEvent> events;
};

// Opens the stream and collects its messages in the returned object. The object is on the heap and
// must not be replaced while the stream is open, because the handler keeps a plain pointer to its
// list. Messages arrive only while the event loop runs, as in run() or waitUntil().
std::unique_ptr<WatchedEvents> watch(api::ApiChannel& channel, std::shared_ptr<api::ApiKeyInterceptor> interceptor,
                                     const syncpb::WatchChangesRequest& request) {
    auto watched = std::make_unique<WatchedEvents>();
    api::SyncServiceClient client(channel, std::move(interceptor));
    watched->stream = client.watchChanges(request, api::CallOptions{});
    auto* events = &watched->events;
    QObject::connect(watched->stream.get(), &api::ServerStream::message, [events](const QByteArray& bytes) {
        syncpb::SyncEvent event;
        // Bytes that do not parse are dropped without a message, so a broken event shows up in the
        // tests as one that never came.
        if (event.ParseFromArray(bytes.constData(), int(bytes.size()))) events->push_back(event);
    });
    return watched;
}

// Opens three streams one after the other for the same terminal, each telling the server something
// different about what it already has. The first gets live events, the second gets them again, the
// third gets none.
TEST_F(DevServerCatalogTest, ChangesAndDeviceTasksReachAnOpenStream) {
    syncpb::WatchChangesRequest request;
    request.set_deviceid("dev-1");
    auto first = watch(*channel, interceptor(), request);
    QCoreApplication::processEvents();

    QElapsedTimer clock;
    clock.start();
    product::CreateProductRequest create;
    create.set_sku("STREAM-1");
    create.set_name("Producto anunciado");
    create.set_unitpricecents(1000);
    run(products().createProduct(create));
    ASSERT_TRUE(waitUntil([&] { return !first->events.empty(); }, 5000));
    // The wait allows five seconds so that a slow run ends with a clear message, but the event
    // itself must arrive within one second of the start of the creation.
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(first->events[0].entitychanged().entity(), "products");
    // The first write of a product on a new server brings version 1. The third stream below
    // reports this number as known.
    EXPECT_EQ(first->events[0].entitychanged().version(), 1);

    server->queueDeviceTask(QStringLiteral("dev-1"), QStringLiteral("refresh"), QStringLiteral("{}"));
    // Meant for another terminal. This stream must not receive it, and the check for exactly two
    // events relies on that.
    server->queueDeviceTask(QStringLiteral("dev-2"), QStringLiteral("other"), QStringLiteral("{}"));
    ASSERT_TRUE(waitUntil([&] { return first->events.size() == 2; }, 5000));
    ASSERT_TRUE(first->events[1].has_task());
    EXPECT_EQ(first->events[1].task().task(), "refresh");
    first->stream->cancel();

    // Reconnecting without the products version and before the acknowledgement: both again.
    auto second = watch(*channel, interceptor(), request);
    ASSERT_TRUE(waitUntil([&] { return second->events.size() == 2; }, 5000));
    syncpb::AckTaskRequest ack;
    ack.set_deviceid("dev-1");
    // The first stream is cancelled, but its events remain in the object, so the task's id can
    // still be read from it.
    ack.set_taskid(first->events[1].task().id());
    api::SyncServiceClient client(*channel, interceptor());
    // The acknowledgement must be complete before the third stream opens, or the server would send
    // the task again.
    EXPECT_TRUE(run(client.ackTask(ack)).ok());
    second->stream->cancel();

    // Knowing version 1 and having acknowledged the task: nothing to send.
    auto* known = request.add_knownversions();
    known->set_entity("products");
    known->set_version(1);
    auto third = watch(*channel, interceptor(), request);
    // That nothing arrives cannot be waited for as an event, so the loop runs for 200 ms and gives
    // a message time to appear before the list is checked.
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 200) QCoreApplication::processEvents();
    EXPECT_TRUE(third->events.empty());
    third->stream->cancel();
}

// A write of something a terminal keeps must be announced, or connected tills sell with old
// data until the next full pass; an announcement of a path nobody serves is a typo.
TEST_F(DevServerTest, EveryWriteOfWhatATerminalKeepsIsAnnounced) {
    // Writes of what no terminal keeps a copy of, or that the till makes itself and follows up.
    const std::set<std::string> keptNowhere = {
        "/auth.AuthService/SignIn", "/auth.AuthService/SignOut", "/auth.AuthService/RequestPasswordReset",
        "/auth.AuthService/ResetPassword", "/auth.AuthService/ChangeForcedPassword",
        "/user.UserService/RequestPasswordOtp", "/user.UserService/ChangePasswordWithOtp",
        "/user.UserService/CreateUser", "/user.UserService/UpdateUser", "/user.UserService/ResetUserPassword",
        "/user.UserService/CreateRole", "/user.UserService/UpdateRole",
        "/commitment.CommitmentService/CreateCommitment", "/commitment.CommitmentService/UpdateCommitment",
        "/commitment.CommitmentService/DeleteCommitment", "/commitment.CommitmentService/ResolveOccurrence",
        "/category.CategoryService/CreateCategory", "/category.CategoryService/DeleteCategory",
        "/device.DeviceService/RegisterDevice", "/devtools.DevToolsService/VerifyDevToolsPassword",
        "/notification.NotificationService/MarkRead", "/notification.NotificationService/MarkAllRead",
        "/notification.NotificationService/CreateNotificationGroup",
        "/notification.NotificationService/UpdateNotificationGroup",
        "/notification.NotificationService/DeleteNotificationGroup",
        // Read again by every start-up sync and full pass; no stream entity carries them.
        "/parameters.ParametersService/UpdateParameters", "/paymentkind.PaymentKindService/UpdateOrgPaymentKinds",
        "/purchase.PurchaseService/DeletePurchase", "/purchase.PurchaseService/MarkInvoicePaid",
        "/sale.SaleService/CreateSale", "/shift.ShiftService/OpenShift", "/shift.ShiftService/CloseShift",
        "/shift.ShiftService/RegisterCashMovement", "/sii.SiiService/CreateFolio", "/sii.SiiService/LeaseFolios",
        "/sii.SiiService/ReportFolioConsumption", "/invoice.InvoiceService/CreateInvoice",
        "/supplier.SupplierService/CreateSupplier", "/supplier.SupplierService/UpdateSupplier",
        "/supplier.SupplierService/DeleteSupplier", "/sync.SyncService/AckTask",
        // Stock is read from the server when shown; no terminal keeps it.
        "/stock.StockService/TransferLocationStock", "/stock.StockService/UpdateThreshold",
        "/stock.StockService/CreateAdjustment", "/stock.StockService/CreateLocation",
        "/stock.StockService/UpdateLocation", "/stock.StockService/ReorderLocations",
        "/stock.StockService/CreateStockCount", "/stock.StockService/CancelStockCount",
        "/stock.StockService/SaveStockCountLine", "/stock.StockService/DeleteStockCountLine",
        "/stock.StockService/ApplyStockCount",
    };
    // The names of entities a terminal follows. An announcement with a name not in this set would
    // reach no pull, so the last loop checks each name against it.
    const std::set<std::string> trackedEntities = {"brands",     "products",   "services", "customers",   "org_config",
                                                   "promotions", "price_lists", "sii_cert", "notifications"};
    std::set<std::string> served;
    for (const auto* route : server->router().routes()) {
        served.insert(route->path);
        // Takes what follows the last slash: "/sale.SaleService/CreateSale" gives "CreateSale".
        const std::string method = route->path.substr(route->path.rfind('/') + 1);
        // Methods beginning with List or Get count as reads, all others as writes. A new write
        // therefore fails this test until it is either announced or entered in keptNowhere.
        const bool read = method.starts_with("List") || method.starts_with("Get");
        SCOPED_TRACE(route->path);
        if (read) {
            EXPECT_TRUE(devserver::announcedEntities(route->path).empty());
        } else if (!keptNowhere.count(route->path)) {
            EXPECT_FALSE(devserver::announcedEntities(route->path).empty());
        }
    }
    // The opposite direction: each announcement must belong to a served path, must not contradict
    // the exceptions above, and may name only tracked entities.
    for (const auto& [path, entities] : devserver::changeAnnouncements()) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(served.count(path));
        EXPECT_FALSE(keptNowhere.count(path));
        for (const auto& entity : entities) EXPECT_TRUE(trackedEntities.count(entity)) << entity;
    }
}

// Each price-list write and a category rename reach an open stream with what a till must pull.
TEST_F(DevServerCatalogTest, PriceListAndCategoryWritesReachAnOpenStream) {
    syncpb::WatchChangesRequest request;
    request.set_deviceid("dev-1");
    auto watched = watch(*channel, interceptor(), request);
    QCoreApplication::processEvents();
    api::PriceListServiceClient lists(*channel, interceptor());
    const std::string productId = search("").products(0).id();
    // Filled by the first write and used by the three after it, so the order of the table below
    // matters: create, set items, update, delete.
    std::string listId;

    // One step of the test: the call to make and the exact set of entities the stream must then
    // announce.
    struct Write {
        const char* name;
        std::function<void()> call;
        std::set<std::string> entities;
    };
    const Write writes[] = {
        {"CreatePriceList",
         [&] {
             pricelist::CreatePriceListRequest r;
             r.set_name("Feria");
             r.set_pricesincludetax(true);
             listId = run(lists.createPriceList(r)).pricelist().id();
         },
         {"price_lists"}},
        {"SetPriceListItems",
         [&] {
             pricelist::SetPriceListItemsRequest r;
             r.set_pricelistid(listId);
             r.add_upserts()->set_productid(productId);
             r.mutable_upserts(0)->set_unitpricecents(990);
             run(lists.setPriceListItems(r));
         },
         {"price_lists"}},
        {"UpdatePriceList",
         [&] {
             pricelist::UpdatePriceListRequest r;
             r.set_id(listId);
             r.set_name("Feria de invierno");
             r.set_pricesincludetax(true);
             run(lists.updatePriceList(r));
         },
         {"price_lists"}},
        {"DeletePriceList",
         [&] {
             pricelist::DeletePriceListRequest r;
             r.set_id(listId);
             run(lists.deletePriceList(r));
         },
         {"price_lists"}},
        {"UpdateCategory",
         [&] {
             const auto all = run(categories().listCategories({}));
             category::UpdateCategoryRequest r;
             r.set_id(all.categories(0).id());
             r.set_name(all.categories(0).name() + " y más");
             // The parent is sent back unchanged. Left out, it would be empty and could turn the
             // rename into a move to the top level.
             r.set_parentid(all.categories(0).parentid());
             run(categories().updateCategory(r));
         },
         {"products", "services"}},
    };
    for (const Write& write : writes) {
        SCOPED_TRACE(write.name);
        // Remembers how many events were there before the write, so the comparison below looks
        // only at the new ones.
        const size_t before = watched->events.size();
        write.call();
        // Waits for one event per expected entity, so a category rename needs two, products and
        // services. ASSERT ends the test on a timeout, because the later writes need the earlier
        // ones to have worked.
        ASSERT_TRUE(waitUntil([&] { return watched->events.size() >= before + write.entities.size(); }, 5000));
        std::set<std::string> announced;
        for (size_t i = before; i < watched->events.size(); ++i) announced.insert(watched->events[i].entitychanged().entity());
        // Compared as sets, so the order of arrival is free, but an unexpected entity fails as
        // well as a missing one.
        EXPECT_EQ(announced, write.entities);
    }
    watched->stream->cancel();
}

// No startSession here, so the stream is opened without a token. Opening it does not report the
// refusal; that arrives through the finished signal.
TEST_F(DevServerTest, TheChangeStreamNeedsASession) {
    syncpb::WatchChangesRequest request;
    request.set_deviceid("dev-1");
    api::SyncServiceClient client(*channel, interceptor());
    auto stream = client.watchChanges(request, api::CallOptions{});
    // Stays empty until the stream has ended, which keeps "not finished yet" apart from any status
    // code, including 0.
    std::optional<int> code;
    QObject::connect(stream.get(), &api::ServerStream::finished, [&](int c, const QString&) { code = c; });
    ASSERT_TRUE(waitUntil([&] { return code.has_value(); }, 5000));
    EXPECT_EQ(*code, 16);
}

// ---- a fresh terminal against the development server -------------------------------------------

class DevServerTerminalTest : public DevServerCatalogTest {
protected:
    // Builds a terminal next to the server: a container with the program's real wiring, but with
    // key, preferences and address replaced. The replacements come before the wiring and before
    // the first read, so no service is built with the ordinary ones.
    DevServerTerminalTest() {
        const QString keyFile = root.file(QStringLiteral("protection.key"));
        // The path is captured by value because the container may call this function after the
        // constructor has returned, when a reference to the local variable would no longer be
        // valid.
        terminal.overrideWith(dataProtectionProvider, [keyFile](Container&) {
            return std::make_shared<DataProtection>(std::make_shared<FileProtectionKeyStore>(keyFile));
        });
        terminal.overrideWithValue(preferencesProvider,
                                   std::make_shared<Preferences>(root.file(QStringLiteral("terminal.ini"))));
        auto config = std::make_shared<api::AppConfig>();
        // Both hosts point to the one server in this process, whose port and certificate file are
        // only known once it runs.
        config->coreHost = QStringLiteral("127.0.0.1");
        config->syncHost = QStringLiteral("127.0.0.1");
        config->apiKey = QString::fromLatin1(kDevServerTestKey);
        config->port = server->port();
        config->caFile = server->caFile();
        terminal.overrideWithValue(api::appConfigProvider, config);
        // Reconnects without a pause, so a dropped stream does not use up the time limits of the
        // tests.
        terminal.overrideWithValue(reconnectDelayProvider, std::make_shared<ReconnectDelay>([](int) { return 0; }));
        // The program's own wiring, as main does it.
        wireFeatureServices(terminal);
        // signIn and not startSession: the terminal gets a session of its own, while the test's
        // clients keep the one in store and play the part of another user on the server.
        const auto reply = signIn(kAdmin, kAdminPassword);
        orgId = QString::fromStdString(reply.orgid());
        run(terminal.read(sessionProvider)
                .save(std::make_shared<const AuthSession>(orgId, QString::fromStdString(reply.sessiontoken()),
                                                          QString::fromStdString(reply.userid()),
                                                          QStringLiteral("Carolina"), QStringLiteral("admin@losaromos.cl"),
                                                          QStringLiteral("admin"), QStringList{}, QStringList{})));
    }
    AppDatabase& db() { return terminal.read(appDatabaseProvider); }

    Container terminal;
    QString orgId;
};

TEST_F(DevServerTerminalTest, TheStartUpSyncFillsAFreshTerminalAndTheStreamKeepsItCurrent) {
    // Runs the start-up sync on an empty database. What follows compares the terminal's tables
    // with what the server's pulls return.
    run(terminal.read(syncCoordinatorProvider).runOnStartup(orgId));
    product::GetProductsSyncRequest all;
    all.set_lastupdatedat("");
    const auto serverProducts = run(products().getProductsSync(all));
    // Compared with the pull and not with the list, so the inactive products are counted too: the
    // terminal stores them as well.
    EXPECT_EQ(run(db().dao<ProductsDao>().countByOrg(orgId)), serverProducts.products_size());
    customer::GetCustomersSyncRequest everyone;
    everyone.set_lastupdatedat("");
    EXPECT_EQ(run(db().dao<CustomersDao>().countByOrg(orgId)), run(customers().getCustomersSync(everyone)).customers_size());
    EXPECT_GT(run(db().dao<ServicesDao>().countByOrg(orgId)), 0);
    EXPECT_GT(run(db().dao<BrandsDao>().countByOrg(orgId)), 0);
    // The organisation's settings must have arrived too, as the record of the issuer, with the
    // company name filled in.
    const auto issuer = run(db().dao<SiiEmisorConfigDao>().get(orgId));
    ASSERT_TRUE(issuer.has_value());
    EXPECT_FALSE(issuer->razonSocial.isEmpty());
    // The time of the last pull is kept per organisation, with its id at the end of the key.
    // Without it the next sync would have to fetch everything again.
    EXPECT_FALSE(terminal.read(preferencesProvider)
                     .getString(QStringLiteral("products_last_update_at_") + orgId)
                     .value_or(QString())
                     .isEmpty());

    // The stream: a product made on the server is on the terminal within a second.
    DeviceInfoEntity device;
    // A stream is opened for a terminal id, so the terminal is given a record before the watcher
    // starts.
    device.id = QStringLiteral("dev-1");
    device.storeId = QStringLiteral("s-1");
    device.name = QStringLiteral("Caja 1");
    device.createdAt = QStringLiteral("2026-05-01T10:00:00Z");
    run(terminal.read(deviceInfoProvider).save(device));
    // The cast presumes that the provider holds a SyncWatchServiceImpl, as wired above. Replacing
    // the service in the container with another class would make it invalid.
    auto& watcher = static_cast<SyncWatchServiceImpl&>(terminal.read(syncWatchServiceProvider));
    watcher.start(orgId);
    ASSERT_TRUE(waitUntil([&] { return watcher.connected(); }, 5000));
    // Lets whatever the connection sets off finish before the rows are counted. A pull still
    // running could otherwise shift the starting number.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 200) QCoreApplication::processEvents();
    const qint64 before = run(db().dao<ProductsDao>().countByOrg(orgId));
    QElapsedTimer clock;
    clock.start();
    product::CreateProductRequest create;
    create.set_sku("LIVE-1");
    create.set_name("Producto en vivo");
    create.set_unitpricecents(2500);
    run(products().createProduct(create));
    // Counts the rows in the terminal's own database, so the whole way is covered: the write, the
    // event, the pull and the save. waitUntil repeats the query until the row is there.
    ASSERT_TRUE(waitUntil([&] { return run(db().dao<ProductsDao>().countByOrg(orgId)) == before + 1; }, 5000));
    EXPECT_LT(clock.elapsed(), 1000);
    // Stopped before the test ends, so the watcher does not try to reconnect while container and
    // server are being taken down.
    watcher.stop();
}

// A manager saves a new price in the shop's list; the connected till charges it within seconds.
TEST_F(DevServerTerminalTest, AManagersNewListPriceReachesAConnectedTill) {
    const auto shops = run(stores().getStoresByOrg({}));
    ASSERT_GE(shops.stores_size(), 1);
    const auto shop = shops.stores(0);
    // The first shop must have a price list, since the new price is written into that list. With a
    // shop that charges the general price there would be nothing to change.
    ASSERT_FALSE(shop.pricelistid().empty());
    device::RegisterDeviceRequest reg;
    reg.set_storeid(shop.id());
    reg.set_name("Caja 1");
    reg.set_certfingerprint("aa:bb");
    reg.set_os("linux");
    const auto registered = run(devices().registerDevice(reg));
    DeviceInfoEntity device;
    device.id = QString::fromStdString(registered.id());
    // The terminal is tied to the shop whose list is changed below, which is what makes that list
    // the one it charges from.
    device.storeId = QString::fromStdString(shop.id());
    device.name = QStringLiteral("Caja 1");
    device.createdAt = QString::fromStdString(registered.createdat());
    run(terminal.read(deviceInfoProvider).save(device));
    // The full sync runs after the terminal has been saved and before the watcher starts, so the
    // lists are already in place and only the later change has to come through the stream.
    run(terminal.read(syncCoordinatorProvider).runOnStartup(orgId));
    auto& watcher = static_cast<SyncWatchServiceImpl&>(terminal.read(syncWatchServiceProvider));
    watcher.start(orgId);
    ASSERT_TRUE(waitUntil([&] { return watcher.connected(); }, 5000));

    const QString productId = QString::fromStdString(search("").products(0).id());
    PosPriceListResolver till(terminal);
    // Asks the till's own price resolver each time it is called, so polling it sees the new price
    // as soon as it is stored. It gives -1 when there is no price for the product, which no real
    // price equals.
    auto chargedCents = [&]() -> qint64 {
        const auto prices = run(till.prices(QStringLiteral("product"), {productId}));
        return prices.contains(productId) ? prices.value(productId).unitPriceCents : -1;
    };
    const qint64 before = chargedCents();
    pricelist::SetPriceListItemsRequest set;
    set.set_pricelistid(shop.pricelistid());
    auto* entry = set.add_upserts();
    entry->set_productid(productId.toStdString());
    // Picks a price that differs from the present one: 123400, or 123500 if the list already
    // charges 123400. Otherwise the wait below could succeed without any change arriving.
    entry->set_unitpricecents(before == 123400 ? 123500 : 123400);
    entry->set_active(true);
    QElapsedTimer clock;
    clock.start();
    run(api::PriceListServiceClient(*channel, interceptor()).setPriceListItems(set));
    // entry points into set, which is still alive, so the expected price is read from the request
    // that was sent. On a timeout the message shows what the till charges instead.
    EXPECT_TRUE(waitUntil([&] { return chargedCents() == entry->unitpricecents(); }, 5000))
        << "charged " << chargedCents();
    watcher.stop();
}

}  // namespace
}  // namespace palvenor::test

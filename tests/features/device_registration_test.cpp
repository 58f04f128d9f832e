/*
 * Runs device registration against a scripted server: listing shops, registering a terminal,
 * moving it to another shop. A test sets the reply for a method path, calls a datasource or the
 * setup notifier from the fixture's container, then looks at the request the server received and
 * at what was stored. The datasource tests pin how a gRPC status becomes an exception; the setup
 * tests go one level up, where failures become states with a Spanish text. A successful setup
 * leaves a saved record and, with a session, asks for a certificate pull.
 */
#include "device_test_fixture.h"

#include "core/diagnostics/app_logger.h"
#include "database/daos/device_info_dao.h"
#include "device.pb.h"
#include "features/device/data/device_grpc_datasource.h"
#include "features/device/domain/device_exceptions.h"
#include "features/device/domain/device_info_provider.h"
#include "features/device/presentation/device_setup_notifier.h"
#include "store.pb.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace palvenor;
using namespace palvenor::test;

namespace device_registration_test {

// gRPC method paths in the form /package.Service/Method. Replies are set and calls looked up under
// them, so they have to match the proto definitions exactly.
const std::string kStores = "/store.StoreService/GetStoresByOrg";
const std::string kRegister = "/device.DeviceService/RegisterDevice";
const std::string kMove = "/device.DeviceService/UpdateDeviceStore";

::store::GetStoresByOrgResponse twoStores() {
    ::store::GetStoresByOrgResponse r;
    // The ids come as s2, then s1, so a client that sorted them would be noticed. The second shop
    // sets only id and name; its other texts read as empty.
    auto* a = r.add_stores();
    a->set_id("s2");
    a->set_name("Providencia");
    a->set_address("Av. Providencia 1234");
    a->set_commune("Providencia");
    a->set_city("Santiago");
    a->set_pricelistid("pl-7");
    auto* b = r.add_stores();
    b->set_id("s1");
    b->set_name("Centro");
    return r;
}

::device::RegisterDeviceResponse registered(const std::string& lastSeen) {
    ::device::RegisterDeviceResponse r;
    // The last-seen field is set even when the text is empty, which the client has to read as no
    // time. Only the shop's id is filled in here, not its name or address.
    r.set_id("dev-42");
    r.set_storeid("s2");
    r.set_name("Caja 1");
    r.set_certfingerprint(DeviceFixture::kInstallationId);
    r.set_active(true);
    r.set_createdat("2026-05-01T12:00:00Z");
    r.set_lastseenat(lastSeen);
    r.set_os("linux");
    return r;
}

// Puts the kind and the text of a failure into one string, so a table can check both at once. The
// exception is caught by reference, which keeps its real type for the casts. Exceptions outside
// DeviceFeatureException pass through and fail the test.
template <class F>
QString failureText(F&& call) {
    try {
        call();
    } catch (const DeviceFeatureException& e) {
        const bool unknown = dynamic_cast<const UnknownDeviceException*>(&e) || dynamic_cast<const UnknownStoreException*>(&e);
        return unknown ? QStringLiteral("unknown:") + e.message() : e.message();
    }
    return QStringLiteral("<no failure>");
}

class DeviceRegistrationTest : public ::testing::Test {
protected:
    // GoogleTest builds a new test object for each test, so each one gets its own fixture.
    DeviceFixture fx;
};

TEST_F(DeviceRegistrationTest, ShopListKeepsServerOrderAndLeavesCommuneAndCityEmpty) {
    fx.server.on(kStores, Reply::message(twoStores()));
    const QList<StoreEntity> stores = run(fx.c.read(storeGrpcProvider).getStoresByOrg());
    ASSERT_EQ(stores.size(), 2);
    // The reply did carry a commune and a city, yet both are expected empty, while the address and
    // the price list id come through.
    EXPECT_EQ(stores[0], (StoreEntity{QStringLiteral("s2"), QStringLiteral("Providencia"),
                                      QStringLiteral("Av. Providencia 1234"), QString(), QString(),
                                      QStringLiteral("pl-7")}));
    EXPECT_EQ(stores[1].id, QStringLiteral("s1"));
    EXPECT_EQ(fx.server.lastCall(kStores).header("x-api-key"), std::optional<std::string>("test-api-key"));
}

TEST_F(DeviceRegistrationTest, RegistrationSendsShopNameFingerprintAndThisOs) {
    fx.server.on(kRegister, Reply::message(registered("")));
    const DeviceInfoEntity record = run(fx.c.read(registerDeviceProvider)(
        QStringLiteral("fp-x"), QStringLiteral("Caja 1"),
        StoreEntity{QStringLiteral("s2"), QStringLiteral("Providencia"), QStringLiteral("Av. Providencia 1234"), {}, {}, {}}));

    const auto sent = fx.server.lastCall(kRegister).as<::device::RegisterDeviceRequest>();
    EXPECT_EQ(sent.storeid(), "s2");
    EXPECT_EQ(sent.name(), "Caja 1");
    EXPECT_EQ(sent.certfingerprint(), "fp-x");
    EXPECT_EQ(sent.os(), "linux");
    // A new terminal has no last-seen time, and the field is left unset, not sent as an empty
    // text.
    EXPECT_FALSE(sent.has_lastseenat());

    EXPECT_EQ(record.id, QStringLiteral("dev-42"));
    // Shop name and address are not in the reply, so they come from the shop passed to the call,
    // while the id and the creation time are the server's. The environment is not in the reply
    // either and starts as production.
    EXPECT_EQ(record.storeName, QStringLiteral("Providencia"));
    EXPECT_EQ(record.storeAddress, QStringLiteral("Av. Providencia 1234"));
    EXPECT_EQ(record.environment, QStringLiteral("production"));
    EXPECT_EQ(record.createdAt, QStringLiteral("2026-05-01T12:00:00Z"));
    EXPECT_FALSE(record.lastSeenAt.has_value());  // an empty text is no time
}

TEST_F(DeviceRegistrationTest, ServerErrorsBecomeTheSpanishMessages) {
    struct Case {
        int code;
        std::string text;
        QString devices;  // RegisterDevice
        QString moves;    // UpdateDeviceStore
        QString stores;   // GetStoresByOrg
    };
    // Status 14 (unavailable) and 4 (deadline exceeded) give a fixed text in all three calls.
    // Status 6 (already exists) has a fixed text for the device calls only; listing shops treats
    // it as unknown, so "duplicado" becomes "unknown:duplicado". Status 9 (failed precondition) is
    // known to the move alone, where the server's text wins and the fixed one fills in when it is
    // empty. Unknown failures show the server's text, or the code when there is none.
    const QList<Case> cases = {
        {6, "", "Este dispositivo ya está registrado.", "Este dispositivo ya está registrado.",
         "unknown:Error desconocido (6)"},
        {6, "duplicado", "Este dispositivo ya está registrado.", "Este dispositivo ya está registrado.",
         "unknown:duplicado"},
        {14, "x", "No se pudo conectar con el servidor.", "No se pudo conectar con el servidor.",
         "No se pudo conectar con el servidor."},
        {4, "", "La solicitud tardó demasiado. Intenta de nuevo.", "La solicitud tardó demasiado. Intenta de nuevo.",
         "La solicitud tardó demasiado. Intenta de nuevo."},
        {9, "", "unknown:Error desconocido (9)", "El terminal tiene una caja abierta.", "unknown:Error desconocido (9)"},
        {9, "Caja 3 abierta", "unknown:Caja 3 abierta", "Caja 3 abierta", "unknown:Caja 3 abierta"},
        {7, "", "unknown:Error desconocido (7)", "unknown:Error desconocido (7)", "unknown:Error desconocido (7)"},
        {3, "tienda inválida", "unknown:tienda inválida", "unknown:tienda inválida", "unknown:tienda inválida"},
    };
    DeviceGrpcDatasource& devices = fx.c.read(deviceGrpcDatasourceProvider);
    StoreGrpcDatasource& stores = fx.c.read(storeGrpcProvider);
    for (const Case& k : cases) {
        // Setting a path again replaces its earlier reply, so each round sees only its own status.
        const Reply reply = Reply::status(k.code, k.text);
        fx.server.on(kRegister, reply);
        fx.server.on(kMove, reply);
        fx.server.on(kStores, reply);
        // Adds the code to failure messages. Codes 6 and 9 each have two rows, so the expected
        // text is needed to tell which one failed.
        SCOPED_TRACE(k.code);
        EXPECT_EQ(failureText([&] { run(devices.registerDevice("f", "n", "linux", "s")); }), k.devices);
        EXPECT_EQ(failureText([&] { run(devices.updateDeviceStore("d", "s")); }), k.moves);
        EXPECT_EQ(failureText([&] { run(stores.getStoresByOrg()); }), k.stores);
    }
    // The moving call's status 9 is its own exception, the one the store switch turns into a refusal.
    fx.server.on(kMove, Reply::status(9));
    // The table compares only texts and the unknown mark, so another known exception with the same
    // message would pass there; the type is checked here.
    EXPECT_THROW(run(devices.updateDeviceStore("d", "s")), DeviceStoreChangeBlockedException);
}

TEST_F(DeviceRegistrationTest, SetupRegistersSavesTheRecordAndStartsTheCertificatePull) {
    fx.signIn(QStringLiteral("org-1"));
    fx.server.on(kStores, Reply::message(twoStores()));
    fx.server.on(kRegister, Reply::message(registered("2026-05-01T12:05:00Z")));
    DeviceSetupNotifier& setup = fx.c.read(deviceSetupNotifierProvider);
    EXPECT_TRUE(std::holds_alternative<DeviceSetupLoadingStores>(setup.state()));

    run(setup.loadStores(QStringLiteral("org-1")));
    ASSERT_TRUE(std::holds_alternative<DeviceSetupReady>(setup.state()));
    // A copy, because registerDevice() replaces the state that owns the list and a reference into
    // it would dangle.
    const QList<StoreEntity> shops = std::get<DeviceSetupReady>(setup.state()).stores;
    ASSERT_EQ(shops.size(), 2);

    QList<int> seen;  // the state kinds in order
    // index() is the position in the state variant, so adding or reordering its alternatives
    // changes the numbers expected below. The connection is made after loadStores(), which keeps
    // that step out of the list.
    QObject::connect(&setup, &StateHolderBase::changed, [&] { seen << int(setup.state().index()); });
    run(setup.registerDevice(QStringLiteral("Caja 1"), shops[0], shops));
    EXPECT_EQ(seen, (QList<int>{2, 3}));  // registering, success

    const auto sent = fx.server.lastCall(kRegister).as<::device::RegisterDeviceRequest>();
    // The test passed only a name, the chosen shop and the shop list; the fingerprint and the OS
    // are added on the way to the server.
    EXPECT_EQ(sent.certfingerprint(), DeviceFixture::kInstallationId);
    EXPECT_EQ(sent.os(), "linux");
    EXPECT_EQ(sent.storeid(), "s2");

    const std::optional<DeviceInfoEntity> record = fx.c.read(deviceInfoProvider).device();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->id, QStringLiteral("dev-42"));
    EXPECT_EQ(record->storeName, QStringLiteral("Providencia"));
    EXPECT_EQ(record->lastSeenAt, std::optional<QString>(QStringLiteral("2026-05-01T12:05:00Z")));
    EXPECT_TRUE(run(fx.db().dao<DeviceInfoDao>().get()).has_value());
    EXPECT_TRUE(fx.prefs->contains(QStringLiteral("device_info_backup")));
    // Exactly one pull, with the signed-in organisation's id after the colon.
    EXPECT_EQ(fx.sync->pulls, QStringList{QStringLiteral("sii_cert:org-1")});
}

// The fingerprint is this installation's own: a UUID made at its first registration and kept in
// its preference store, never the machine's id (another user or a cloned disk shares that). A
// terminal registered before (with the machine's id, by an earlier release) keeps its fingerprint
// when it registers again, so the server keeps its id and its folio blocks.
TEST_F(DeviceRegistrationTest, TheFingerprintIsThisInstallationsOwnAndARegisteredTerminalKeepsIts) {
    // With no stored fingerprint, the registration has to make one. It is read back below under
    // its literal key, which also pins the name used in existing preference files.
    fx.prefs->remove(QLatin1String(DeviceFingerprintService::kFallbackKey));
    fx.server.on(kStores, Reply::message(twoStores()));
    fx.server.on(kRegister, Reply::message(registered("")));
    DeviceSetupNotifier& setup = fx.c.read(deviceSetupNotifierProvider);
    const QList<StoreEntity> shops = run(fx.c.read(storeGrpcProvider).getStoresByOrg());
    run(setup.registerDevice(QStringLiteral("Caja 1"), shops[1], shops));
    ASSERT_TRUE(std::holds_alternative<DeviceSetupSuccess>(setup.state()));

    const QString fallback = fx.prefs->getString(QStringLiteral("device_fingerprint_fallback")).value_or(QString());
    // The 4 that opens the third group is the UUID version and the 8, 9, a or b that opens the
    // fourth is the variant. Thirty-two hex digits without dashes do not match.
    static const QRegularExpression uuid4(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    EXPECT_TRUE(uuid4.match(fallback).hasMatch()) << fallback.toStdString();
    QFile machineId(QStringLiteral("/etc/machine-id"));
    // Compared only where the file can be opened. trimmed() drops the line end, which would
    // otherwise make the two differ even for the same id.
    if (machineId.open(QIODevice::ReadOnly)) { EXPECT_NE(fallback, QString::fromLatin1(machineId.readAll().trimmed())); }
    EXPECT_EQ(QString::fromStdString(fx.server.lastCall(kRegister).as<::device::RegisterDeviceRequest>().certfingerprint()),
              fallback);
    EXPECT_TRUE(fx.sync->pulls.isEmpty());  // no session: no certificate pull

    // A terminal that registered with the machine's id registers again (another name): the same
    // fingerprint goes, and it becomes this installation's own.
    DeviceInfoEntity earlier = *fx.c.read(deviceInfoProvider).device();
    // Only the record changes; the preference still holds the UUID. The next registration thus
    // finds two different fingerprints, and the record's has to win and replace the other.
    earlier.certFingerprint = QStringLiteral("3d1219c7c4c5404aaa1f6d2a48adfda4");
    run(fx.c.read(deviceInfoProvider).save(earlier));
    run(setup.registerDevice(QStringLiteral("Caja 1 (mesón)"), shops[1], shops));
    ASSERT_TRUE(std::holds_alternative<DeviceSetupSuccess>(setup.state()));
    EXPECT_EQ(fx.server.lastCall(kRegister).as<::device::RegisterDeviceRequest>().certfingerprint(),
              "3d1219c7c4c5404aaa1f6d2a48adfda4");
    EXPECT_EQ(fx.prefs->getString(QStringLiteral("device_fingerprint_fallback")),
              QStringLiteral("3d1219c7c4c5404aaa1f6d2a48adfda4"));
}

TEST_F(DeviceRegistrationTest, FailuresKeepTheShopsAndLeaveNoRecord) {
    fx.signIn(QStringLiteral("org-1"));
    DeviceSetupNotifier& setup = fx.c.read(deviceSetupNotifierProvider);

    fx.server.on(kStores, Reply::status(14));
    run(setup.loadStores(QString()));
    // No list was ever loaded, so the shops are nullopt, which is not the same as an empty list.
    EXPECT_EQ(std::get<DeviceSetupFailure>(setup.state()),
              (DeviceSetupFailure{std::nullopt, QStringLiteral("No se pudo conectar con el servidor.")}));

    fx.server.on(kStores, Reply::message(::store::GetStoresByOrgResponse()));
    run(setup.loadStores(QString()));
    // An organisation without shops is a valid answer: ready with an empty list, not a failure.
    EXPECT_EQ(std::get<DeviceSetupReady>(setup.state()).stores, QList<StoreEntity>());

    const QList<StoreEntity> shops = {StoreEntity{QStringLiteral("s1"), QStringLiteral("Centro"), {}, {}, {}, {}}};
    fx.server.on(kRegister, Reply::status(6, "ya existe"));
    run(setup.registerDevice(QStringLiteral("Caja 1"), shops[0], shops));
    // The server's "ya existe" is not shown, as status 6 has its own text. The shops in the
    // failure are those passed to registerDevice(), since the last load gave none.
    EXPECT_EQ(std::get<DeviceSetupFailure>(setup.state()),
              (DeviceSetupFailure{shops, QStringLiteral("Este dispositivo ya está registrado.")}));
    EXPECT_FALSE(fx.c.read(deviceInfoProvider).device().has_value());

    // The server accepted but the record could not be stored: the generic text, logged with its cause.
    fx.server.on(kRegister, Reply::message(registered("")));
    // The server still accepts, but the save now throws. The record must not be published and the
    // pull must not start, although org-1 is signed in.
    fx.db().close();
    run(setup.registerDevice(QStringLiteral("Caja 1"), shops[0], shops));
    EXPECT_EQ(std::get<DeviceSetupFailure>(setup.state()),
              (DeviceSetupFailure{shops, QStringLiteral("Error inesperado al registrar el dispositivo.")}));
    EXPECT_FALSE(fx.c.read(deviceInfoProvider).device().has_value());
    EXPECT_TRUE(fx.sync->pulls.isEmpty());

    // Flushed first, so that the entries just logged are in the text read back.
    AppLogger::flush();
    const QString log = run(AppLogger::readAll());
    // A refusal by the server is logged as "registro rechazado" with the text shown to the user.
    // Any other error is logged as "registro: " and its cause, of which only the start is checked.
    // Neither pattern matches the other's line.
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR [device] registro rechazado: Este dispositivo ya está registrado.")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR [device] registro: "))) << log.toStdString();
}

// A registration without a device id is no registration, and a shop without an id cannot be
// picked: the first fails with the unexpected-error text and stores nothing, the second is left out.
TEST_F(DeviceRegistrationTest, RepliesWithoutIdsAreNotTakenAsGiven) {
    fx.signIn(QStringLiteral("org-1"));
    DeviceSetupNotifier& setup = fx.c.read(deviceSetupNotifierProvider);

    ::store::GetStoresByOrgResponse shopsReply;
    // Missing and blank ids stand between good ones: five entries go in, counting the bare one
    // added below, and s1 and s2 come out in order. Three spaces count as no id, so testing only
    // for an empty text would let one through.
    for (const char* id : {"", "s1", "   ", "s2"}) {
        auto* shop = shopsReply.add_stores();
        shop->set_id(id);
        shop->set_name(std::string("Tienda ") + id);
    }
    shopsReply.add_stores();  // nothing at all
    fx.server.on(kStores, Reply::message(shopsReply));
    run(setup.loadStores(QString()));
    const QList<StoreEntity> shops = std::get<DeviceSetupReady>(setup.state()).stores;
    ASSERT_EQ(shops.size(), 2);
    EXPECT_EQ(shops[0].id, QStringLiteral("s1"));
    EXPECT_EQ(shops[1].id, QStringLiteral("s2"));

    for (const char* id : {"", "  "}) {
        SCOPED_TRACE(id);
        ::device::RegisterDeviceResponse reply = registered("");
        // All else in the reply is normal, so only the id can cause the failure. The call itself
        // ends without an error status, hence the generic text.
        reply.set_id(id);
        fx.server.on(kRegister, Reply::message(reply));
        run(setup.registerDevice(QStringLiteral("Caja 1"), shops[0], shops));
        EXPECT_EQ(std::get<DeviceSetupFailure>(setup.state()),
                  (DeviceSetupFailure{shops, QStringLiteral("Error inesperado al registrar el dispositivo.")}));
        EXPECT_FALSE(fx.c.read(deviceInfoProvider).device().has_value());
        // The copy has to be absent too, or the next load() would restore a record without an id.
        EXPECT_FALSE(fx.prefs->contains(QStringLiteral("device_info_backup")));
    }
    ::device::RegisterDeviceResponse empty;
    fx.server.on(kRegister, Reply::message(empty));
    run(setup.registerDevice(QStringLiteral("Caja 1"), shops[0], shops));
    EXPECT_TRUE(std::holds_alternative<DeviceSetupFailure>(setup.state()));
    EXPECT_FALSE(fx.c.read(deviceInfoProvider).device().has_value());
    // org-1 is signed in, so the missing pull is due to the failed registrations and not to a
    // missing session.
    EXPECT_TRUE(fx.sync->pulls.isEmpty());
}

}  // namespace

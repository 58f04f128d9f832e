#include "app/morvane_app.h"
#include "app_fixture.h"
#include "core/diagnostics/app_logger.h"
#include "core/router/app_router.h"
#include "core/router/dev_tools_unlock.h"
#include "core/security/device_key_store.h"
#include "features/auth/data/session_local_datasource.h"
#include "features/device/data/device_info_local_datasource.h"
#include "support/write_refusing_preferences.h"

#include <gtest/gtest.h>

using namespace palvenor;
using namespace palvenor::test;

namespace morvane_app_test {

const QStringList kStartsO1 = {
    QStringLiteral("sync.runOnStartup:o1"), QStringLiteral("watch.start:o1"),
    QStringLiteral("poller.start:o1"),      QStringLiteral("connectivity.start:o1"),
    QStringLiteral("notifications.start"),  QStringLiteral("desktop.start"),
    QStringLiteral("push.start")};
const QStringList kStops = {QStringLiteral("watch.stop"),         QStringLiteral("poller.stop"),
                            QStringLiteral("connectivity.stop"),  QStringLiteral("notifications.stop"),
                            QStringLiteral("desktop.stop"),       QStringLiteral("push.stop")};

QStringList startsFor(const QString& org) {
    QStringList out;
    for (QString s : kStartsO1) out << s.replace(QStringLiteral(":o1"), QStringLiteral(":") + org);
    return out;
}

class MorvaneAppTest : public ::testing::Test {
protected:
    AppFixture fx;
};

TEST_F(MorvaneAppTest, StartWithoutStoredSessionStartsNothing) {
    MorvaneApp app(fx.c);
    ASSERT_TRUE(fx.loaded());
    EXPECT_TRUE(fx.log->isEmpty()) << fx.log->join(QStringLiteral(", ")).toStdString();
}

TEST_F(MorvaneAppTest, OrganisationStartsServicesInOrderAndSignOutStopsThem) {
    MorvaneApp app(fx.c);
    ASSERT_TRUE(fx.loaded());

    run(fx.session().save(AppFixture::makeSession(QStringLiteral("o1"), QStringLiteral("t1"))));
    EXPECT_EQ(*fx.log, kStartsO1);

    // Same organisation, another sign-in: nothing starts or stops, nothing is signed out.
    fx.log->clear();
    run(fx.session().save(AppFixture::makeSession(QStringLiteral("o1"), QStringLiteral("t2"))));
    EXPECT_TRUE(fx.log->isEmpty()) << fx.log->join(QStringLiteral(", ")).toStdString();

    // Another organisation: every start again, in order, without stops (each start stops its
    // own previous run).
    run(fx.session().save(AppFixture::makeSession(QStringLiteral("o2"), QStringLiteral("t3"))));
    EXPECT_EQ(*fx.log, startsFor(QStringLiteral("o2")));

    // Sign-out: the previous token is signed out once (before the stops: listener order),
    // then the six services stop in order.
    fx.log->clear();
    run(fx.session().clear());
    QStringList expected{QStringLiteral("signOut:t3")};
    expected << kStops;
    EXPECT_EQ(*fx.log, expected);
}

TEST_F(MorvaneAppTest, EmptyOrganisationAndEmptyTokenCountAsNone) {
    MorvaneApp app(fx.c);
    ASSERT_TRUE(fx.loaded());

    // A session without organisation starts nothing; its end stops nothing; without a token
    // nothing is signed out.
    run(fx.session().save(AppFixture::makeSession(QString(), QString())));
    run(fx.session().clear());
    EXPECT_TRUE(fx.log->isEmpty()) << fx.log->join(QStringLiteral(", ")).toStdString();

    // From an organisation session without a token: stops, but no sign-out call.
    run(fx.session().save(AppFixture::makeSession(QStringLiteral("o1"), QString())));
    fx.log->clear();
    run(fx.session().clear());
    EXPECT_EQ(*fx.log, kStops);
}

TEST_F(MorvaneAppTest, RestartWhileSignedInStartsTheOrganisationsWork) {
    // A previous run of the program signed in and ended.
    {
        Container previousRun;
        fx.useStores(previousRun);
        run(previousRun.read(sessionProvider).save(AppFixture::makeSession(QStringLiteral("o1"), QStringLiteral("t1"))));
    }

    MorvaneApp app(fx.c);
    ASSERT_TRUE(fx.session().state().isLoading());
    // The update check passes while the session still loads: not complete yet.
    fx.update->setState(StartupUpdatePassthrough{});
    EXPECT_FALSE(fx.marker().startsWith(QStringLiteral("ok|"))) << fx.marker().toStdString();

    // The stored session arrives as a change: the seven starts, then the start-up is complete.
    ASSERT_TRUE(fx.loaded());
    ASSERT_NE(fx.session().session(), nullptr);
    EXPECT_EQ(*fx.log, kStartsO1);  // no sign-out, no stop before them
    EXPECT_TRUE(fx.marker().startsWith(QStringLiteral("ok|"))) << fx.marker().toStdString();
    EXPECT_EQ(fx.c.read(routerProvider).currentLocation(), QStringLiteral("/device-setup"));
}

TEST_F(MorvaneAppTest, FailedSessionLoadIsLoggedStartsNothingAndHoldsBackTheBootMarker) {
    // Signed in by an earlier release (its organisation key is still there) on a terminal whose
    // preference file no longer takes writes: the load cannot remove that key.
    const QString keyFile = fx.root.file(QStringLiteral("protection.key"));
    const QString refusing = writeRefusingPreferencesFile(fx.root.path(), [&](std::shared_ptr<Preferences> p) {
        auto keys = std::make_shared<DpapiDeviceKeyStore>(
            std::make_shared<DataProtection>(std::make_shared<FileProtectionKeyStore>(keyFile)));
        run(SessionLocalDatasource(p, keys).save(AppFixture::makeSession(QStringLiteral("o1"), QStringLiteral("t1"))));
        p->setString(QStringLiteral("session_org_key"), QStringLiteral("legacy"));
    });
    ASSERT_FALSE(refusing.isEmpty());
    fx.c.overrideWithValue(preferencesProvider, std::make_shared<Preferences>(refusing));

    MorvaneApp app(fx.c);
    ASSERT_TRUE(waitUntil([&] { return !fx.session().state().isLoading() && fx.device().state().hasValue(); }));
    ASSERT_TRUE(fx.session().state().hasError());
    fx.update->setState(StartupUpdatePassthrough{});
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();

    EXPECT_TRUE(fx.log->isEmpty()) << fx.log->join(QStringLiteral(", ")).toStdString();  // no sign-out, no service
    EXPECT_FALSE(fx.marker().startsWith(QStringLiteral("ok|"))) << fx.marker().toStdString();
    EXPECT_EQ(fx.c.read(routerProvider).currentLocation(), QStringLiteral("/login"));
    AppLogger::flush();
    const QString logText = run(AppLogger::readAll());
    EXPECT_TRUE(logText.contains(QStringLiteral("ERROR [boot] sesión: preferencias: no se pudo escribir \"session_org_key\"")))
        << logText.toStdString();
}

TEST_F(MorvaneAppTest, RejectionOfTheCurrentTokenClearsTheSession) {
    MorvaneApp app(fx.c);
    ASSERT_TRUE(fx.loaded());
    run(fx.session().save(AppFixture::makeSession(QStringLiteral("o1"), QStringLiteral("t-current"))));
    fx.log->clear();
    SessionRejectionSource& rejections = fx.c.read(sessionRejectionsProvider);

    // An older token (a call from before the last sign-in) leaves the session alone.
    rejections.publish(QStringLiteral("t-old"));
    rejections.publish(QString());
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    ASSERT_NE(fx.session().session(), nullptr);
    EXPECT_TRUE(fx.log->isEmpty());

    rejections.publish(QStringLiteral("t-current"));
    ASSERT_TRUE(waitUntil([&] { return fx.session().state().hasValue() && !fx.session().session(); }));
    EXPECT_EQ(fx.log->count(QStringLiteral("signOut:t-current")), 1);
    EXPECT_TRUE(fx.log->contains(QStringLiteral("push.stop")));
    EXPECT_EQ(fx.c.read(routerProvider).currentLocation(), QStringLiteral("/login"));
}

TEST_F(MorvaneAppTest, BootMarkerOkOnlyOnceUpdatePassedAndBothStatesLoaded) {
    MorvaneApp app(fx.c);
    ASSERT_TRUE(fx.loaded());
    // Session and device record loaded, the update check still running.
    EXPECT_FALSE(fx.marker().startsWith(QStringLiteral("ok|"))) << fx.marker().toStdString();

    fx.update->setState(StartupUpdateDownloading{QStringLiteral("2.0.0"), 50});
    EXPECT_FALSE(fx.marker().startsWith(QStringLiteral("ok|")));
    fx.update->setState(StartupUpdatePassthrough{});
    EXPECT_TRUE(fx.marker().startsWith(QStringLiteral("ok|"))) << fx.marker().toStdString();
}

// A device store whose loads fail while told to.
class FlakyDeviceDatasource : public DeviceInfoLocalDatasource {
public:
    bool failing = false;
    QCoro::Task<std::optional<DeviceInfoEntity>> load() override {
        if (failing) throw std::runtime_error("disco lleno");
        co_return std::nullopt;
    }
    QCoro::Task<void> save(DeviceInfoEntity) override { co_return; }
    QCoro::Task<void> clear() override { co_return; }
};

TEST_F(MorvaneAppTest, FailedDeviceLoadIsLoggedAndHoldsBackTheBootMarker) {
    auto store = std::make_shared<FlakyDeviceDatasource>();
    fx.c.overrideWithValue(deviceInfoLocalProvider, std::shared_ptr<DeviceInfoLocalDatasource>(store));
    MorvaneApp app(fx.c);
    ASSERT_TRUE(fx.loaded());
    store->failing = true;
    fx.device().invalidate();
    ASSERT_TRUE(waitUntil([&] { return fx.device().state().hasError(); }));
    fx.update->setState(StartupUpdatePassthrough{});
    EXPECT_FALSE(fx.marker().startsWith(QStringLiteral("ok|")));
    AppLogger::flush();
    const QString logText = run(AppLogger::readAll());
    EXPECT_TRUE(logText.contains(QStringLiteral("ERROR [boot] base local / dispositivo: disco lleno")))
        << logText.toStdString();

    // The record loads again: now the start-up is complete.
    store->failing = false;
    fx.device().invalidate();
    ASSERT_TRUE(waitUntil([&] { return fx.device().state().hasValue(); }));
    EXPECT_TRUE(fx.marker().startsWith(QStringLiteral("ok|")));
}

// A registration or a shop change while signed in pulls at once; the same record again, a
// reload or a record without a session does not.
TEST_F(MorvaneAppTest, ANewRegistrationOrAnotherShopRunsTheStartUpSyncAtOnce) {
    MorvaneApp app(fx.c);
    ASSERT_TRUE(fx.loaded());
    DeviceInfoEntity device;
    device.id = QStringLiteral("d1");
    device.storeId = QStringLiteral("s1");
    run(fx.device().save(device));
    EXPECT_TRUE(fx.log->isEmpty()) << fx.log->join(QStringLiteral(", ")).toStdString();
    run(fx.device().clear());

    run(fx.session().save(AppFixture::makeSession(QStringLiteral("o1"), QStringLiteral("t1"))));
    fx.log->clear();
    struct Step {
        const char* what;
        const char* storeId;
        QStringList expected;
    };
    const Step steps[] = {
        {"registered", "s1", {QStringLiteral("sync.runOnStartup:o1"), QStringLiteral("watch.start:o1")}},
        {"same record", "s1", {}},
        {"another shop", "s2", {QStringLiteral("sync.runOnStartup:o1")}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        fx.log->clear();
        device.storeId = QString::fromLatin1(step.storeId);
        run(fx.device().save(device));
        EXPECT_EQ(*fx.log, step.expected);
    }
    fx.log->clear();
    fx.device().invalidate();
    ASSERT_TRUE(waitUntil([&] { return fx.device().state().hasValue(); }));
    EXPECT_TRUE(fx.log->isEmpty()) << fx.log->join(QStringLiteral(", ")).toStdString();
}

TEST_F(MorvaneAppTest, RouterFollowsSessionDeviceAndDevToolsUnlock) {
    MorvaneApp app(fx.c);
    AppRouter& router = fx.c.read(routerProvider);
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/login"));
    ASSERT_TRUE(fx.loaded());

    run(fx.session().save(AppFixture::makeSession(QStringLiteral("o1"), QStringLiteral("t1"))));
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/device-setup"));

    DeviceInfoEntity device;
    device.id = QStringLiteral("d1");
    run(fx.device().save(device));
    router.go(QStringLiteral("/login"));
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/home"));

    // The developer tools open once unlocked, and lock again with the next sign-in.
    DevToolsUnlockNotifier& devTools = fx.c.read(devToolsUnlockedProvider);
    devTools.setUnlocked(true);
    router.go(QStringLiteral("/dev"));
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/dev"));
    run(fx.session().save(AppFixture::makeSession(QStringLiteral("o1"), QStringLiteral("t2"))));
    EXPECT_FALSE(devTools.unlocked());
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/home"));

    // Granted modules come from the session: a refused page sends the user home.
    run(fx.session().save(
        AppFixture::makeSession(QStringLiteral("o1"), QStringLiteral("t3"), {QStringLiteral("pos")})));
    router.go(QStringLiteral("/sales"));
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/home"));

    run(fx.session().clear());
    EXPECT_EQ(router.currentLocation(), QStringLiteral("/login"));
}

}  // namespace

namespace morvane_app_test {

// The program's own defaults (no update framework, no registration yet, nothing to sync):
// the start-up still completes.
TEST(MorvaneAppDefaultsTest, DefaultNeighboursLetTheStartUpComplete) {
    TempRoot root;
    BootMarker::resetForTests();
    BootMarker::begin();
    {
        Container c;
        const QString keyFile = root.file(QStringLiteral("protection.key"));
        c.overrideWith(dataProtectionProvider, [keyFile](Container&) {
            return std::make_shared<DataProtection>(std::make_shared<FileProtectionKeyStore>(keyFile));
        });
        c.overrideWithValue(preferencesProvider,
                            std::make_shared<Preferences>(root.file(QStringLiteral("preferences.ini"))));
        MorvaneApp app(c);
        ASSERT_TRUE(waitUntil([] {
            QFile f(BootMarker::markerPath());
            return f.open(QIODevice::ReadOnly) && f.readAll().startsWith("ok|");
        }));
        EXPECT_EQ(c.read(routerProvider).currentLocation(), QStringLiteral("/login"));
        EXPECT_FALSE(c.read(deviceInfoProvider).device().has_value());
    }
    BootMarker::resetForTests();
}

}  // namespace

#include "app/service_wiring.h"
#include "core/grpc/api_key_interceptor.h"

namespace morvane_app_test {

TEST_F(MorvaneAppTest, RejectionsOfTheCallInterceptorReachTheRootView) {
    wireFeatureServices(fx.c);
    MorvaneApp app(fx.c);
    ASSERT_TRUE(fx.loaded());
    run(fx.session().save(AppFixture::makeSession(QStringLiteral("o1"), QStringLiteral("t1"))));
    api::SessionRejections::instance()->publish(QStringLiteral("t1"));
    ASSERT_TRUE(waitUntil([&] { return fx.session().state().hasValue() && !fx.session().session(); }));
}

}  // namespace

/*
 * Runs the form that registers a terminal inside the whole app window, against a server on
 * loopback. Each test sets the server's answers before it saves a session, because a signed-in
 * user on an unregistered terminal is taken to the form, which then loads the shops. A submitted
 * form is checked locally, then needs a writable database, then asks the server. Success leaves a
 * stored device record and the route /home; a failure leaves a message and the form as it was
 * filled in.
 */
#include "app/app_frame.h"
#include "app/morvane_app.h"
#include "app_fixture.h"
#include "core/grpc/app_config.h"
#include "core/router/app_router.h"
#include "core/services/sync_runner.h"
#include "device.pb.h"
#include "features/device/data/device_repository_impl.h"
#include "features/device/device_feature.h"
#include "core/widgets/shared/busy_spinner.h"
#include "core/widgets/shared/snack_bar.h"
#include "core/theme/theme_provider.h"
#include "core/widgets/shared/widget_theme.h"
#include "database/database_provider.h"
#include "features/device/presentation/device_setup_page.h"
#include "mouse.h"
#include "support/view_test_kit.h"
#include "platform/machine_fingerprint.h"
#include "store.pb.h"
#include "support/loopback_grpc_server.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QScrollBar>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <sqlite3.h>

#include <gtest/gtest.h>

using namespace palvenor;
using namespace palvenor::test;

namespace device_setup_page_test {

// Full gRPC method paths, used as keys both to set an answer and to count or read the calls
// received.
const std::string kStores = "/store.StoreService/GetStoresByOrg";
const std::string kRegister = "/device.DeviceService/RegisterDevice";

// Stands in for the real sync: it notes each pull as "entity:org", for instance "sii_cert:org-1",
// and finishes at once without fetching anything.
class NotedSyncRunner : public SyncRunner {
public:
    QCoro::Task<void> pullEntity(QString entity, QString orgId) override {
        pulls << entity + QLatin1Char(':') + orgId;
        co_return;
    }
    QStringList pulls;
};

::store::GetStoresByOrgResponse shops() {
    ::store::GetStoresByOrgResponse r;
    auto* a = r.add_stores();
    a->set_id("s1");
    a->set_name("Centro");
    a->set_address("Ahumada 10");
    // This shop has no address, so the form also meets an entry without one.
    auto* b = r.add_stores();
    b->set_id("s2");
    b->set_name("Providencia");
    return r;
}

// Answers for shop s2 and with the same fingerprint that SetUp stores. It carries the shop's id
// but sets no shop name, so the name in the saved record has to be found on the client's side.
Reply registeredReply() {
    ::device::RegisterDeviceResponse r;
    r.set_id("dev-7");
    r.set_storeid("s2");
    r.set_name("Caja 1");
    r.set_certfingerprint("installation-7");
    r.set_active(true);
    r.set_createdat("2026-05-01T12:00:00Z");
    r.set_os("linux");
    return Reply::message(r);
}

// A signed-in user on an unregistered terminal, the frame shown, the server on loopback.
class DeviceSetupPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both overrides precede the app, so nothing built later can pick up the real
        // configuration or sync runner.
        fx.c.overrideWithValue(api::appConfigProvider, server.appConfig(fx.root.path()));
        fx.c.overrideWithValue(syncRunnerProvider, std::shared_ptr<SyncRunner>(sync));
        // This installation's identity, made by an earlier registration.
        fx.c.read(preferencesProvider).setString(QLatin1String(DeviceFingerprintService::kFallbackKey),
                                                 QStringLiteral("installation-7"));
        app = std::make_unique<MorvaneApp>(fx.c);
        // Registered before the frame is built, so the setup page is available when the route
        // first asks for it.
        registerDeviceFeature(fx.c);
        fx.update->setState(StartupUpdatePassthrough{});
        frame.reset(app->buildFrame(nullptr));
        frame->resize(1000, 700);
        frame->show();
        // A fatal failure in SetUp skips the test body, so each test can count on stored state
        // having been loaded.
        ASSERT_TRUE(fx.loaded());
    }
    void TearDown() override {
        // The frame goes before the app that built it, and both before the server and the
        // container, which are members destroyed later.
        frame.reset();
        app.reset();
    }

    // Saves a session with no device record beside it, which is what leads to the setup page.
    void signIn() { run(fx.session().save(AppFixture::makeSession(QStringLiteral("org-1"), QStringLiteral("t1")))); }
    // Finds the page by object name and casts without a check, so the name alone vouches for the
    // type. With no such page the result is null.
    DeviceSetupPage* page() {
        return static_cast<DeviceSetupPage*>(frame->findChild<QWidget*>(QStringLiteral("deviceSetupPage")));
    }
    AppRouter& router() { return fx.c.read(routerProvider); }

    AppFixture fx;
    LoopbackGrpcServer server;
    std::shared_ptr<NotedSyncRunner> sync = std::make_shared<NotedSyncRunner>();
    std::unique_ptr<MorvaneApp> app;
    std::unique_ptr<AppFrame> frame;
};

TEST_F(DeviceSetupPageTest, PickAShopRegisterAndGoHome) {
    server.on(kStores, Reply::message(shops()));
    // The delay of 150 ms keeps the call open long enough to see the form busy after the click.
    server.on(kRegister, registeredReply().after(std::chrono::milliseconds(150)));
    signIn();
    // Checked without a wait: the route must already have changed when saving the session returns.
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/device-setup"));
    DeviceSetupPage* p = page();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(waitUntil([&] { return p->shownView() == QStringLiteral("form"); }));
    EXPECT_EQ(p->storeField()->count(), 2);
    EXPECT_EQ(p->storeField()->currentIndex(), -1);  // nothing chosen at first

    // Blanks only and no shop: both refused, nothing sent.
    p->nameField()->setText(QStringLiteral("   "));
    // The name is three blanks, which must count as empty, and no shop is chosen. One click has to
    // show both errors rather than stop at the first.
    click(p->submitButton());
    EXPECT_TRUE(p->nameError()->isVisible());
    EXPECT_EQ(p->nameError()->text(), QStringLiteral("Ingresa un nombre"));
    EXPECT_TRUE(p->storeError()->isVisible());
    EXPECT_EQ(p->storeError()->text(), QStringLiteral("Selecciona una tienda"));
    EXPECT_EQ(server.callCount(kRegister), 0);

    // The blanks around the name are there to be trimmed: the request further down must carry
    // "Caja 1".
    p->nameField()->setText(QStringLiteral("  Caja 1 "));
    // Index 1 is the second shop, s2 "Providencia", which the request and the saved record are
    // compared with below.
    p->storeField()->setCurrentIndex(1);
    click(p->submitButton());
    EXPECT_FALSE(p->nameError()->isVisible());
    // While the server answers, the form is busy.
    EXPECT_FALSE(p->nameField()->isEnabled());
    EXPECT_FALSE(p->storeField()->isEnabled());
    EXPECT_FALSE(p->submitButton()->isEnabled());
    // The button drops its caption while busy, so an empty text is part of the busy state.
    EXPECT_TRUE(p->submitButton()->text().isEmpty());

    ASSERT_TRUE(waitUntil([&] { return router().currentLocation() == QStringLiteral("/home"); }));
    const auto sent = server.lastCall(kRegister).as<::device::RegisterDeviceRequest>();
    EXPECT_EQ(sent.name(), "Caja 1");
    EXPECT_EQ(sent.storeid(), "s2");
    EXPECT_EQ(sent.certfingerprint(), "installation-7");
    // Holds when the test runs on Linux, as the client reports its own system.
    EXPECT_EQ(sent.os(), "linux");
    const std::optional<DeviceInfoEntity> record = fx.device().device();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->storeName, QStringLiteral("Providencia"));
    // Compares the whole list: a registration starts exactly one pull, for the organisation signed
    // in.
    EXPECT_EQ(sync->pulls, QStringList{QStringLiteral("sii_cert:org-1")});
    // The router's location and the page shown are kept separately, so both are checked.
    EXPECT_EQ(frame->pageArea()->currentLocation(), QStringLiteral("/home"));
}

// A user who works in some shops only registers the terminal in one of them, as the shop picker
// offers; a user without such a list is offered every shop of the organisation.
TEST_F(DeviceSetupPageTest, TheShopListHoldsOnlyTheShopsTheUserWorksIn) {
    server.on(kStores, Reply::message(shops()));
    const struct {
        const char* what;
        // An empty list sets no limit, rather than allowing no shop. With {"s2"} only
        // "Providencia" remains of the two shops the server returns.
        QStringList permitted;
        QStringList offered;
    } cases[] = {
        {"no list", {}, {QStringLiteral("Centro"), QStringLiteral("Providencia")}},
        {"one shop", {QStringLiteral("s2")}, {QStringLiteral("Providencia")}},
        {"both shops", {QStringLiteral("s1"), QStringLiteral("s2")}, {QStringLiteral("Centro"), QStringLiteral("Providencia")}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Builds the session in full to pass the permitted shops, which differ in each case.
        run(fx.session().save(std::make_shared<const AuthSession>(
            QStringLiteral("org-1"), QStringLiteral("t1"), QStringLiteral("u1"), QStringLiteral("Ana"),
            QStringLiteral("ana@example.cl"), QStringLiteral("cashier"), k.permitted, QStringList{})));
        ASSERT_TRUE(waitUntil([&] { return page() != nullptr; }));
        // Each case opens the page anew, so its shops are loaded for this session.
        page()->loadStores();
        ASSERT_TRUE(waitUntil([&] { return page()->shownView() == QStringLiteral("form"); }));
        QStringList offered;
        // Reads the texts in the field's order, so the comparison also fixes that the shops keep
        // the server's order.
        for (int i = 0; i < page()->storeField()->count(); ++i) offered << page()->storeField()->itemText(i);
        EXPECT_EQ(offered, k.offered);
    }
}

TEST_F(DeviceSetupPageTest, FailuresShowTheirMessageAndKeepTheForm) {
    // Status 14 is gRPC's UNAVAILABLE, which the page words as a failed connection, both in its
    // error view and in the snack bar.
    server.on(kStores, Reply::status(14));
    signIn();
    DeviceSetupPage* p = page();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(waitUntil([&] { return p->shownView() == QStringLiteral("error"); }));
    EXPECT_EQ(p->errorMessage()->text(), QStringLiteral("No se pudo conectar con el servidor."));
    EXPECT_TRUE(p->snackBar()->isVisible());
    EXPECT_EQ(p->snackBar()->message(), QStringLiteral("No se pudo conectar con el servidor."));

    // "Reintentar" loads again.
    server.on(kStores, Reply::message(shops()).after(std::chrono::milliseconds(100)));
    // The new answer is held for 100 ms, so the loading view lasts long enough for the first wait
    // to catch it before the form appears.
    click(p->retryButton());
    ASSERT_TRUE(waitUntil([&] { return p->shownView() == QStringLiteral("loading"); }));
    ASSERT_TRUE(waitUntil([&] { return p->shownView() == QStringLiteral("form"); }));

    // A refused registration keeps the typed name and the chosen shop.
    server.on(kRegister, Reply::status(6));
    p->nameField()->setText(QStringLiteral("Caja 2"));
    p->storeField()->setCurrentIndex(0);
    click(p->submitButton());
    // Status 6 is gRPC's ALREADY_EXISTS, shown with its own text. Waiting for the message also
    // makes sure the call has ended before the fields are examined.
    ASSERT_TRUE(waitUntil([&] { return p->snackBar()->message() == QStringLiteral("Este dispositivo ya está registrado."); }));
    EXPECT_EQ(p->shownView(), QStringLiteral("form"));
    EXPECT_TRUE(p->nameField()->isEnabled());
    EXPECT_EQ(p->nameField()->text(), QStringLiteral("Caja 2"));
    EXPECT_EQ(p->storeField()->currentText(), QStringLiteral("Centro"));
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/device-setup"));
    // A refused registration must leave no local record, or the terminal would pass for a
    // registered one.
    EXPECT_FALSE(fx.device().device().has_value());
}

// Another program holds the database for writing when the form is sent: the server is not
// asked, so it keeps no terminal that this one could not record; once the file is free again
// the same form registers.
TEST_F(DeviceSetupPageTest, ADatabaseThatCannotBeWrittenNowAsksNothingOfTheServer) {
    server.on(kStores, Reply::message(shops()));
    server.on(kRegister, registeredReply());
    signIn();
    DeviceSetupPage* p = page();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(waitUntil([&] { return p->shownView() == QStringLiteral("form"); }));

    // A second connection to the same file plays the other program.
    sqlite3* outside = nullptr;
    ASSERT_EQ(sqlite3_open(fx.c.read(appDatabaseProvider).path().toUtf8().constData(), &outside), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, with nothing written; a plain BEGIN would take
    // it only at its first write and leave the database free here.
    ASSERT_EQ(sqlite3_exec(outside, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    p->nameField()->setText(QStringLiteral("Caja 1"));
    p->storeField()->setCurrentIndex(1);
    click(p->submitButton());
    const QString busy =
        QStringLiteral("No se registró el dispositivo: la base de datos local estaba ocupada. Intenta de nuevo.");
    // Streams the message actually shown, so a failure tells which other one came up.
    ASSERT_TRUE(waitUntil([&] { return p->snackBar()->message() == busy; })) << p->snackBar()->message().toStdString();
    // The order matters: had the server been asked first, it would hold a terminal with no record
    // here.
    EXPECT_EQ(server.callCount(kRegister), 0);
    EXPECT_EQ(p->shownView(), QStringLiteral("form"));
    EXPECT_EQ(p->nameField()->text(), QStringLiteral("Caja 1"));
    EXPECT_FALSE(fx.device().device().has_value());
    // Releases the write lock; the second click can succeed only after this.
    ASSERT_EQ(sqlite3_exec(outside, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(outside);

    click(p->submitButton());
    ASSERT_TRUE(waitUntil([&] { return router().currentLocation() == QStringLiteral("/home"); }));
    // One call in all, from the second click, as the first never got as far as the server.
    EXPECT_EQ(server.callCount(kRegister), 1);
    ASSERT_TRUE(fx.device().device().has_value());
    EXPECT_EQ(fx.device().device()->id, QStringLiteral("dev-7"));
}

}  // namespace

namespace device_setup_page_test {

// Sends each character as a key press straight to the field, so the edit counts as typed by a
// user, which setText() would not. Being in this namespace, it is found before the typeInto of
// palvenor::test.
void typeInto(QLineEdit* edit, const QString& text) {
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(edit, &press);
    }
}

::store::GetStoresByOrgResponse manyShops(int count) {
    ::store::GetStoresByOrgResponse r;
    // Counts from 1, so the item at index 3 is shop s4.
    for (int i = 1; i <= count; ++i) {
        auto* s = r.add_stores();
        s->set_id(QStringLiteral("s%1").arg(i).toStdString());
        s->set_name(QStringLiteral("Sucursal número %1 de la cadena").arg(i).toStdString());
    }
    return r;
}

// At 1366x768 the form's messages take places kept for them: the shop field and the button stay
// where they were, so a click aimed at them before "Registrar dispositivo" lands on them after.
TEST_F(DeviceSetupPageTest, MessagesDoNotMoveTheFieldsBelowThem) {
    server.on(kStores, Reply::message(shops()));
    signIn();
    frame->resize(1366, 768);
    DeviceSetupPage* p = page();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(waitUntil([&] { return p->shownView() == QStringLiteral("form"); }));
    // Lets the resize and the layout settle before the positions are measured; the same pause
    // precedes each later comparison.
    spin(50);
    const QPoint store = centreInWindow(p->storeField());
    const QPoint submit = centreInWindow(p->submitButton());
    // Nothing is filled in, so this click brings up both messages at once, the most that could
    // push the fields down.
    clickInWindow(p->submitButton());
    ASSERT_TRUE(p->nameError()->isVisible());
    ASSERT_TRUE(p->storeError()->isVisible());
    spin(50);
    EXPECT_EQ(centreInWindow(p->storeField()), store);
    EXPECT_EQ(centreInWindow(p->submitButton()), submit);
    saveThemedScreenshots(frame.get(), QStringLiteral("device_setup_refused"));
    clickInWindow(frame.get(), centreInWindow(p->nameField()));
    typeInto(p->nameField(), QStringLiteral("Caja 2"));
    EXPECT_FALSE(p->nameError()->isVisible());
    spin(50);
    // The name's message is gone by now, and its place must stay kept: the button may not move up
    // either.
    EXPECT_EQ(centreInWindow(p->submitButton()), submit);
}

TEST_F(DeviceSetupPageTest, ShopFieldPromptsErrorsShowTheirBorderAndGoOnceFixed) {
    // Sets the theme before the page is built, so that the border drawn and the colour it is
    // compared with belong to the same theme.
    applyTheme(*static_cast<QApplication*>(QCoreApplication::instance()), AppTheme::light());
    server.on(kStores, Reply::message(manyShops(7)));
    signIn();
    DeviceSetupPage* p = page();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(waitUntil([&] { return p->shownView() == QStringLiteral("form"); }));
    EXPECT_EQ(p->storeField()->placeholderText(), QStringLiteral("Selecciona una tienda"));
    // The prompt is a placeholder and not an item, so with nothing chosen the current text stays
    // empty.
    EXPECT_EQ(p->storeField()->currentText(), QString());

    click(p->submitButton());
    // The error state is a dynamic property on the field, apart from the message's visibility, so
    // the two are checked separately.
    EXPECT_TRUE(p->nameField()->property("error").toBool());
    EXPECT_TRUE(p->storeField()->property("error").toBool());
    // The border is the error colour, as on the sign-in page.
    const QImage picture = p->nameField()->grab().toImage();
    // Samples the middle of the top edge, where the border runs straight, away from the corners.
    EXPECT_EQ(picture.pixelColor(picture.width() / 2, 0).rgb(), widgetTheme(p).input.errorBorder.rgb());

    typeInto(p->nameField(), QStringLiteral("Caja 1"));
    EXPECT_FALSE(p->nameError()->isVisible());
    EXPECT_FALSE(p->nameField()->property("error").toBool());
    // Each error goes with its own field: typing a name must not clear the shop's message.
    EXPECT_TRUE(p->storeError()->isVisible());
    p->storeField()->setCurrentIndex(3);
    EXPECT_FALSE(p->storeError()->isVisible());
    EXPECT_FALSE(p->storeField()->property("error").toBool());

    // The list shows every shop, none cut.
    p->storeField()->showPopup();
    QAbstractItemView* list = p->storeField()->view();
    ASSERT_TRUE(waitUntil([&] { return list->isVisible(); }));
    EXPECT_GE(p->storeField()->maxVisibleItems(), p->storeField()->count());
    // A scroll range of 0 means no row lies outside the list, so all seven shops are in view at
    // once.
    EXPECT_EQ(list->verticalScrollBar()->maximum(), 0);
    for (int row = 0; row < p->storeField()->count(); ++row) {
        const QRect r = list->visualRect(list->model()->index(row, 0));
        // A row lower than the font's height would cut its text.
        EXPECT_GE(r.height(), list->fontMetrics().height()) << row;
    }
    // The popup is a window of its own, so it is closed before the frame is torn down.
    p->storeField()->hidePopup();
}

}  // namespace

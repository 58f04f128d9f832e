// A newcomer's path through the program's own wiring: sign in on the login page, the home page
// with the cards the permissions allow, a card opening its module, "Mi cuenta" with its sheet,
// and the sign-out back to the login page. Screenshots of both homes and the sheet in both
// themes go to build/<preset>/tests/artifacts/.

#include "app/app_frame.h"
#include "app/first_page_watch.h"
#include "app/morvane_app.h"
#include "app/service_wiring.h"
#include "app_fixture.h"
#include "auth.pb.h"
#include "core/diagnostics/app_logger.h"
#include "core/grpc/call_bridge.h"
#include "core/grpc/app_config.h"
#include "core/router/app_router.h"
#include "core/theme/material_icons.h"
#include "core/theme/theme_provider.h"
#include "core/widgets/app_shell/app_shell_page_bar.h"
#include "core/widgets/window_title_bar.h"
#include "features/auth/presentation/auth_form_widgets.h"
#include "features/auth/presentation/login_page.h"
#include "features/home/presentation/home_page.h"
#include "features/pos/presentation/pages/pos_page.h"
#include "features/user_preferences/presentation/user_preferences_sheet.h"
#include "store.pb.h"
#include "support/loopback_grpc_server.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <iostream>

namespace palvenor {
namespace home_flow_test {

using test::Reply;
using test::run;
using test::waitUntil;

void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

template <class T>
T* shownTopLevel() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) return t;
    }
    return nullptr;
}

class HomeFlowTest : public ::testing::Test {
protected:
    HomeFlowTest() {
        loadMaterialIconsFont();
        app.c.overrideWithValue(api::appConfigProvider, server.appConfig(app.root.path()));
        wireFeatureServices(app.c);
        server.on("/auth.AuthService/SignOut", Reply::message(::auth::SignOutResponse()));
        ::store::GetStoresByOrgResponse stores;
        for (const char* name : {"Centro", "Mall"}) {
            auto* s = stores.add_stores();
            s->set_id(std::string("id-") + name);
            s->set_name(name);
        }
        server.on("/store.StoreService/GetStoresByOrg", Reply::message(stores));
        root = std::make_unique<MorvaneApp>(app.c);
        frame.reset(root->buildFrame(nullptr));
        theme = std::make_unique<ThemeApplier>(qapp(), app.c.read(themeModeProvider));
        frame->setThemeApplier(theme.get());
        frame->resize(1280, 800);
        frame->show();
    }
    ~HomeFlowTest() override {
        // Calls still on the wire (the server sign-out) complete while their server and container live.
        EXPECT_TRUE(waitUntil([] { return api::unaryCallsInFlight() == 0; }));
        run(app.c.read(themeModeProvider).setMode(ThemeMode::Light));
        frame.reset();
        theme.reset();
        root.reset();
    }
    static QApplication& qapp() { return *static_cast<QApplication*>(QCoreApplication::instance()); }
    AppRouter& router() { return root->router(); }
    HomePage* home() { return frame->findChild<HomePage*>(); }
    LoginPage* loginPage() { return frame->findChild<LoginPage*>(); }

    void registerTerminal() {
        DeviceInfoEntity record;
        record.id = QStringLiteral("dev-1");
        record.storeId = QStringLiteral("id-Centro");
        record.storeName = QStringLiteral("Centro");
        record.storeAddress = QStringLiteral("Av. Matta 100, Santiago");
        record.name = QStringLiteral("Caja 1");
        run(app.device().save(record));
    }
    // Signs in on the login page as a user with these module keys.
    void signInAs(const std::string& name, const std::vector<std::string>& modules) {
        ::auth::SignInResponse reply;
        reply.set_orgid("org-a");
        reply.set_sessiontoken("tok-" + name);
        reply.set_userid("u-" + name);
        reply.set_name(name);
        reply.set_email(name + "@losaromos.cl");
        for (const auto& m : modules) reply.add_modules(m);
        server.on("/auth.AuthService/SignIn", Reply::message(reply));
        ASSERT_TRUE(waitUntil([&] { return router().currentLocation() == "/login" && loginPage(); }));
        LoginPage* page = loginPage();
        page->usernameField()->edit()->setText(QString::fromStdString(name));
        page->passwordField()->edit()->setText(QStringLiteral("clave-segura"));
        page->signInButton()->click();
        ASSERT_TRUE(waitUntil([&] { return router().currentLocation() == "/home" && home() &&
                                           home()->shownBody() == "body"; }));
    }
    void setTheme(ThemeMode mode) {
        run(app.c.read(themeModeProvider).setMode(mode));
        ASSERT_TRUE(waitUntil([&] { return !frame->themeFading(); }, 2000));
    }
    // The frame with the program's own dialogs drawn over it, as the user sees the window.
    void shoot(const QString& name) {
        spin(300);
        QPixmap picture = frame->grab();
        QPainter painter(&picture);
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w == frame.get() || !w->isVisible() || !qobject_cast<QDialog*>(w)) continue;
            w->render(&painter, w->mapToGlobal(QPoint(0, 0)) - frame->mapToGlobal(QPoint(0, 0)));
        }
        painter.end();
        QDir().mkpath(QStringLiteral("artifacts"));
        const QString path = QFileInfo(QStringLiteral("artifacts/") + name).absoluteFilePath();
        ASSERT_TRUE(picture.save(path)) << path.toStdString();
        std::cout << "screenshot: " << path.toStdString() << std::endl;
    }
    QStringList cardKeys() {
        QStringList keys;
        for (ModuleCard* c : home()->cards()) keys << c->module().key;
        return keys;
    }

    test::AppFixture app;
    test::LoopbackGrpcServer server;
    std::unique_ptr<MorvaneApp> root;
    std::unique_ptr<AppFrame> frame;
    std::unique_ptr<ThemeApplier> theme;
};

TEST_F(HomeFlowTest, AdminSignsInMovesThroughHomeAndSignsOut) {
    ASSERT_TRUE(app.loaded());
    registerTerminal();
    app.update->setState(StartupUpdatePassthrough{});
    const std::vector<std::string> all{"pos", "catalog", "sales", "purchases", "commitments", "users", "settings"};
    signInAs("Carolina", all);
    EXPECT_EQ(cardKeys(), (QStringList{"pos", "catalog", "sales", "purchases", "commitments", "users", "settings"}));
    EXPECT_TRUE(home()->greeting()->text().contains(QStringLiteral("Carolina")));
    EXPECT_EQ(home()->storeLabel()->text(), "Centro · Av. Matta 100, Santiago");

    // A card opens its module; the way back leads home.
    home()->findChild<ModuleCard*>(QStringLiteral("moduleCard_catalog"))->click();
    ASSERT_TRUE(waitUntil([&] { return router().currentLocation() == "/catalog"; }));
    ASSERT_TRUE(router().pop());
    ASSERT_TRUE(waitUntil([&] { return home() && home()->shownBody() == "body"; }));

    for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
        setTheme(mode);
        const QString suffix = mode == ThemeMode::Dark ? QStringLiteral("dark") : QStringLiteral("light");
        shoot(QStringLiteral("home_admin_") + suffix + QStringLiteral(".png"));
        frame->resize(900, 700);
        shoot(QStringLiteral("home_admin_900_") + suffix + QStringLiteral(".png"));
        frame->resize(1280, 800);
    }

    // "Mi cuenta" opens the sheet once, however often it is pressed.
    frame->titleBar()->accountButton()->click();
    UserPreferencesSheet* sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (sheet = shownTopLevel<UserPreferencesSheet>()) != nullptr; }));
    frame->titleBar()->accountButton()->click();
    QCoreApplication::processEvents();
    int sheets = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) sheets += qobject_cast<UserPreferencesSheet*>(w) && w->isVisible();
    EXPECT_EQ(sheets, 1);
    EXPECT_EQ(sheet->userName()->text(), "Carolina");
    ASSERT_TRUE(waitUntil([&] { return !sheet->changeStoreButton()->isHidden() && sheet->changeStoreButton()->isEnabled(); }));
    shoot(QStringLiteral("account_sheet_dark.png"));
    // The theme changes from the sheet itself.
    sheet->themeSegments()[1]->click();
    ASSERT_TRUE(waitUntil([&] { return !theme->current().isDark && !frame->themeFading(); }, 3000));
    shoot(QStringLiteral("account_sheet_light.png"));

    sheet->signOutButton()->click();
    SignOutConfirmDialog* confirm = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (confirm = shownTopLevel<SignOutConfirmDialog>()) != nullptr; }));
    shoot(QStringLiteral("sign_out_confirm_light.png"));
    confirm->confirmButton()->click();
    ASSERT_TRUE(waitUntil([&] { return router().currentLocation() == "/login" && loginPage(); }));
    EXPECT_FALSE(app.session().session());
    ASSERT_TRUE(waitUntil([&] { return server.callCount("/auth.AuthService/SignOut") == 1; }));
}

// The start's log tells when the window first became usable: once, for the first page a person can
// work on, never for the update screen shown before it.
TEST_F(HomeFlowTest, TheFirstUsableWindowIsLoggedOnce) {
    const auto readyLines = [] { return QString(run(AppLogger::readAll())).count(QStringLiteral("ventana lista: ")); };
    const qsizetype before = readyLines();
    QElapsedTimer started;
    started.start();
    const FirstPageWatch watch(*frame, router(), started);
    // What starts the check of the file's pages in the program.
    int ready = 0;
    QObject::connect(&watch, &FirstPageWatch::ready, [&ready] { ++ready; });
    ASSERT_TRUE(app.loaded());
    registerTerminal();
    // The update screen is painted meanwhile: it is no usable window.
    ASSERT_TRUE(waitUntil([&] { return frame->updateGate()->isVisible() && !frame->updateGate()->showingChild(); }));
    frame->repaint();
    QCoreApplication::processEvents();  // a report would be queued behind the paint
    EXPECT_FALSE(watch.reported());
    EXPECT_EQ(ready, 0);

    app.update->setState(StartupUpdatePassthrough{});
    ASSERT_TRUE(waitUntil([&] { return watch.reported(); }));
    EXPECT_EQ(ready, 1);
    AppLogger::flush();
    const QString log = run(AppLogger::readAll());
    EXPECT_TRUE(log.contains(QStringLiteral("ventana lista: /login ("))) << log.right(400).toStdString();
    // Signing in leads home: the start was reported already.
    signInAs("Pedro", {"pos"});
    frame->repaint();
    QCoreApplication::processEvents();
    AppLogger::flush();
    EXPECT_EQ(readyLines(), before + 1);
    EXPECT_EQ(ready, 1);
}

TEST_F(HomeFlowTest, CashierSeesOnlyThePointOfSale) {
    ASSERT_TRUE(app.loaded());
    registerTerminal();
    app.update->setState(StartupUpdatePassthrough{});
    signInAs("Pedro", {"pos"});
    EXPECT_EQ(cardKeys(), QStringList{"pos"});
    EXPECT_EQ(home()->groupLabels(), QStringList{"OPERACIONES"});
    for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
        setTheme(mode);
        shoot(QStringLiteral("home_cashier_") +
              (mode == ThemeMode::Dark ? QStringLiteral("dark") : QStringLiteral("light")) + QStringLiteral(".png"));
    }
    home()->cards()[0]->click();
    ASSERT_TRUE(waitUntil([&] { return router().currentLocation() == "/pos"; }));
    // The card leads to the selling page itself, with its search-or-scan input.
    ASSERT_TRUE(waitUntil([&] {
        QWidget* page = frame->pageArea()->currentPage();
        return page && page->findChild<PosPage*>() && page->findChild<PosPage*>()->isVisible();
    }));
}

TEST_F(HomeFlowTest, EscapeClosesTheNotificationsDrawer) {
    ASSERT_TRUE(app.loaded());
    registerTerminal();
    app.update->setState(StartupUpdatePassthrough{});
    signInAs("Carolina", {});
    frame->activateWindow();
    QApplication::setActiveWindow(frame.get());
    frame->titleBar()->notificationButton()->click();
    ASSERT_TRUE(frame->isEndDrawerOpen());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : frame.get(), &escape);
    EXPECT_FALSE(frame->isEndDrawerOpen());
}

TEST(WindowGeometry, OpensInsideTheAvailableArea) {
    struct Case {
        QRect available;
        QSize size;
    };
    const Case cases[] = {
        {QRect(0, 0, 1920, 1040), QSize(1280, 800)},
        {QRect(0, 0, 1366, 728), QSize(1280, 728)},   // 1366×768 with a 40-pixel panel
        {QRect(0, 32, 1366, 736), QSize(1280, 736)},  // a panel on top
        {QRect(0, 0, 1024, 600), QSize(1024, 600)},
        {QRect(0, 0, 320, 400), QSize(320, 400)},     // smaller than the minimum: the area wins
    };
    for (const Case& c : cases) {
        const QRect g = initialWindowGeometry(kWindowPreferredSize, kWindowMinimumSize, c.available);
        EXPECT_EQ(g.size(), c.size) << c.available.width();
        EXPECT_TRUE(c.available.contains(g)) << c.available.width();
    }
    EXPECT_LT(kWindowMinimumSize.width(), 800);
}

TEST_F(HomeFlowTest, NarrowWindowsKeepTheirPages) {
    ASSERT_TRUE(app.loaded());
    app.update->setState(StartupUpdatePassthrough{});
    ASSERT_TRUE(waitUntil([&] { return loginPage() != nullptr; }));
    // The login page, the home page and a module page fit a window narrower than 800.
    EXPECT_LE(frame->minimumSizeHint().width(), kWindowMinimumSize.width());
    registerTerminal();
    signInAs("Carolina", {});
    EXPECT_LE(frame->minimumSizeHint().width(), kWindowMinimumSize.width());
    frame->resize(560, 700);
    shoot(QStringLiteral("home_admin_560_light.png"));
    router().push(QStringLiteral("/catalog"));
    ASSERT_TRUE(waitUntil([&] { return router().currentLocation() == "/catalog"; }));
    EXPECT_LE(frame->minimumSizeHint().width(), kWindowMinimumSize.width());
    // A module page keeps the menu button in the narrow shell...
    AppShellPageBar* bar = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (bar = frame->pageArea()->findChild<AppShellPageBar*>()) && bar->isVisible(); }));
    EXPECT_EQ(bar->leading(), AppShellPageBar::Leading::Menu);
    shoot(QStringLiteral("catalog_560_light.png"));
    // ...and a page outside a shell (one not built yet) a way back home.
    router().go(QStringLiteral("/purchases/new"));
    ASSERT_TRUE(waitUntil([&] {
        bar = frame->pageArea()->currentPage() ? frame->pageArea()->currentPage()->findChild<AppShellPageBar*>() : nullptr;
        return bar && bar->isVisible();
    }));
    EXPECT_EQ(bar->leading(), AppShellPageBar::Leading::Back);
    bar->leadingButton()->click();
    ASSERT_TRUE(waitUntil([&] { return router().currentLocation() == "/home"; }));
}

}  // namespace
}  // namespace palvenor

// Support staff's path by mouse and keyboard through the program's own wiring: hold the version
// for 5 s on the home page, give the developer-tools password, open the tools from the home card
// and visit each of them, coming back with the back arrow. Screenshots in both themes.

#include "app/app_frame.h"
#include "app/morvane_app.h"
#include "app/service_wiring.h"
#include "app_fixture.h"
#include "core/grpc/call_bridge.h"
#include "auth.pb.h"
#include "core/grpc/app_config.h"
#include "core/router/app_router.h"
#include "core/router/dev_tools_unlock.h"
#include "core/theme/material_icons.h"
#include "core/widgets/app_footer.h"
#include "devtools.pb.h"
#include "features/devtools/presentation/app_logs_page.h"
#include "features/devtools/presentation/db_local_tools_page.h"
#include "features/devtools/presentation/dev_tools_home_page.h"
#include "features/devtools/presentation/dev_tools_password_dialog.h"
#include "features/devtools/presentation/dev_widgets.h"
#include "features/devtools/presentation/sii_certification_page.h"
#include "features/home/presentation/home_page.h"
#include "features/updates/presentation/updater_status_page.h"
#include "mouse.h"
#include "store.pb.h"
#include "support/loopback_grpc_server.h"
#include "support/view_test_kit.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <mutex>

namespace palvenor {
namespace dev_tools_flow_test {

using test::Reply;
using test::run;
using test::waitUntil;

// Builds the whole app on a loopback server that checks the password, with helpers that move
// between pages and wait for each arrival.
class DevToolsFlowTest : public ::testing::Test {
protected:
    DevToolsFlowTest() {
        loadMaterialIconsFont();
        // The server's address must be in the container before the services are wired and the app
        // is built from it.
        app.c.overrideWithValue(api::appConfigProvider, server.appConfig(app.root.path()));
        wireFeatureServices(app.c);
        server.on("/auth.AuthService/SignOut", Reply::message(::auth::SignOutResponse()));
        server.on("/store.StoreService/GetStoresByOrg", Reply::message(::store::GetStoresByOrgResponse()));
        // The handler captures a copy of the shared pointer and not the fixture, so the list it
        // writes to lives as long as the handler does.
        auto typed = passwords;
        server.on("/devtools.DevToolsService/VerifyDevToolsPassword", [typed](const test::ReceivedCall& call) {
            const auto request = call.as<::devtools::VerifyDevToolsPasswordRequest>();
            {
                // The test reads this list too, so both sides take the mutex; the lock covers the
                // push alone and is released before the reply is built.
                std::lock_guard lock(typed->mutex);
                typed->seen.push_back(request.password());
            }
            ::devtools::VerifyDevToolsPasswordResponse reply;
            // A wrong password is still a successful call, answered with valid set to false. The
            // dialog's error text therefore comes from the reply and not from a failed call.
            reply.set_valid(request.password() == "clave-soporte");
            return Reply::message(reply);
        });
        root = std::make_unique<MorvaneApp>(app.c);
        frame.reset(root->buildFrame(nullptr));
        frame->resize(1180, 780);
        frame->show();
    }
    ~DevToolsFlowTest() override {
        // Calls still on the wire complete while their server and container live.
        EXPECT_TRUE(test::waitUntil([] { return api::unaryCallsInFlight() == 0; }));
        // The frame goes before the app that built it; the server and the container, being
        // members, outlast both.
        frame.reset();
        root.reset();
    }
    AppRouter& router() { return root->router(); }
    // A view of the page the router shows now (not one still fading out).
    template <class T>
    T* page() {
        QWidget* current = frame->pageArea()->currentPage();
        if (!current) return nullptr;
        // The page may itself be the wanted type or hold it somewhere inside, as with DevPageBar.
        // The result is null when neither is so, which lets waits use this call as a condition.
        if (auto* t = qobject_cast<T*>(current)) return t;
        return current->findChild<T*>();
    }
    // Stores a registered terminal first and the session second: a signed-in user on an
    // unregistered terminal would be sent to the device setup instead of /home.
    void signIn() {
        DeviceInfoEntity record;
        record.id = QStringLiteral("dev-1");
        record.storeId = QStringLiteral("id-Centro");
        record.storeName = QStringLiteral("Centro");
        record.name = QStringLiteral("Caja 1");
        run(app.device().save(record));
        run(app.session().save(test::AppFixture::makeSession("org-a", "tok-a")));
        app.update->setState(StartupUpdatePassthrough{});
        // Checks the route and the page together, since the location can change before the page is
        // in place.
        ASSERT_TRUE(waitUntil([&] { return router().currentLocation() == "/home" && page<HomePage>(); }));
    }
    // Clicks a tool's card and waits for its page.
    template <class P>
    P* openTool(const QString& title, const QString& location) {
        devtools::DevToolsHomePage* home = page<devtools::DevToolsHomePage>();
        EXPECT_NE(home, nullptr);
        // ASSERT cannot be used in a function that returns a value, so a missing home page is
        // reported by EXPECT and handed on as null; callers check the result.
        if (!home) return nullptr;
        for (devtools::DevToolCard* card : home->cards()) {
            // Picks the card by its exact title. If none matches, nothing is clicked and the wait
            // below fails, naming the location.
            if (card->title() == title) test::click(card);
        }
        EXPECT_TRUE(waitUntil([&] { return router().currentLocation() == location && page<P>(); }, 5000)) << location.toStdString();
        return page<P>();
    }
    // Only for pages directly under the tools' home, because it waits for /dev.
    void back() {
        auto* bar = page<devtools::DevPageBar>();
        ASSERT_NE(bar, nullptr);
        bar->backButton()->click();
        ASSERT_TRUE(waitUntil([&] { return router().currentLocation() == "/dev" && page<devtools::DevToolsHomePage>(); }, 5000));
    }

    // What the server received, shared between its handler and the test.
    struct Typed {
        std::mutex mutex;
        std::vector<std::string> seen;
    };
    // Declared before the server, and so destroyed after it.
    std::shared_ptr<Typed> passwords = std::make_shared<Typed>();
    test::AppFixture app;
    test::LoopbackGrpcServer server;
    std::unique_ptr<MorvaneApp> root;
    std::unique_ptr<AppFrame> frame;
};

using devtools::DevToolsHomePage;

TEST_F(DevToolsFlowTest, HoldUnlockAndVisitEveryTool) {
    ASSERT_TRUE(app.loaded());
    signIn();
    // Before the unlock the home page has no card for the tools; the same search must find one
    // later.
    EXPECT_EQ(page<HomePage>()->findChild<QWidget*>(QStringLiteral("moduleCard_dev")), nullptr);

    // Holding the version for 5 s opens the password dialog.
    AppFooter* footer = page<HomePage>()->footer();
    ASSERT_NE(footer, nullptr);
    // Pressed without a release: the button stays down while the wait below runs the event loop,
    // so the hold can reach its 5 s. The limit of 8000 ms leaves 3 s to spare.
    test::press(footer->versionLabel());
    devtools::DevToolsPasswordDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = test::findVisible<devtools::DevToolsPasswordDialog>(nullptr, 0)) != nullptr; }, 8000));
    test::release(footer->versionLabel());

    // A wrong password keeps it open with its error; the right one unlocks.
    test::typeInto(dialog->passwordField(), QStringLiteral("otra"));
    test::pressEnter(dialog->passwordField());
    ASSERT_TRUE(waitUntil([&] { return dialog->errorText() == QStringLiteral("Contraseña incorrecta"); }, 8000));
    // Emptied first, so that the second try sends "clave-soporte" alone and not joined to the
    // earlier text.
    dialog->passwordField()->clear();
    test::typeInto(dialog->passwordField(), QStringLiteral("clave-soporte"));
    test::pressEnter(dialog->passwordField());
    ASSERT_TRUE(waitUntil([&] { return app.c.read(devToolsUnlockedProvider).unlocked(); }, 8000));
    {
        std::lock_guard lock(passwords->mutex);
        // Compares the whole list, so each Enter must have sent exactly one request, in the order
        // typed.
        EXPECT_EQ(passwords->seen, (std::vector<std::string>{"otra", "clave-soporte"}));
    }

    // The home page now offers the tools.
    QWidget* card = nullptr;
    // Looks up page and card anew on each round, because the home page may be rebuilt after the
    // unlock; the card found last is the one clicked.
    ASSERT_TRUE(waitUntil([&] { return page<HomePage>() && (card = page<HomePage>()->findChild<QWidget*>(QStringLiteral("moduleCard_dev"))); }, 5000));
    test::click(card);
    ASSERT_TRUE(waitUntil([&] { return router().currentLocation() == "/dev" && page<DevToolsHomePage>(); }, 5000));
    test::saveThemedScreenshots(frame.get(), QStringLiteral("flow_dev_home"), 300);

    auto* updates = openTool<updates::UpdaterStatusPage>(QStringLiteral("Actualizaciones"), QStringLiteral("/dev/updates"));
    ASSERT_NE(updates, nullptr);
    EXPECT_FALSE(updates->startupText().isEmpty());
    test::saveThemedScreenshots(frame.get(), QStringLiteral("flow_dev_updates"), 300);
    back();

    auto* logs = openTool<devtools::AppLogsPage>(QStringLiteral("Registros"), QStringLiteral("/dev/logs"));
    ASSERT_NE(logs, nullptr);
    // The entries arrive after the page does, so the picture waits for them.
    ASSERT_TRUE(waitUntil([&] { return logs->loaded(); }, 5000));
    test::saveThemedScreenshots(frame.get(), QStringLiteral("flow_dev_logs"), 300);
    back();

    auto* db = openTool<devtools::DbLocalToolsPage>(QStringLiteral("Base de datos local"), QStringLiteral("/dev/db"));
    ASSERT_NE(db, nullptr);
    // The table cards also appear later than the page, and the loop below needs them to be there.
    ASSERT_TRUE(waitUntil([&] { return !db->cards().isEmpty(); }, 8000));
    test::saveThemedScreenshots(frame.get(), QStringLiteral("flow_dev_db"), 300);
    // A table card opens its rows.
    for (devtools::DevToolCard* t : db->cards()) {
        if (t->title() == QStringLiteral("device_info_local")) test::click(t);
    }
    ASSERT_TRUE(waitUntil([&] { return router().currentLocation() == "/dev/db/table"; }, 5000));
    test::saveThemedScreenshots(frame.get(), QStringLiteral("flow_dev_db_table"), 300);
    // Goes back through the router, since back() expects to land on /dev and the table's rows
    // return to /dev/db.
    ASSERT_TRUE(router().pop());
    ASSERT_TRUE(waitUntil([&] { return router().currentLocation() == "/dev/db"; }, 5000));
    // From /dev/db the way back is the tools' home again, where the next card is looked for.
    back();

    auto* cert = openTool<devtools::SiiCertificationPage>(QStringLiteral("Certificación SII"), QStringLiteral("/dev/sii-cert"));
    ASSERT_NE(cert, nullptr);
    test::saveThemedScreenshots(frame.get(), QStringLiteral("flow_dev_sii_cert"), 300);
    back();
}

}  // namespace dev_tools_flow_test
}  // namespace palvenor

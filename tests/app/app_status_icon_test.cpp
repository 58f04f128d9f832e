// The title bar's status icon: what the status rows and the connection make it show, the panel
// it opens (a snapshot, one at a time), and its place in the window's title bar.

#include "app/app_frame.h"
#include "app/morvane_app.h"
#include "app_fixture.h"
#include "core/widgets/window_title_bar.h"
#include "database/daos/app_status_dao.h"
#include "database/database_provider.h"
#include "features/home/presentation/app_status_icon.h"
#include "features/sync/sync_services.h"
#include "platform/connectivity.h"
#include "support/view_test_kit.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QPointer>

#include <gtest/gtest.h>


namespace app_status_icon_test {
using namespace palvenor;
using namespace palvenor::test;

// Builds one row as the DAO would return it; fromUtf8 keeps accented names such as "Catálogo"
// whole.
AppStatusData statusRow(const char* code, const char* name, const char* status) {
    return AppStatusData{QString::fromUtf8(code), QString::fromUtf8(name), QString::fromUtf8(status)};
}

// The codes identify the rows: writing a second time under the same code updates that row instead
// of adding another.
const char* const kSales = "SALE_SYNC_STATUS";
const char* const kCatalogue = "PRODUCT_SYNC_STATUS";

// Checks the rule by itself, with no widget or database, so every combination of switch, rows and
// connection can be listed.
TEST(AppStatusLookRule, OfflineOrAnErrorRowWarns) {
    const QList<AppStatusData> allOk = {statusRow(kSales, "Ventas", "OK"), statusRow(kCatalogue, "Catálogo", "OK")};
    const QList<AppStatusData> oneError = {statusRow(kSales, "Ventas", "OK"), statusRow(kCatalogue, "Catálogo", "ERROR")};
    // An empty text and a lower-case "error" both count as fine for the icon: only the exact text
    // "ERROR" warns.
    const QList<AppStatusData> odd = {statusRow(kSales, "Ventas", ""), statusRow(kCatalogue, "Catálogo", "error")};
    struct Case {
        const char* what;
        bool visible;
        // No value means the rows are not known, which hides the icon even offline; an empty list
        // means they were read and there are none, and then being offline warns.
        std::optional<QList<AppStatusData>> rows;
        bool online;
        AppStatusLook look;
    };
    const Case cases[] = {
        {"loading or failed", true, std::nullopt, false, AppStatusLook::hidden},
        {"online, no rows", true, QList<AppStatusData>{}, true, AppStatusLook::hidden},
        {"offline, no rows", true, QList<AppStatusData>{}, false, AppStatusLook::warning},
        {"online, all OK", true, allOk, true, AppStatusLook::ok},
        {"offline, all OK", true, allOk, false, AppStatusLook::warning},
        {"online, one ERROR", true, oneError, true, AppStatusLook::warning},
        {"other texts are not errors", true, odd, true, AppStatusLook::ok},
        {"switched off", false, oneError, false, AppStatusLook::hidden},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the streamed
    // text says which case it was.
    for (const Case& k : cases) EXPECT_EQ(appStatusLook(k.visible, k.rows, k.online), k.look) << k.what;
}

// The panel is stricter than the icon. A line is good only when its text is "OK", so the empty
// status of "Otro" gives false here, while the same empty text leaves the icon at ok.
TEST(AppStatusLookRule, PanelLinesStartWithTheConnection) {
    using Line = AppStatusPanel::Line;
    EXPECT_EQ(AppStatusPanel::linesFor({}, false), (QList<Line>{{"Conexión", false, "SIN CONEXIÓN"}}));
    EXPECT_EQ(AppStatusPanel::linesFor({statusRow(kSales, "Sincronización de Ventas", "OK"),
                                        statusRow(kCatalogue, "Sincronización de Catálogo", "ERROR"),
                                        statusRow("X", "Otro", "")},
                                       true),
              (QList<Line>{{"Conexión", true, "OK"},
                           {"Sincronización de Ventas", true, "OK"},
                           {"Sincronización de Catálogo", false, "ERROR"},
                           {"Otro", false, ""}}));
}

// Gives each test its own container, a connection it can switch by hand and a shown window to hold
// the icon.
class AppStatusIconTest : public ::testing::Test {
protected:
    AppStatusIconTest() {
        // The fake goes in before any icon reads the provider. The cast gives the provider the
        // pointer type it holds, while the fixture keeps the fake's own type to call set() on it.
        fx.c.overrideWithValue(connectivityProvider, std::static_pointer_cast<Connectivity>(connectivity));
        window.resize(900, 600);
        // A child widget reports isVisible() only while its window is shown, so the visibility
        // checks depend on this.
        window.show();
    }
    ~AppStatusIconTest() override {
        // Closes panels left open by a test and lets their pending events run while the window and
        // the container still exist; the members are destroyed only after this body.
        for (auto* panel : window.findChildren<AppStatusPanel*>()) panel->reject();
        QCoreApplication::processEvents();
    }
    void write(const char* code, const char* name, const char* status) {
        run(fx.c.read(appDatabaseProvider).dao<AppStatusDao>().upsert(code, name, status));
    }
    // Counts visible panels only, since a closed one may remain a child of the window until it is
    // deleted.
    int openPanels() {
        int n = 0;
        for (auto* panel : window.findChildren<AppStatusPanel*>()) n += panel->isVisible() ? 1 : 0;
        return n;
    }

    // Members are destroyed from the last to the first, so the window and the icon in it go before
    // the container that the icon uses.
    AppFixture fx;
    std::shared_ptr<FakeConnectivity> connectivity = std::make_shared<FakeConnectivity>();
    QWidget window;
};

TEST_F(AppStatusIconTest, FollowsTheRowsAndTheConnection) {
    auto* bar = new QHBoxLayout(&window);
    auto* icon = new AppStatusIcon(fx.c, &window);
    bar->addWidget(icon);
    icon->watch();
    // The icon is hidden before its first read too, so without this wait the next check would pass
    // without proving anything about an empty table.
    ASSERT_TRUE(waitUntil([&] { return icon->rows().has_value(); }));
    EXPECT_EQ(icon->look(), AppStatusLook::hidden) << "online with an empty table";
    EXPECT_FALSE(icon->isVisible());

    connectivity->set({"none"});
    // No wait here: a change of connection must reach the icon within the set() call, unlike a
    // written row, which is waited for below.
    EXPECT_EQ(icon->look(), AppStatusLook::warning);
    EXPECT_TRUE(icon->isVisible());
    EXPECT_EQ(icon->toolTip(), QStringLiteral("Hay servicios con error"));
    saveThemedScreenshots(icon, QStringLiteral("app_status_icon_warning"));

    // Back online first, because offline would keep the warning whatever the rows say.
    connectivity->set({"wifi"});
    write(kSales, "Sincronización de Ventas", "OK");
    ASSERT_TRUE(waitUntil([&] { return icon->look() == AppStatusLook::ok; }));
    EXPECT_EQ(icon->toolTip(), QStringLiteral("Todos los servicios OK"));
    saveThemedScreenshots(icon, QStringLiteral("app_status_icon_ok"));

    write(kCatalogue, "Sincronización de Catálogo", "ERROR");
    ASSERT_TRUE(waitUntil([&] { return icon->look() == AppStatusLook::warning; }));
    // The same code again, so the ERROR row itself becomes empty; with sales at OK nothing is left
    // to warn about.
    write(kCatalogue, "Sincronización de Catálogo", "");
    ASSERT_TRUE(waitUntil([&] { return icon->look() == AppStatusLook::ok; })) << "an empty status is not an error";
}

TEST_F(AppStatusIconTest, PanelIsASnapshotAndOpensOnce) {
    write(kSales, "Sincronización de Ventas", "OK");
    write(kCatalogue, "Sincronización de Catálogo", "ERROR");
    auto* icon = new AppStatusIcon(fx.c, &window);
    icon->watch();
    // Both rows must be in before the click, as the panel keeps what the icon knows at that
    // moment.
    ASSERT_TRUE(waitUntil([&] { return icon->rows() && icon->rows()->size() == 2; }));

    icon->click();
    icon->click();  // a second quick click opens nothing more
    AppStatusPanel* panel = findVisible<AppStatusPanel>(&window);
    ASSERT_NE(panel, nullptr);
    // Lets a second panel, had one been queued, appear before the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(openPanels(), 1);
    const QList<AppStatusPanel::Line> lines = panel->lines();
    // One line for the connection plus two rows, so index 2 is the catalogue, the second row
    // written.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[2], (AppStatusPanel::Line{"Sincronización de Catálogo", false, "ERROR"}));
    saveThemedScreenshots(panel, QStringLiteral("app_status_panel"));

    write(kCatalogue, "Sincronización de Catálogo", "OK");
    ASSERT_TRUE(waitUntil([&] { return icon->look() == AppStatusLook::ok; }));
    // The icon has already moved to ok, so the new row has arrived; the panel must still equal the
    // copy taken before the write.
    EXPECT_EQ(panel->lines(), lines) << "the open panel keeps what it showed";

    // Closing may delete the panel. The QPointer then turns null, where the raw pointer would
    // dangle, and the wait accepts either outcome.
    QPointer<AppStatusPanel> first(panel);
    panel->reject();
    ASSERT_TRUE(waitUntil([&] { return !first || !first->isVisible(); }));
    QCoreApplication::processEvents();
    icon->click();  // the guard is free again
    AppStatusPanel* again = findVisible<AppStatusPanel>(&window);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->lines()[2], (AppStatusPanel::Line{"Sincronización de Catálogo", true, "OK"}));
}

TEST_F(AppStatusIconTest, OfflineWithNoRowsShowsOnlyTheConnection) {
    // Set before the icon exists, so the icon has to pick up the present state and not just later
    // changes.
    connectivity->set({"none"});
    auto* icon = new AppStatusIcon(fx.c, &window);
    icon->watch();
    // The warning also proves that the read has finished, since unknown rows would keep the icon
    // hidden.
    ASSERT_TRUE(waitUntil([&] { return icon->look() == AppStatusLook::warning; }));
    icon->click();
    AppStatusPanel* panel = findVisible<AppStatusPanel>(&window);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->lines(), (QList<AppStatusPanel::Line>{{"Conexión", false, "SIN CONEXIÓN"}}));
}

TEST_F(AppStatusIconTest, StandsFirstInTheTitleBarOnceSignedIn) {
    MorvaneApp app(fx.c);
    // Declared after the app that builds it, so the frame is destroyed first.
    std::unique_ptr<AppFrame> frame(app.buildFrame(nullptr));
    frame->resize(1000, 700);
    frame->show();
    QLayout* actions = frame->titleBar()->actionsWidget()->layout();
    ASSERT_NE(actions, nullptr);
    ASSERT_GT(actions->count(), 0);
    EXPECT_EQ(actions->itemAt(0)->widget(), frame->statusIcon());
    EXPECT_FALSE(frame->statusIcon()->rows().has_value()) << "nothing is read before a sign-in";

    ASSERT_TRUE(fx.loaded());
    // Saving a session is what starts the icon's reading; until then rows() has no value.
    run(fx.session().save(AppFixture::makeSession(QStringLiteral("o1"), QStringLiteral("t1"))));
    ASSERT_TRUE(waitUntil([&] { return frame->statusIcon()->rows().has_value(); }));
    write(kCatalogue, "Sincronización de Catálogo", "ERROR");
    ASSERT_TRUE(waitUntil([&] { return frame->statusIcon()->look() == AppStatusLook::warning; }));
    EXPECT_TRUE(frame->statusIcon()->isVisible());
    saveThemedScreenshots(frame->titleBar(), QStringLiteral("app_status_title_bar"));
}

}  // namespace

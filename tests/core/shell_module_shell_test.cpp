/*
 * Runs the app shell against a real router and container, either as one module shell around a page
 * or through a host that follows the router's location. The fixture signs in first; a test then
 * picks a window width, because the step from 1024 to 1025 pixels decides between a drawer and a
 * fixed menu column. After a change of width, permissions or location, the tests check that the
 * menu, the drawer and the page bar's leading button agree. A choice made in the menu may reach
 * the router a little later, so those tests wait for the location, while the effects of a direct
 * go are read at once.
 */
#include "core/permissions/module_permissions_provider.h"
#include "core/providers/container.h"
#include "core/router/app_router.h"
#include "core/widgets/app_shell/app_shell.h"
#include "core/widgets/app_shell/app_shell_menu.h"
#include "core/widgets/app_shell/app_shell_page_bar.h"
#include "core/widgets/app_shell/module_shell.h"
#include "core/widgets/app_shell/shell_host.h"

#include "support/test_env.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using namespace palvenor;

namespace {

// A page as a module page builds it: its app bar on top of its content.
QWidget* sectionPage(AppRouter& router, const QString& title) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->addWidget(new AppShellPageBar(router, title));
    column->addWidget(new QLabel(title));
    return page;
}

// Searches the whole tree below the page and returns the first bar, or null when there is no page
// or no bar in it.
AppShellPageBar* barOf(const QWidget* page) {
    return page ? page->findChild<AppShellPageBar*>() : nullptr;
}

// Labels in the order shown. The way back is an item like the others, so it counts here; a shell
// without a menu gives an empty list.
QStringList menuLabels(const AppShell& shell) {
    QStringList labels;
    if (!shell.menu()) return labels;
    for (auto* item : shell.menu()->items()) labels << item->label();
    return labels;
}

class ShellTest : public ::testing::Test {
protected:
    // The inputs are set before a test navigates, so the router already knows of a signed-in
    // session and a registered device at the first go or push.
    void SetUp() override {
        RouterInputs in;
        in.session = RouterSession::signedIn(QStringLiteral("t1"));
        in.device = DeviceRecordStatus::Registered;
        router().setInputs(in);
    }

    // Reads from the same container that the shells are given, so a change made through these two
    // reaches a shell that is already on screen.
    AppRouter& router() { return container.read(routerProvider); }
    ModulePermissionsNotifier& permissions() { return container.read(modulePermissionsProvider); }

    // A window of the given logical width holding a module shell at the location.
    ModuleShell* showShell(int width, const QString& title, const QList<ModuleSection>& sections,
                           const QString& location) {
        // Replacing the window deletes the previous one together with its shell, so pointers from
        // an earlier call must not be used after this. The returned shell belongs to the window in
        // the same way.
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* shell = new ModuleShell(container, title, sections, location, sectionPage(router(), title));
        layout->addWidget(shell);
        window->resize(width, 700);
        window->show();
        return shell;
    }

    // Members are destroyed in reverse order: the window and its widgets go first, while the
    // container and the router they refer to still exist. Swapping these two lines would break
    // that.
    Container container;
    std::unique_ptr<QWidget> window;
};

}  // namespace

TEST_F(ShellTest, DesktopShowsTheMenuColumnAndNarrowWindowsADrawer) {
    struct Case {
        int width;
        bool desktop;
    };
    // 1025 is the first desktop width and 1024 still gets the drawer.
    for (const Case c : {Case{1280, true}, Case{1025, true}, Case{1024, false}, Case{800, false}}) {
        SCOPED_TRACE(c.width);
        AppShell* shell = showShell(c.width, QStringLiteral("Usuarios"), usersModuleSections(),
                                    QStringLiteral("/users"))->shell();
        ASSERT_TRUE(shell->hasMenu());
        EXPECT_EQ(shell->isDesktop(), c.desktop);
        EXPECT_EQ(shell->isMenuColumnVisible(), c.desktop);
        // The menu exists in both layouts; only its place and visibility differ.
        ASSERT_NE(shell->menu(), nullptr);
        EXPECT_EQ(shell->menu()->isVisible(), c.desktop);  // the closed drawer hides it
        // The column has the full menu width, while the drawer may be narrower, so only the upper
        // limit is checked.
        EXPECT_EQ(shell->menu()->width() <= AppShell::kMenuWidth, true);

        AppShellPageBar* bar = barOf(shell->page());
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->leading(), c.desktop ? AppShellPageBar::Leading::None : AppShellPageBar::Leading::Menu);
        if (!c.desktop) {
            EXPECT_EQ(bar->leadingButton()->toolTip(), QStringLiteral("Menú"));
            EXPECT_FALSE(shell->isDrawerOpen());
            bar->leadingButton()->click();
            EXPECT_TRUE(shell->isDrawerOpen());
            EXPECT_TRUE(shell->menu()->isVisible());
        }
    }
}

TEST_F(ShellTest, CrossingTheBreakpointMovesTheMenuAndUpdatesThePageBar) {
    AppShell* shell = showShell(1280, QStringLiteral("Usuarios"), usersModuleSections(),
                                QStringLiteral("/users"))->shell();
    // Taken once and used across both resizes: the menu changes its place, but the page and its
    // bar must stay the same objects.
    AppShellPageBar* bar = barOf(shell->page());
    int scopeChanges = 0;
    QObject::connect(shell, &AppShell::scopeChanged, [&] { ++scopeChanges; });

    window->resize(900, 700);
    EXPECT_FALSE(shell->isDesktop());
    EXPECT_FALSE(shell->isMenuColumnVisible());
    EXPECT_EQ(bar->leading(), AppShellPageBar::Leading::Menu);
    // Leaves the drawer open on purpose, so that the way back to desktop has something to close.
    shell->openDrawer();
    ASSERT_TRUE(shell->isDrawerOpen());

    // Back to desktop: the drawer closes, the column returns.
    window->resize(1300, 700);
    EXPECT_TRUE(shell->isDesktop());
    EXPECT_TRUE(shell->isMenuColumnVisible());
    EXPECT_FALSE(shell->isDrawerOpen());
    EXPECT_EQ(bar->leading(), AppShellPageBar::Leading::None);
    // One signal for each crossing, 1280 to 900 and 900 to 1300. Opening the drawer in between
    // adds none.
    EXPECT_EQ(scopeChanges, 2);

    // A resize that stays on one side does not disturb the pages.
    window->resize(1400, 700);
    EXPECT_EQ(scopeChanges, 2);
}

// The menu is the module's section list cut down to the granted ones. With fewer than two left it
// disappears; with no match at all the full list is used instead.
TEST_F(ShellTest, MenuHoldsTheTitleTheWayBackAndOnlyThePermittedSections) {
    // The first name grants the module, the dotted ones its single sections. Of the whole product
    // list only stock and counts remain, in the order of the sections.
    permissions().setModules({QStringLiteral("catalog"), QStringLiteral("catalog.stock"),
                              QStringLiteral("catalog.counts")});
    AppShell* shell = showShell(1280, QStringLiteral("Productos"), productsModuleSections(),
                                QStringLiteral("/catalog/stock"))->shell();
    ASSERT_NE(shell->menu(), nullptr);
    // The title becomes the first heading, in capitals.
    EXPECT_EQ(shell->menu()->headings(), QStringList{QStringLiteral("PRODUCTOS")});
    EXPECT_EQ(menuLabels(*shell), (QStringList{QStringLiteral("Volver"), QStringLiteral("Stock"),
                                                QStringLiteral("Inventarios")}));
    EXPECT_TRUE(shell->menu()->itemFor(QStringLiteral("/catalog/stock"))->isSelected());
    EXPECT_FALSE(shell->menu()->itemFor(QStringLiteral("/catalog/counts"))->isSelected());
    // The first item is the way back, which does not show as selected when a section is open.
    EXPECT_FALSE(shell->menu()->items().first()->isSelected());
    // itemFor gives null for a location that has no entry, here a section that was not granted.
    EXPECT_EQ(shell->menu()->itemFor(QStringLiteral("/catalog")), nullptr);

    // The permissions change while the shell is shown: the menu follows.
    permissions().setModules({QStringLiteral("catalog")});
    // The module without any dotted name restricts nothing: all sections show, plus 1 for the way
    // back.
    EXPECT_EQ(menuLabels(*shell).size(), 1 + productsModuleSections().size());

    // Only one section left: no menu at all, and the bar leads back home.
    permissions().setModules({QStringLiteral("catalog"), QStringLiteral("catalog.stock")});
    EXPECT_FALSE(shell->hasMenu());
    EXPECT_EQ(shell->menu(), nullptr);
    EXPECT_FALSE(shell->isMenuColumnVisible());
    // The bar takes over the way home, since there is no menu left to hold it, even at desktop
    // width.
    EXPECT_EQ(barOf(shell->page())->leading(), AppShellPageBar::Leading::Back);

    // None of the module's sections granted: the whole list shows.
    permissions().setModules({QStringLiteral("catalog"), QStringLiteral("catalog.nothing")});
    EXPECT_EQ(menuLabels(*shell).size(), 1 + productsModuleSections().size());
}

// With a single section there is nothing to choose, so openDrawer has no effect and the bar shows
// the way back, at 800 pixels as well as at 1280.
TEST_F(ShellTest, SingleSectionShellHasNoMenuOrDrawerAtAnyWidth) {
    const QList<ModuleSection> one{usersModuleSections().first()};
    for (int width : {1280, 800}) {
        AppShell* shell = showShell(width, QStringLiteral("Usuarios"), one, QStringLiteral("/users"))->shell();
        EXPECT_FALSE(shell->isMenuColumnVisible());
        shell->openDrawer();
        EXPECT_FALSE(shell->isDrawerOpen());
        EXPECT_EQ(barOf(shell->page())->leading(), AppShellPageBar::Leading::Back);
    }
}

// An entry is selected only when the location is equal to its own, not when it merely starts with
// it: "/catalog/counts/42" leaves "/catalog/counts" unselected. setLocation then moves the
// selection in the existing menu.
TEST_F(ShellTest, DetailLocationBelowASectionSelectsNothing) {
    AppShell* shell = showShell(1280, QStringLiteral("Productos"), productsModuleSections(),
                                QStringLiteral("/catalog/counts/42"))->shell();
    for (auto* item : shell->menu()->items()) EXPECT_FALSE(item->isSelected()) << item->label().toStdString();
    shell->setLocation(QStringLiteral("/catalog/counts"));
    EXPECT_TRUE(shell->menu()->itemFor(QStringLiteral("/catalog/counts"))->isSelected());
}

TEST_F(ShellTest, ChoosingAnEntryReplacesTheLocationThroughTheRouter) {
    // Builds a stack of two locations, so that the check further down can tell replacing from
    // pushing.
    router().go(QStringLiteral("/users"));
    router().push(QStringLiteral("/users/roles"));
    ASSERT_EQ(router().stackLocations().size(), 2);
    AppShell* shell = showShell(1280, QStringLiteral("Usuarios"), usersModuleSections(),
                                QStringLiteral("/users/roles"))->shell();

    // The selected entry does nothing.
    shell->menu()->itemFor(QStringLiteral("/users/roles"))->click();
    // Gives a delayed navigation the chance to run; if the location is still the same afterwards,
    // none was waiting.
    QCoreApplication::processEvents();
    EXPECT_EQ(router().currentLocation(), QStringLiteral("/users/roles"));

    shell->menu()->itemFor(QStringLiteral("/users"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return router().currentLocation() == QStringLiteral("/users"); }));
    // A push would have left three locations and a replacement of the top one two. A single one
    // shows that the choice starts the stack anew.
    EXPECT_EQ(router().stackLocations(), QStringList{QStringLiteral("/users")});  // replaced, nothing pushed

    shell->menu()->items().first()->click();  // "Volver"
    ASSERT_TRUE(test::waitUntil([&] { return router().currentLocation() == QStringLiteral("/home"); }));
}

TEST_F(ShellTest, NavigatingFromTheDrawerClosesItFirst) {
    AppShell* shell = showShell(800, QStringLiteral("Usuarios"), usersModuleSections(),
                                QStringLiteral("/users"))->shell();
    shell->openDrawer();
    ASSERT_TRUE(shell->isDrawerOpen());
    shell->menu()->itemFor(QStringLiteral("/users/roles"))->click();
    // Checked without waiting: the drawer must already be closed when the click returns, while the
    // change of location may follow later.
    EXPECT_FALSE(shell->isDrawerOpen());
    ASSERT_TRUE(test::waitUntil([&] { return router().currentLocation() == QStringLiteral("/users/roles"); }));
}

TEST_F(ShellTest, TappingTheScrimClosesTheDrawer) {
    AppShell* shell = showShell(800, QStringLiteral("Usuarios"), usersModuleSections(),
                                QStringLiteral("/users"))->shell();
    shell->openDrawer();
    // x 780 of 800 lies beyond the menu panel. childAt returns the topmost visible child there, so
    // the open drawer has to cover the page up to the right edge.
    QWidget* drawer = shell->childAt(780, 300);  // the scrim, right of the panel
    ASSERT_NE(drawer, nullptr);
    // The point is given in the shell's coordinates, while a mouse event needs those of the widget
    // that receives it.
    const QPointF at(drawer->mapFrom(shell, QPoint(780, 300)));
    QMouseEvent press(QEvent::MouseButtonPress, at, drawer->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // Only a press is sent, so the drawer has to close on the press and not wait for the release.
    QCoreApplication::sendEvent(drawer, &press);
    EXPECT_FALSE(shell->isDrawerOpen());
}

TEST_F(ShellTest, PageBarOutsideAShellLeadsHome) {
    // Starts away from home, so that reaching "/home" below is a real change caused by the button.
    router().go(QStringLiteral("/users"));
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    auto* bar = new AppShellPageBar(router(), QStringLiteral("Algo"));
    layout->addWidget(bar);
    window->resize(1280, 600);
    window->show();
    // With no shell around it the bar falls back to the way home, even at a width where a shell
    // with a menu would leave the place empty.
    EXPECT_EQ(bar->leading(), AppShellPageBar::Leading::Back);
    EXPECT_EQ(bar->height(), AppShellPageBar::kHeight);
    bar->leadingButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return router().currentLocation() == QStringLiteral("/home"); }));
}

// The host compares shell ids: the same id keeps the shell and swaps the page in it, a different
// id brings a new shell, and none leaves the page directly in the host.
TEST_F(ShellTest, HostKeepsTheShellBetweenSectionsAndDropsItOutsideTheModule) {
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    auto* host = new ShellHost(container);
    layout->addWidget(host);
    window->resize(1280, 700);
    window->show();
    // Connected before the first go, or the host would miss that page. With the host as context
    // the connection ends when the host is deleted.
    QObject::connect(&router(), &AppRouter::locationChanged, host, [&, host] {
        host->showPage(router().currentMatch(), router().buildCurrentPage());
    });

    router().go(QStringLiteral("/users"));
    auto* shell = qobject_cast<ModuleShell*>(host->currentShell());
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(shell->title(), QStringLiteral("Usuarios"));
    EXPECT_EQ(host->currentShellId(), ShellId::Users);
    // A QPointer turns null when its object is deleted, so the end of the old page can be seen
    // without touching freed memory.
    QPointer<QWidget> firstPage = host->currentPage();
    EXPECT_EQ(shell->shell()->page(), firstPage.data());

    // A click in the menu: same shell, new page and selection; the old page goes later.
    shell->shell()->menu()->itemFor(QStringLiteral("/users/roles"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return router().currentLocation() == QStringLiteral("/users/roles"); }));
    // The pointer must be unchanged: the menu that was just clicked lives inside this shell and
    // has to survive the navigation it starts.
    EXPECT_EQ(host->currentShell(), shell);
    EXPECT_NE(host->currentPage(), firstPage.data());
    EXPECT_TRUE(shell->shell()->menu()->itemFor(QStringLiteral("/users/roles"))->isSelected());
    // The old page may still exist just after the switch, as its deletion can wait for the event
    // loop.
    ASSERT_TRUE(test::waitUntil([&] { return firstPage.isNull(); }));

    // Another module gets its own shell; a page without shell stands bare.
    router().go(QStringLiteral("/sales"));
    ASSERT_NE(host->currentShell(), nullptr);
    EXPECT_EQ(qobject_cast<ModuleShell*>(host->currentShell())->title(), QStringLiteral("Ventas"));
    router().go(QStringLiteral("/home"));
    EXPECT_EQ(host->currentShell(), nullptr);
    EXPECT_EQ(host->currentShellId(), ShellId::None);
    ASSERT_NE(host->currentPage(), nullptr);
    EXPECT_EQ(host->currentPage()->parentWidget(), host);
}

TEST_F(ShellTest, WrapInShellLeavesPagesWithoutShellAlone) {
    auto match = router().routes().match(QStringLiteral("/home"));
    ASSERT_TRUE(match);
    auto* page = new QLabel(QStringLiteral("inicio"));
    QWidget* wrapped = wrapInShell(*match, page, container);
    EXPECT_EQ(wrapped, page);
    // Returned as it came, without a parent, so the caller still owns the page and deletes it
    // here. In the second half the shell takes the new page in and frees it with itself.
    delete page;

    match = router().routes().match(QStringLiteral("/commitments/payables?x=1"));
    ASSERT_TRUE(match);
    std::unique_ptr<QWidget> shell(wrapInShell(*match, new QLabel, container));
    auto* module = qobject_cast<ModuleShell*>(shell.get());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->title(), QStringLiteral("Compromisos"));
    // Entries are matched by equal location, so a query left on the path would keep the entry from
    // being selected.
    EXPECT_EQ(module->shell()->location(), QStringLiteral("/commitments/payables"));  // without the query
}

TEST_F(ShellTest, HostUsesAShellBuilderAndTheMenuGroupsItsEntries) {
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    auto* host = new ShellHost(container);
    layout->addWidget(host);
    window->resize(1280, 700);
    window->show();
    int built = 0;
    // Groups in the order first met; entries without a group stand together.
    host->setShellBuilder(ShellId::Settings, [&built](const RouteMatch& m, QWidget* page, Container& c) -> QWidget* {
        ++built;
        // Each entry has a label, an icon name, a location and an optional group. The two entries
        // of "Empresa" are deliberately not neighbours, so the menu has to gather them.
        const QList<AppShellDestination> destinations{
            {QStringLiteral("Compañía"), QStringLiteral("business"), QStringLiteral("/settings"), QStringLiteral("Empresa")},
            {QStringLiteral("Periféricos"), QStringLiteral("print"), QStringLiteral("/settings/peripherals"),
             QStringLiteral("Equipo")},
            {QStringLiteral("SII"), QStringLiteral("receipt"), QStringLiteral("/settings/sii"), QStringLiteral("Empresa")},
            {QStringLiteral("Notificaciones"), QStringLiteral("notifications"), QStringLiteral("/settings/notifications"),
             std::nullopt},
        };
        return new AppShell(c.read(routerProvider), destinations, m.path, page, QStringLiteral("Volver"),
                            QStringLiteral("/home"), QStringLiteral("Configuración"));
    });
    QObject::connect(&router(), &AppRouter::locationChanged, host, [&, host] {
        host->showPage(router().currentMatch(), router().buildCurrentPage());
    });

    router().go(QStringLiteral("/settings"));
    auto* shell = qobject_cast<AppShell*>(host->currentShell());
    ASSERT_NE(shell, nullptr);
    // Title first, then one heading for each group in capitals. The entry without a group gets no
    // heading.
    EXPECT_EQ(shell->menu()->headings(),
              (QStringList{QStringLiteral("CONFIGURACIÓN"), QStringLiteral("EMPRESA"), QStringLiteral("EQUIPO")}));
    // "SII" moves up next to "Compañía", because its group was met first, and "Periféricos"
    // follows with the second group. The entry without a group closes the list.
    EXPECT_EQ(menuLabels(*shell), (QStringList{QStringLiteral("Volver"), QStringLiteral("Compañía"),
                                                QStringLiteral("SII"), QStringLiteral("Periféricos"),
                                                QStringLiteral("Notificaciones")}));

    router().go(QStringLiteral("/settings/sii"));
    EXPECT_EQ(host->currentShell(), shell);
    // The second settings page has the same shell id, so the builder does not run again; the host
    // passes the new page and location to the shell it has.
    EXPECT_EQ(built, 1);
    EXPECT_TRUE(shell->menu()->itemFor(QStringLiteral("/settings/sii"))->isSelected());
}

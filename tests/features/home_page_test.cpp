// The home page: greeting, module cards under the permissions, where a card leads, the grid.

#include "device_test_fixture.h"

#include "core/permissions/module_permissions_provider.h"
#include "core/router/app_router.h"
#include "core/router/dev_tools_unlock.h"
#include "core/widgets/app_shell/module_sections_dialog.h"
#include "features/device/domain/device_info_provider.h"
#include "features/home/domain/home_dashboard.h"
#include "features/home/presentation/home_page.h"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

using namespace palvenor;
using namespace palvenor::test;

namespace home_page_test {

// Keeps the order of the modules, so comparing the result checks the order of the cards as well as
// their presence.
QStringList keysOf(const QList<HomeModuleDef>& modules) {
    QStringList out;
    for (const HomeModuleDef& m : modules) out << m.key;
    return out;
}

TEST(HomeDashboard, GreetingFollowsTheHour) {
    // The hours sit on the edges of each span: morning from 0 to 11, afternoon from 12 to 18,
    // evening from 19 to 23. Moving a limit by one hour breaks a case.
    const std::pair<int, const char*> cases[] = {
        {0, "Buenos días, Ana 👋"},    {11, "Buenos días, Ana 👋"},   {12, "Buenas tardes, Ana 👋"},
        {18, "Buenas tardes, Ana 👋"}, {19, "Buenas noches, Ana 👋"}, {23, "Buenas noches, Ana 👋"},
    };
    for (const auto& [hour, text] : cases) EXPECT_EQ(homeGreeting(QStringLiteral("Ana"), hour), QString::fromUtf8(text)) << hour;
}

TEST(HomeDashboard, FirstNameIsTheFirstWord) {
    // Words end at any white space, tabs and line breaks included, and leading spaces are skipped.
    // A name that is empty or blank gives an empty result.
    const std::pair<const char*, const char*> cases[] = {
        {"  Ana María ", "Ana"}, {"Carolina", "Carolina"}, {"", ""}, {"   ", ""}, {"Luis\t\nPérez", "Luis"}};
    for (const auto& [name, first] : cases) EXPECT_EQ(homeFirstName(QString::fromUtf8(name)), QString::fromUtf8(first)) << name;
}

TEST(HomeDashboard, CardsFollowThePermissionsAndTheDeveloperTools) {
    struct Case {
        QStringList keys;
        bool dev;
        QStringList operations;
        QStringList administration;
    };
    // No keys at all means no restriction, so every ordinary module shows. The developer card
    // depends on the flag alone, whatever the keys are. A section key does not open its module:
    // with "users.roles" but not "users", the users card stays away.
    const Case cases[] = {
        {{}, false, {"pos", "catalog", "sales", "purchases", "commitments"}, {"users", "settings"}},
        {{}, true, {"pos", "catalog", "sales", "purchases", "commitments"}, {"users", "settings", "dev"}},
        {{"pos"}, false, {"pos"}, {}},
        {{"sales"}, false, {"sales"}, {}},
        {{"sales"}, true, {"sales"}, {"dev"}},
        {{"settings", "users.roles"}, false, {}, {"settings"}},
    };
    for (const Case& c : cases) {
        const HomeCards cards = homeCardsFor(ModulePermissions::fromKeys(c.keys), c.dev);
        EXPECT_EQ(keysOf(cards.operations), c.operations) << c.keys.join(',').toStdString();
        EXPECT_EQ(keysOf(cards.administration), c.administration) << c.keys.join(',').toStdString();
        for (const auto& group : {cards.operations, cards.administration}) {
            // None of the cards in these cases asks for a section, so each one leads straight to a
            // page.
            for (const HomeModuleDef& m : group) EXPECT_FALSE(showsSectionPicker(m)) << m.key.toStdString();
        }
    }
}

TEST(HomeDashboard, WhereACardLeads) {
    struct Case {
        QStringList keys;
        const char* module;
        const char* destination;
    };
    // A module key together with one section key leads to that section, so sales with
    // sales.customers opens /sales/customers. With "settings" alone there is no section to prefer
    // and the module's own route is used.
    const Case cases[] = {
        {{}, "pos", "/pos"},
        {{}, "catalog", "/catalog"},
        {{"sales", "sales.customers"}, "sales", "/sales/customers"},
        {{"purchases", "purchases.suppliers"}, "purchases", "/purchases/suppliers"},
        {{"users", "users.roles"}, "users", "/users/roles"},
        {{"settings", "settings.stores"}, "settings", "/settings/stores"},
        {{"settings"}, "settings", "/settings"},
    };
    for (const Case& c : cases) {
        const HomeCards cards = homeCardsFor(ModulePermissions::fromKeys(c.keys), false);
        // Holds a copy, because the groups searched are temporaries of the loop. It stays empty
        // when the module has no card, which the ASSERT catches before it is dereferenced.
        std::optional<HomeModuleDef> found;
        for (const auto& group : {cards.operations, cards.administration}) {
            for (const HomeModuleDef& m : group) {
                if (m.key == QLatin1String(c.module)) found = m;
            }
        }
        ASSERT_TRUE(found) << c.module;
        EXPECT_EQ(homeModuleDestination(*found), QString::fromLatin1(c.destination)) << c.module;
    }
    const ModuleSection a{QStringLiteral("A"), QStringLiteral("store"), QStringLiteral("/m/a"), {}, {}};
    const ModuleSection b{QStringLiteral("B"), QStringLiteral("store"), QStringLiteral("/m/b"), {}, {}};
    // With no section the module's route is the answer, with one section that section's route.
    // With two there is no single answer, and the empty result tells the caller to ask the user.
    EXPECT_EQ(moduleCardDestination({}, QStringLiteral("/m")), QStringLiteral("/m"));
    EXPECT_EQ(moduleCardDestination({a}, QStringLiteral("/m")), QStringLiteral("/m/a"));
    EXPECT_EQ(moduleCardDestination({a, b}, QStringLiteral("/m")), std::nullopt);
}

// Each test gets its own DeviceFixture, and the page and the providers share its container, so a
// change made through a provider reaches the page under test.
class HomePageTest : public ::testing::Test {
protected:
    // Registers this terminal, without which the page keeps its skeleton. The shop's name and
    // address are what the store label joins as "Centro · Av. Matta 100".
    void saveDevice() {
        DeviceInfoEntity record;
        record.id = QStringLiteral("dev-1");
        record.storeId = QStringLiteral("s1");
        record.storeName = QStringLiteral("Centro");
        record.storeAddress = QStringLiteral("Av. Matta 100");
        record.name = QStringLiteral("Caja 1");
        run(fx.c.read(deviceInfoProvider).save(record));
    }
    AppRouter& router() { return fx.c.read(routerProvider); }

    DeviceFixture fx;
};

TEST_F(HomePageTest, LoadingUntilSessionAndDeviceRecordThenTheBody) {
    HomePage page(fx.c);
    page.resize(1000, 700);
    page.show();
    EXPECT_EQ(page.shownBody(), "skeleton");
    auto* skeleton = page.findChild<DashboardSkeleton*>();
    ASSERT_TRUE(skeleton);
    EXPECT_TRUE(skeleton->pulsing());

    fx.signIn(QStringLiteral("org-1"));
    // A loaded state does not mean a registered terminal: the value is itself optional, and here
    // it has been read and found empty. That is why the skeleton is still expected afterwards.
    ASSERT_TRUE(waitUntil([&] { return fx.c.read(deviceInfoProvider).state().hasValue(); }));
    EXPECT_EQ(page.shownBody(), "skeleton");  // an unregistered terminal shows no body
    saveDevice();
    ASSERT_EQ(page.shownBody(), "body");
    // Only the end of the greeting is compared, because its first words depend on the hour at
    // which the test runs.
    EXPECT_TRUE(page.greeting()->text().endsWith(QStringLiteral("Ana 👋")));
    EXPECT_EQ(page.orgName()->text(), "Palvenor");
    EXPECT_EQ(page.storeLabel()->text(), "Centro · Av. Matta 100");
    EXPECT_EQ(page.groupLabels(), (QStringList{"OPERACIONES", "ADMINISTRACIÓN"}));
    // No permission keys have been set, so all five operations cards and the two administration
    // cards show. The developer card is missing while the tools are locked.
    ASSERT_EQ(page.cards().size(), 7);
    EXPECT_TRUE(page.footer());

    // The organisation arrives later, a shop is renamed: the names change in place and the cards
    // shown stay (every card made again cost the start's first paint a second body).
    const QList<ModuleCard*> shown = page.cards();
    fx.c.read(homeOrgSourceProvider).setState(HomeOrgInfo{QStringLiteral("Los Aromos SpA"), QString()});
    EXPECT_EQ(page.orgName()->text(), "Los Aromos SpA");
    // Works on a copy of the stored record and changes the shop's name only, so the address in the
    // label must stay as it was.
    DeviceInfoEntity moved = fx.c.read(deviceInfoProvider).state().valueOrNull()->value();
    moved.storeName = QStringLiteral("Norte");
    run(fx.c.read(deviceInfoProvider).save(moved));
    EXPECT_EQ(page.storeLabel()->text(), "Norte · Av. Matta 100");
    EXPECT_EQ(page.shownBody(), "body");
    // The lists hold pointers, so they are equal only if the very same card widgets are still in
    // place, in the same order.
    EXPECT_EQ(page.cards(), shown);
}

TEST_F(HomePageTest, PermissionsAndUnlockRebuildTheCards) {
    fx.signIn(QStringLiteral("org-1"));
    saveDevice();
    HomePage page(fx.c);
    page.resize(1000, 700);
    page.show();
    // The page follows the provider at once; no wait is needed between a change and the checks on
    // it.
    fx.c.read(modulePermissionsProvider).setModules({QStringLiteral("sales")});
    ASSERT_EQ(page.cards().size(), 1);
    EXPECT_EQ(page.cards()[0]->module().key, "sales");
    EXPECT_EQ(page.groupLabels(), QStringList{"OPERACIONES"});
    // Unlocking adds the developer card, and with it the administration group, which had no card
    // under the sales permission alone.
    fx.c.read(devToolsUnlockedProvider).setUnlocked(true);
    EXPECT_EQ(page.groupLabels(), (QStringList{"OPERACIONES", "ADMINISTRACIÓN"}));
    ASSERT_EQ(page.cards().size(), 2);
    fx.c.read(modulePermissionsProvider).setModules({QStringLiteral("pos")});
    fx.c.read(devToolsUnlockedProvider).setUnlocked(false);
    ASSERT_EQ(page.cards().size(), 1);
    // With only the point of sale left, its card is the highlighted one.
    EXPECT_TRUE(page.cards()[0]->highlighted());
}

TEST_F(HomePageTest, ACardOpensItsModuleAndAChooserAsksBetweenSections) {
    fx.signIn(QStringLiteral("org-1"));
    saveDevice();
    HomePage page(fx.c);
    page.resize(1000, 700);
    page.show();
    // The sales module has just one permitted section here, so the click goes straight to it with
    // no chooser in between.
    fx.c.read(modulePermissionsProvider).setModules({QStringLiteral("sales"), QStringLiteral("sales.customers")});
    ASSERT_EQ(page.cards().size(), 1);
    page.cards()[0]->click();
    EXPECT_EQ(router().currentLocation(), "/sales/customers");

    // A module with several sections that does not open the first asks which one.
    HomeModuleDef module{QStringLiteral("x"), QStringLiteral("store"), QStringLiteral("Varios"), QString(),
                         QStringLiteral("/catalog"), productsModuleSections().mid(0, 2), false};
    // Makes sure the hand-made module really needs a choice; otherwise openModule would have no
    // reason to show the chooser awaited below.
    ASSERT_TRUE(showsSectionPicker(module));
    page.openModule(module);
    ModuleSectionsChooser* chooser = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The chooser is a window of its own, not a child found through the page, so it is looked
        // for among the application's top-level widgets until it is visible.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* c = qobject_cast<ModuleSectionsChooser*>(w); c && c->isVisible()) chooser = c;
        }
        return chooser != nullptr;
    }));
    ASSERT_EQ(chooser->tiles().size(), 2);
    // Tiles come in the order of the sections. Clicking the second, not the first, shows that the
    // choice decides the route.
    chooser->tiles()[1]->click();
    ASSERT_TRUE(waitUntil([&] { return router().currentLocation() == productsModuleSections()[1].route; }));
}

TEST_F(HomePageTest, GridColumnsAndEqualWidthsInAShortRow) {
    // The change from two to four columns falls exactly at 600 pixels.
    EXPECT_EQ(homeGridColumns(599), 2);
    EXPECT_EQ(homeGridColumns(600), 4);
    QList<ModuleCard*> cards;
    // Five cards leave a last row of one in either layout: 5 is 2 + 2 + 1 or 4 + 1. That is the
    // short row whose card must not stretch.
    for (const HomeModuleDef& m : homeCardsFor(ModulePermissions(), false).operations) cards << new ModuleCard(m, false);
    ModuleGrid grid(cards);
    for (int width : {599, 600, 900}) {
        grid.resize(width, 600);
        grid.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(grid.columns(), homeGridColumns(width)) << width;
        const int w0 = cards[0]->width();
        // One pixel of difference is allowed, because the width does not always divide evenly
        // among the columns.
        for (ModuleCard* c : cards) EXPECT_NEAR(c->width(), w0, 1) << width;
        // Rows fill left to right in catalogue order.
        EXPECT_LT(cards[0]->x(), cards[1]->x());
        // The fifth card starts a row in both layouts, since 4 is a multiple of 2 and of 4, so it
        // stands under the first.
        EXPECT_EQ(cards[4]->x(), cards[0]->x());
    }
}

}  // namespace

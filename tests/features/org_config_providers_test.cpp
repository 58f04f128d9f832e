// The organisation's selling configuration as the selling page and the forms read it: defaults,
// the reading rules, following the local row live, the session's organisation, and the writers.

#include "settings_test_fixture.h"

#include "features/settings/domain/org_settings_writers.h"
#include "features/settings/domain/settings_exceptions.h"
#include "features/settings/presentation/org_config_providers.h"
#include "organization.pb.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace palvenor;
using namespace palvenor::test;

namespace org_config_providers_test {

// Full gRPC method paths, by which the fake server is given its answers and asked for its calls.
// They have to match the package, service and method names exactly.
const std::string kGetOrg = "/organization.OrganizationService/GetOrganization";
const std::string kGetSettings = "/organization.OrganizationService/GetOrgSettings";
const std::string kUpdateSettings = "/organization.OrganizationService/UpdateOrgSettings";

// Each accessor reads its provider from the fixture's container when called, so a test can change
// the session or the row and go on asking in the same way.
class OrgConfigProvidersTest : public ::testing::Test {
protected:
    PosLayoutNotifier& layout() { return fx.c.read(posLayoutProvider); }
    OrgSellsNotifier& sells() { return fx.c.read(orgSellsProvider); }
    ScaleEncodingNotifier& scale() { return fx.c.read(scaleEncodingProvider); }
    OrgTaxRateNotifier& rate() { return fx.c.read(orgTaxRatePctProvider); }

    SettingsFixture fx;
};

TEST_F(OrgConfigProvidersTest, WithoutAnOrganisationOrRowTheDefaultsHold) {
    // Signed out.
    EXPECT_EQ(run(layout().value()), PosLayout::cafe);
    // Each value is awaited, so this is what the provider settles on with nobody signed in, not a
    // value shown while it loads.
    EXPECT_EQ(run(sells().value()), OrgSells::products);
    EXPECT_EQ(run(scale().value()), ScaleEncoding::price);
    EXPECT_DOUBLE_EQ(run(rate().value()), 19.0);
    EXPECT_FALSE(run(fx.c.read(currentOrgProvider).loaded()).has_value());

    // Signed in, no local row yet.
    fx.signIn("org-1");
    EXPECT_EQ(run(layout().value()), PosLayout::cafe);
    EXPECT_EQ(run(sells().value()), OrgSells::products);
    EXPECT_EQ(run(scale().value()), ScaleEncoding::price);
    EXPECT_DOUBLE_EQ(run(rate().value()), 19.0);
}

TEST_F(OrgConfigProvidersTest, RowValuesAreReadByTheirRules) {
    // The first four fields are what the local row is given; the four named want are what the
    // providers must make of it.
    struct Case {
        QString layout, sells, scale;
        double rate;
        PosLayout wantLayout;
        OrgSells wantSells;
        ScaleEncoding wantScale;
        double wantRate;
    };
    // Text counts only when it matches exactly: "WEIGHT", "Market" and "peso" are not known values
    // and give the default. A rate has to be above zero, so 0 and -5 become 19 while 10.5 is kept.
    // The first case differs from the default in every field, so it shows that the row is read at
    // all.
    const QList<Case> cases = {
        {"market", "services", "weight", 10.5, PosLayout::market, OrgSells::services, ScaleEncoding::weight, 10.5},
        {"cafe", "both", "WEIGHT", 0.0, PosLayout::cafe, OrgSells::both, ScaleEncoding::price, 19.0},
        {"Market", "Products", "peso", -5.0, PosLayout::cafe, OrgSells::products, ScaleEncoding::price, 19.0},
        {"", "", "", 19.0, PosLayout::cafe, OrgSells::products, ScaleEncoding::price, 19.0},
    };
    int n = 0;
    for (const Case& k : cases) {
        // Each case gets an organisation of its own, org-1 to org-4, so no row written for an
        // earlier case can answer for a later one.
        const QString org = QStringLiteral("org-%1").arg(++n);
        SCOPED_TRACE(org.toStdString());
        fx.writeEmisorRow({.orgId = org, .taxRatePct = k.rate, .sells = k.sells, .scaleEncoding = k.scale,
                           .posLayout = k.layout});
        fx.signIn(org);
        // Values of the case before may still stand just after the switch: going from org-1 to
        // org-2 the layout has to move from market to cafe. So the expected values are waited for
        // together.
        EXPECT_TRUE(waitUntil([&] { return layout().current() == k.wantLayout && sells().current() == k.wantSells &&
                                           scale().current() == k.wantScale; }));
        EXPECT_TRUE(waitUntil([&] { return rate().current() == k.wantRate; }));
    }
    // SQLite cannot hold a NaN; the rule still refuses one that reaches it some other way.
    EXPECT_DOUBLE_EQ(effectiveTaxRatePct(std::nan("")), 19.0);
}

TEST_F(OrgConfigProvidersTest, ProvidersFollowLaterWritesToTheRow) {
    fx.signIn("org-1");
    EXPECT_EQ(run(layout().value()), PosLayout::cafe);
    EXPECT_DOUBLE_EQ(run(rate().value()), 19.0);
    std::vector<PosLayout> layouts;
    // Connected only after the first values were read, so the list holds later changes and not the
    // initial default. States without a value, such as loading or failed, are left out.
    QObject::connect(&layout(), &StateHolderBase::changed, [&] {
        if (layout().state().hasValue()) layouts.push_back(layout().state().value());
    });

    // The configuration pull creates the row, later it changes the rate; the selling page follows.
    fx.writeEmisorRow({.orgId = QStringLiteral("org-1"), .taxRatePct = 16.0, .sells = QStringLiteral("both"),
                       .scaleEncoding = QStringLiteral("weight"), .posLayout = QStringLiteral("market")});
    EXPECT_TRUE(waitUntil([&] { return layout().current() == PosLayout::market && rate().current() == 16.0 &&
                                       sells().current() == OrgSells::both &&
                                       scale().current() == ScaleEncoding::weight; }));
    fx.writeEmisorRow({.orgId = QStringLiteral("org-1"), .taxRatePct = 10.0});
    EXPECT_TRUE(waitUntil([&] { return rate().current() == 10.0; }));
    // Writes the one column through the DAO, so the provider is seen to follow this way of writing
    // as well as a whole row.
    run(fx.db().dao<SiiEmisorConfigDao>().setPosLayout("org-1", "cafe"));
    EXPECT_TRUE(waitUntil([&] { return layout().current() == PosLayout::cafe; }));
    // A write to another organisation's row, or one that leaves the value, announces nothing new.
    fx.writeEmisorRow({.orgId = QStringLiteral("org-2"), .posLayout = QStringLiteral("market")});
    run(fx.db().dao<SiiEmisorConfigDao>().setSells("org-1", "both"));
    // That something does not happen can't be waited for. Pending events are handled first, so an
    // unwanted announcement would be in the list by the time it is compared.
    QCoreApplication::processEvents();
    // The whole list is compared, so a repeated cafe or the market of org-2 would show as a third
    // entry.
    EXPECT_EQ(layouts, (std::vector<PosLayout>{PosLayout::market, PosLayout::cafe}));

    // Another organisation: the providers restart on its row; signing out gives the defaults.
    fx.signIn("org-2");
    EXPECT_TRUE(waitUntil([&] { return layout().current() == PosLayout::market; }));
    // The row of org-2 was written without a rate of its own, so 19 is expected; the 10 of org-1
    // must not stay behind.
    EXPECT_TRUE(waitUntil([&] { return rate().current() == 19.0; }));
    run(fx.c.read(sessionProvider).clear());
    // A value is asked for as well as the layout, so a provider that is still loading after the
    // sign-out doesn't pass.
    EXPECT_TRUE(waitUntil([&] { return layout().state().hasValue() && layout().current() == PosLayout::cafe; }));
}

TEST_F(OrgConfigProvidersTest, CurrentOrganisationFollowsTheSession) {
    ::organization::GetOrganizationResponse org;
    org.set_id("org-1");
    org.set_name("Los Aromos");
    fx.server.on(kGetOrg, Reply::message(org));
    CurrentOrgNotifier& current = fx.c.read(currentOrgProvider);
    EXPECT_EQ(run(current.loaded()), std::nullopt);
    // The answer was ready, yet no call came: without an organisation in the session the notifier
    // gives an empty result and doesn't ask the server.
    EXPECT_EQ(fx.server.callCount(kGetOrg), 0);

    fx.signIn("org-1");
    // There are two levels here. Signed out, the state has a value and that value is an empty
    // optional, so both have to be checked before the name is read.
    EXPECT_TRUE(waitUntil([&] { return current.state().hasValue() && current.state().value().has_value(); }));
    EXPECT_EQ(current.state().value()->name, "Los Aromos");

    // The company page saved a new name: it asks again.
    org.set_name("Aromos Nuevo");
    fx.server.on(kGetOrg, Reply::message(org));
    current.invalidate();
    EXPECT_EQ(run(current.loaded())->name, "Aromos Nuevo");

    // Status 14 is gRPC's UNAVAILABLE. The notifier turns it into an error state with a message
    // for people, and a name loaded earlier doesn't hide the failure.
    fx.server.on(kGetOrg, Reply::status(14));
    current.invalidate();
    EXPECT_TRUE(waitUntil([&] { return current.state().hasError(); }));
    EXPECT_EQ(current.state().errorMessage(), "No se pudo conectar con el servidor.");

    run(fx.c.read(sessionProvider).clear());
    // Signing out after a failure gives the empty result again; the error does not stick.
    EXPECT_EQ(run(current.loaded()), std::nullopt);
}

::organization::UpdateOrgSettingsResponse echo(const ::organization::UpdateOrgSettingsRequest& request) {
    ::organization::UpdateOrgSettingsResponse r;
    *r.mutable_settings() = request.settings();
    // The reply holds the settings just as they were sent, so what a writer returns can be
    // compared with what it was asked to save.
    return r;
}

TEST_F(OrgConfigProvidersTest, LayoutWriterChangesTheServerThenAnExistingRow) {
    fx.server.on(kUpdateSettings, [](const ReceivedCall& call) {
        return Reply::message(echo(call.as<::organization::UpdateOrgSettingsRequest>()));
    });
    // The update carries the whole settings, so the writer needs a base to fill in what it doesn't
    // change. The legal name and sells are set here to show that they travel along; the layout is
    // the one field it replaces.
    OrgSettingsEntity base;
    base.orgId = "org-1";
    base.taxRatePct = 19;
    base.razonSocial = "Los Aromos SpA";
    base.sells = OrgSells::both;
    PosLayoutWriter& writer = fx.c.read(posLayoutWriterProvider);

    // No local row: the server changes, the terminal stays on its default until a load or pull.
    const OrgSettingsEntity saved = run(writer.save("org-1", PosLayout::market, base));
    EXPECT_EQ(saved.posLayout, PosLayout::market);
    const auto sent = fx.server.lastCall(kUpdateSettings).as<::organization::UpdateOrgSettingsRequest>();
    EXPECT_EQ(sent.settings().poslayout(), "market");
    EXPECT_EQ(sent.settings().razonsocial(), "Los Aromos SpA");
    EXPECT_EQ(sent.settings().sells(), "both");
    // The writer changes a row that exists but never creates one. Nobody is signed in during this
    // test; the organisation comes from the argument.
    EXPECT_FALSE(fx.emisorRow("org-1").has_value());

    fx.writeEmisorRow({.orgId = QStringLiteral("org-1"), .posLayout = QStringLiteral("cafe")});
    run(writer.save("org-1", PosLayout::market, base));
    EXPECT_EQ(fx.emisorRow("org-1")->posLayout, "market");

    // The server refuses: the row is not touched and the caller gets the failure.
    fx.server.on(kUpdateSettings, Reply::status(14));
    EXPECT_THROW(run(writer.save("org-1", PosLayout::cafe, base)), SettingsUnavailableException);
    // The row still says market although cafe was asked for, which shows that the server is called
    // before the row is written.
    EXPECT_EQ(fx.emisorRow("org-1")->posLayout, "market");
}

TEST_F(OrgConfigProvidersTest, SellsWriterFetchesItsBaseWhenNotGiven) {
    ::organization::GetOrgSettingsResponse current;
    current.set_orgid("org-1");
    current.mutable_settings()->set_razonsocial("Los Aromos SpA");
    current.mutable_settings()->set_poslayout("market");
    current.mutable_settings()->set_sells("products");
    current.mutable_settings()->set_taxratepct(19);
    fx.server.on(kGetSettings, Reply::message(current));
    fx.server.on(kUpdateSettings, [](const ReceivedCall& call) {
        return Reply::message(echo(call.as<::organization::UpdateOrgSettingsRequest>()));
    });
    fx.writeEmisorRow({.orgId = QStringLiteral("org-1"), .sells = QStringLiteral("products")});
    fx.signIn("org-1");
    // Reading the value here starts the provider on the row while it still says products, so the
    // later wait shows it following the writer's change.
    EXPECT_EQ(run(sells().value()), OrgSells::products);

    const OrgSettingsEntity saved = run(fx.c.read(orgSellsWriterProvider).save("org-1", OrgSells::both));
    EXPECT_EQ(saved.sells, OrgSells::both);
    // With no base passed, the writer asks the server once for the current settings and changes
    // sells in them. The market layout and the legal name checked below can only come from that
    // answer.
    EXPECT_EQ(fx.server.callCount(kGetSettings), 1);
    const auto sent = fx.server.lastCall(kUpdateSettings).as<::organization::UpdateOrgSettingsRequest>();
    EXPECT_EQ(sent.settings().sells(), "both");
    EXPECT_EQ(sent.settings().poslayout(), "market");
    EXPECT_EQ(sent.settings().razonsocial(), "Los Aromos SpA");
    EXPECT_TRUE(waitUntil([&] { return sells().current() == OrgSells::both; }));

    // With a base, nothing is fetched; an answer without sells writes the value asked for.
    fx.server.on(kUpdateSettings, Reply::message(::organization::UpdateOrgSettingsResponse()));
    OrgSettingsEntity base;
    base.orgId = "org-1";
    run(fx.c.read(orgSellsWriterProvider).save("org-1", OrgSells::services, base));
    // The count is still 1 from the first save, so the base passed in was used and nothing was
    // fetched.
    EXPECT_EQ(fx.server.callCount(kGetSettings), 1);
    EXPECT_EQ(fx.emisorRow("org-1")->sells, "services");
}

}  // namespace

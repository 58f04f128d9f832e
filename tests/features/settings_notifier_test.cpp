// The settings pages' state: load, save (with the partial failure), shop operations, and the local
// issuer row kept in step.

#include "settings_test_fixture.h"

#include "features/settings/data/emisor_mirror.h"
#include "features/settings/presentation/settings_notifier.h"
#include "organization.pb.h"
#include "store.pb.h"

#include <gtest/gtest.h>

using namespace palvenor;
using namespace palvenor::test;

namespace settings_notifier_test {

// Runs a settings notifier against a scripted gRPC server and checks two results: the state
// variant it shows and the issuer row kept in the local database. The fixture scripts good answers
// for the three reads of a load, and a test replaces single replies with fx.server.on before the
// call that should meet them. Saves and shop operations start from a loaded state, so those tests
// run load() first. Calls return tasks that are driven to their end with run(), after which
// loaded() gives the shown data and fx.emisorRow("org-1") the stored copy.
const std::string kGetOrg = "/organization.OrganizationService/GetOrganization";
const std::string kUpdateOrg = "/organization.OrganizationService/UpdateOrganization";
const std::string kGetSettings = "/organization.OrganizationService/GetOrgSettings";
const std::string kUpdateSettings = "/organization.OrganizationService/UpdateOrgSettings";
const std::string kListStores = "/store.StoreService/GetStoresByOrg";
const std::string kCreateStore = "/store.StoreService/CreateStore";
const std::string kUpdateStore = "/store.StoreService/UpdateStore";
const std::string kDeleteStore = "/store.StoreService/DeleteStore";

::organization::GetOrganizationResponse orgReply(const std::string& name, const std::string& taxId) {
    ::organization::GetOrganizationResponse r;
    r.set_id("org-1");
    r.set_name(name);
    // Callers pass the tax id with dots, as in 76.543.210-3, so a row that holds 76543210-3 shows
    // the copy was normalised and not just passed on.
    r.set_taxid(taxId);
    return r;
}

::organization::OrgSettingsData settingsData(const std::string& razon, const std::string& sells) {
    ::organization::OrgSettingsData d;
    // Differs from the table default of 19.0 on purpose: a row that still reads 19.0 after a load
    // shows the rate was not copied from this reply.
    d.set_taxratepct(10.0);
    d.set_scaleencoding("weight");
    d.set_razonsocial(razon);
    d.set_actecocode("472101");
    d.set_actecodesc("MINIMARKET");
    d.set_dirorigen("Av. Providencia 1234");
    d.set_cmnaorigen("Providencia");
    d.set_ciudadorigen("Santiago");
    d.set_cdgsiisucur("81234567");
    d.set_fono("22345678");
    d.set_email("dte@aromos.cl");
    // Like the rate, the resolution date and number are sent here so a test can see that a load
    // leaves those columns of the row alone.
    d.set_fchresol("2024-03-15");
    d.set_nroresol(80);
    d.set_sells(sells);
    d.set_poslayout("market");
    return d;
}

::organization::GetOrgSettingsResponse settingsReply(const std::string& razon, const std::string& sells) {
    ::organization::GetOrgSettingsResponse r;
    r.set_orgid("org-1");
    *r.mutable_settings() = settingsData(razon, sells);
    return r;
}

::store::GetStoresByOrgResponse twoShops() {
    ::store::GetStoresByOrgResponse r;
    // The order matters: the shop test expects s1 at the front when it renames it, and s2 to be
    // the one removed from the middle.
    for (const char* id : {"s1", "s2"}) {
        auto* s = r.add_stores();
        s->set_id(id);
        s->set_name(std::string("Tienda ") + id);
    }
    return r;
}

class SettingsNotifierTest : public ::testing::Test {
protected:
    // The notifier member already exists when these replies are registered. That works because the
    // tests start the load themselves, after the constructor is done.
    SettingsNotifierTest() {
        fx.server.on(kGetOrg, Reply::message(orgReply("Los Aromos", "76.543.210-3")));
        fx.server.on(kGetSettings, Reply::message(settingsReply("Los Aromos SpA", "both")));
        fx.server.on(kListStores, Reply::message(twoShops()));
    }

    // Throws std::bad_variant_access unless the state is SettingsLoaded. The reference points into
    // the notifier's current state, so a value needed after the next operation has to be copied
    // first.
    const SettingsLoaded& loaded() { return std::get<SettingsLoaded>(notifier->state()); }

    SettingsFixture fx;
    // Must stay declared after fx: its initialiser reads fx.c, and reverse destruction drops this
    // handle before the container goes.
    std::shared_ptr<SettingsNotifier> notifier = readSettingsNotifier(fx.c);
};

TEST_F(SettingsNotifierTest, LoadShowsTheServerDataAndCopiesTheIssuerIntoANewRow) {
    EXPECT_TRUE(std::holds_alternative<SettingsLoading>(notifier->state()));
    run(notifier->load());
    EXPECT_EQ(loaded().org.name, "Los Aromos");
    EXPECT_EQ(loaded().settings.razonSocial, "Los Aromos SpA");
    EXPECT_EQ(loaded().stores.size(), 2);
    EXPECT_FALSE(loaded().isSaving);
    EXPECT_FALSE(loaded().saved);

    // No row was written before the load, so finding one means the load inserted it.
    const auto row = fx.emisorRow("org-1");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->rutEmisor, "76543210-3");  // canonical form
    EXPECT_EQ(row->razonSocial, "Los Aromos SpA");
    EXPECT_EQ(row->giroEmis, "MINIMARKET");
    EXPECT_EQ(row->actecoCode, "472101");
    EXPECT_EQ(row->cmnaOrigen, "Providencia");
    EXPECT_EQ(row->cdgSiiSucur, "81234567");
    EXPECT_EQ(row->sells, "both");
    EXPECT_EQ(row->posLayout, "market");
    EXPECT_EQ(row->scaleEncoding, "weight");
    // The rate, resolution and date belong to the configuration pull: table defaults here.
    EXPECT_DOUBLE_EQ(row->taxRatePct, 19.0);
    EXPECT_EQ(row->nroResol, 0);
    EXPECT_EQ(row->fchResol, "");

    // The same handle while a page holds it; a fresh one once every holder let go.
    EXPECT_EQ(readSettingsNotifier(fx.c), notifier);
}

TEST_F(SettingsNotifierTest, LoadWithoutSellsKeepsTheRowsOwnValueAndItsPulledColumns) {
    // The rate 16.0 matches neither the reply's 10.0 nor the default 19.0, so reading it back
    // proves the column was untouched. The certificate holder is not part of the settings reply at
    // all.
    fx.writeEmisorRow({.orgId = QStringLiteral("org-1"), .taxRatePct = 16.0, .nroResol = 80,
                       .sells = QStringLiteral("services"), .certHolderName = QStringLiteral("Ana")});
    fx.server.on(kGetSettings, Reply::message(settingsReply("Los Aromos SpA", "")));
    run(notifier->load());
    EXPECT_EQ(loaded().settings.sells, std::nullopt);
    const auto row = fx.emisorRow("org-1");
    // A missing sells leaves the stored value in place, while razonSocial, which the reply does
    // carry, is written to the same row.
    EXPECT_EQ(row->sells, "services");
    EXPECT_DOUBLE_EQ(row->taxRatePct, 16.0);
    EXPECT_EQ(row->nroResol, 80);
    EXPECT_EQ(row->certHolderName, "Ana");
    EXPECT_EQ(row->razonSocial, "Los Aromos SpA");
}

TEST_F(SettingsNotifierTest, AFailedLoadShowsTheMessageAndMirrorsNothing) {
    // Status 14 is gRPC's UNAVAILABLE. It comes without text here, so the page shows the
    // notifier's fixed connection message.
    fx.server.on(kListStores, Reply::status(14));
    run(notifier->load());
    EXPECT_EQ(std::get<SettingsFailure>(notifier->state()).message, "No se pudo conectar con el servidor.");
    // Organisation and settings both answered well, yet nothing was stored: the copy depends on
    // the whole load succeeding, not on the two replies it is made from.
    EXPECT_FALSE(fx.emisorRow("org-1").has_value());
    // All three were asked even though one failed.
    EXPECT_EQ(fx.server.callCount(kGetOrg), 1);
    EXPECT_EQ(fx.server.callCount(kGetSettings), 1);

    // The same notifier loads again after a failure, so the error state can be left without
    // creating a new one.
    fx.server.on(kListStores, Reply::message(twoShops()));
    run(notifier->load());
    EXPECT_TRUE(std::holds_alternative<SettingsLoaded>(notifier->state()));
}

TEST_F(SettingsNotifierTest, SaveSendsOrganisationThenSettingsAndShowsTheAnswers) {
    run(notifier->load());
    ::organization::UpdateOrganizationResponse orgAnswer;
    orgAnswer.set_id("org-1");
    orgAnswer.set_name("Aromos Nuevo");
    orgAnswer.set_taxid("11.111.111-1");
    fx.server.on(kUpdateOrg, Reply::message(orgAnswer));
    ::organization::UpdateOrgSettingsResponse settingsAnswer;
    *settingsAnswer.mutable_settings() = settingsData("Aromos Nuevo SpA", "products");
    fx.server.on(kUpdateSettings, Reply::message(settingsAnswer));

    OrgEntity org = loaded().org.copyWith("Aromos Nuevo", "11.111.111-1", "");
    // Only razonSocial changes, so the settings sent still say "both". The "products" seen later
    // can therefore come only from the server's answer, not from what the page submitted.
    OrgSettingsEntity settings = loaded().settings.copyWith({.razonSocial = QStringLiteral("Aromos Nuevo SpA")});
    std::vector<bool> savingSeen;
    // Collects isSaving at each state change. The expected {true, false} means exactly two
    // changes: one when the save starts and one when it ends.
    QObject::connect(notifier.get(), &StateHolderBase::changed, [&] {
        if (auto* l = std::get_if<SettingsLoaded>(&notifier->state())) savingSeen.push_back(l->isSaving);
    });
    run(notifier->save(org, settings));

    EXPECT_EQ(savingSeen, (std::vector<bool>{true, false}));
    EXPECT_TRUE(loaded().saved);
    EXPECT_EQ(loaded().saveError, std::nullopt);
    EXPECT_EQ(loaded().org.name, "Aromos Nuevo");
    EXPECT_EQ(loaded().settings.sells, OrgSells::products);
    // The scripted answer sets no organisation id outside its settings data, so the id shown has
    // to be carried over by the client.
    EXPECT_EQ(loaded().settings.orgId, "org-1");
    const auto calls = fx.server.calls();
    // Guards the unsigned size() - 2 below from wrapping round. Looking at the last two calls also
    // shows that a save that works is not followed by another read.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2].method, kUpdateOrg);
    EXPECT_EQ(calls.back().method, kUpdateSettings);
    const auto row = fx.emisorRow("org-1");
    EXPECT_EQ(row->rutEmisor, "11111111-1");
    EXPECT_EQ(row->razonSocial, "Aromos Nuevo SpA");
    EXPECT_EQ(row->sells, "products");
}

TEST_F(SettingsNotifierTest, ASaveWhoseSettingsFailAfterTheOrganisationShowsWhatTheServerHolds) {
    run(notifier->load());
    ::organization::UpdateOrganizationResponse orgAnswer;
    orgAnswer.set_id("org-1");
    orgAnswer.set_name("Aromos Nuevo");
    orgAnswer.set_taxid("11.111.111-1");
    fx.server.on(kUpdateOrg, Reply::message(orgAnswer));
    // Status 3 is gRPC's INVALID_ARGUMENT. This one has its own text, which reaches the page
    // unchanged.
    fx.server.on(kUpdateSettings, Reply::status(3, "Tasa inválida"));
    // The server now holds the new name and its old settings.
    fx.server.on(kGetOrg, Reply::message(orgReply("Aromos Nuevo", "11.111.111-1")));

    // A copy, because the save replaces the state that loaded() refers to and the comparison below
    // needs the old settings.
    const OrgSettingsEntity before = loaded().settings;
    run(notifier->save(loaded().org.copyWith("Aromos Nuevo", "11.111.111-1", ""),
                       before.copyWith({.taxRatePct = 250.0})));
    EXPECT_EQ(loaded().saveError, std::optional<QString>("Tasa inválida"));
    EXPECT_FALSE(loaded().saved);
    EXPECT_FALSE(loaded().isSaving);
    EXPECT_EQ(loaded().org.name, "Aromos Nuevo");
    // The refused rate of 250.0 is gone and the page is back to the 10.0 the server kept.
    EXPECT_EQ(loaded().settings, before);
    // The local row follows the accepted organisation even though the save as a whole reports an
    // error.
    EXPECT_EQ(fx.emisorRow("org-1")->rutEmisor, "11111111-1");

    // The organisation failing first: the settings are never sent and nothing changes.
    fx.server.on(kUpdateOrg, Reply::status(14));
    // The save above already sent the settings once, so the check compares with this count and not
    // with zero.
    const int settingsCalls = fx.server.callCount(kUpdateSettings);
    const SettingsLoaded shown = loaded();
    run(notifier->save(shown.org.copyWith("Otra", "1-9", ""), shown.settings));
    EXPECT_EQ(fx.server.callCount(kUpdateSettings), settingsCalls);
    EXPECT_EQ(loaded().saveError, std::optional<QString>("No se pudo conectar con el servidor."));
    // The name is still "Aromos Nuevo": the refused "Otra" does not stay on the page.
    EXPECT_EQ(loaded().org, shown.org);

    // A later save that works clears the error.
    fx.server.on(kUpdateOrg, Reply::message(orgAnswer));
    ::organization::UpdateOrgSettingsResponse settingsAnswer;
    *settingsAnswer.mutable_settings() = settingsData("Los Aromos SpA", "both");
    fx.server.on(kUpdateSettings, Reply::message(settingsAnswer));
    run(notifier->save(shown.org, shown.settings));
    EXPECT_EQ(loaded().saveError, std::nullopt);
    EXPECT_TRUE(loaded().saved);
}

TEST_F(SettingsNotifierTest, ShopOperationsChangeTheListOnlyWhenTheServerAccepts) {
    run(notifier->load());
    ::store::StoreResponse created;
    // The new shop's id is given by the server. The list takes the shop from the answer, which is
    // why s3 can be looked up at its end.
    created.mutable_store()->set_id("s3");
    created.mutable_store()->set_name("Tienda Maipú");
    fx.server.on(kCreateStore, Reply::message(created));
    EXPECT_TRUE(run(notifier->createStore(StoreEntity{"", "Tienda Maipú", "", "", "", ""})));
    ASSERT_EQ(loaded().stores.size(), 3);
    EXPECT_EQ(loaded().stores.back().id, "s3");
    EXPECT_TRUE(loaded().saved);

    ::store::StoreResponse renamed;
    renamed.mutable_store()->set_id("s1");
    renamed.mutable_store()->set_name("Centro");
    fx.server.on(kUpdateStore, Reply::message(renamed));
    EXPECT_TRUE(run(notifier->saveStore(StoreEntity{"s1", "Centro", "", "", "", ""})));
    // A renamed shop is replaced where it stands, so s1 keeps the first place.
    EXPECT_EQ(loaded().stores.front().name, "Centro");

    ::store::DeleteStoreResponse refused;
    // The call itself succeeds and the refusal is in the body, so the result has to be read from
    // success as well as from the gRPC status.
    refused.set_success(false);
    fx.server.on(kDeleteStore, Reply::message(refused));
    EXPECT_FALSE(run(notifier->deleteStore("s2")));
    EXPECT_EQ(loaded().stores.size(), 3);
    EXPECT_EQ(loaded().saveError, std::optional<QString>("El servidor no completó la operación."));
    // The flag was true after the rename; a refused operation must take it back, or the page would
    // report success beside the error.
    EXPECT_FALSE(loaded().saved);

    // Here success is left unset, and that counts as done. Only the explicit false above is a
    // refusal.
    fx.server.on(kDeleteStore, Reply::message(::store::DeleteStoreResponse()));
    EXPECT_TRUE(run(notifier->deleteStore("s2")));
    QStringList ids;
    for (const auto& s : loaded().stores) ids << s.id;
    // Three shops less s2 leaves s1 and s3 in their earlier order.
    EXPECT_EQ(ids, (QStringList{"s1", "s3"}));
    EXPECT_EQ(loaded().saveError, std::nullopt);

    // Status 6 is gRPC's ALREADY_EXISTS; its text is shown and the list stays at two shops.
    fx.server.on(kCreateStore, Reply::status(6, "Ya existe una sucursal con ese nombre"));
    EXPECT_FALSE(run(notifier->createStore(StoreEntity{"", "Centro", "", "", "", ""})));
    EXPECT_EQ(loaded().saveError, std::optional<QString>("Ya existe una sucursal con ese nombre"));
    EXPECT_EQ(loaded().stores.size(), 2);
}

TEST_F(SettingsNotifierTest, AFailedLocalCopyIsLoggedAndLeavesThePageLoaded) {
    // Closing the database makes the local write fail while the three server reads still answer.
    fx.db().close();
    run(notifier->load());
    EXPECT_TRUE(std::holds_alternative<SettingsLoaded>(notifier->state()));
    const QString log = fx.log();
    // Only the fixed start of the line is matched, since the cause that follows depends on the
    // database error.
    EXPECT_TRUE(log.contains(QStringLiteral("WARN [db] copia local del emisor no guardada (org-1): "))) << log.toStdString();
}

TEST_F(SettingsNotifierTest, AnOlderLoadFinishingLastDoesNotReplaceANewerOne) {
    fx.server.on(kGetOrg, Reply::message(orgReply("Antes", "76.543.210-3")).after(std::chrono::milliseconds(400)));
    // Kept without waiting, so that the second load can start while this one is still held back by
    // its 400 ms reply.
    auto first = notifier->load();
    fx.server.on(kGetOrg, Reply::message(orgReply("Después", "76.543.210-3")));
    run(notifier->load());
    // Lets the older load finish last. If its answer were applied, "Antes" would replace "Después"
    // here.
    run(std::move(first));
    EXPECT_EQ(loaded().org.name, "Después");
}

TEST_F(SettingsNotifierTest, ConfigurationPullRowCarriesEveryPulledField) {
    // The certificate columns have no counterpart in the pulled configuration, so they must
    // survive the upsert made from it.
    fx.writeEmisorRow({.orgId = QStringLiteral("org-1"), .certMaterialEnc = QStringLiteral("v1:sealed"),
                       .certHolderName = QStringLiteral("Ana")});
    OrgConfigSync config;
    config.taxId = "76.543.210-3";
    config.taxRatePct = 10.5;
    config.razonSocial = "Los Aromos SpA";
    config.actecoCode = "472101";
    config.actecoDesc = "MINIMARKET";
    config.nroResol = 80;
    config.fchResol = "2024-03-15";
    config.sells = "todo";  // stored as sent; the providers read it as products
    config.posLayout = "market";
    config.scaleEncoding = "weight";
    fx.writeEmisorRow(orgConfigRow("org-1", config));
    const auto row = fx.emisorRow("org-1");
    EXPECT_EQ(row->rutEmisor, "76543210-3");
    EXPECT_DOUBLE_EQ(row->taxRatePct, 10.5);
    // The activity description fills the giroEmis column, as it does after a load.
    EXPECT_EQ(row->giroEmis, "MINIMARKET");
    EXPECT_EQ(row->nroResol, 80);
    EXPECT_EQ(row->fchResol, "2024-03-15");
    EXPECT_EQ(row->sells, "todo");
    EXPECT_EQ(row->posLayout, "market");
    EXPECT_EQ(row->certMaterialEnc, "v1:sealed");
    EXPECT_EQ(row->certHolderName, "Ana");
}

}  // namespace

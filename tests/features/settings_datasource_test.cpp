// The organisation and shop calls on the wire: what is sent, how answers are read, and the
// Spanish texts of failures.

#include "settings_test_fixture.h"

#include "features/settings/data/settings_grpc_datasource.h"
#include "features/settings/domain/settings_exceptions.h"
#include "organization.pb.h"
#include "store.pb.h"

#include <gtest/gtest.h>

using namespace palvenor;
using namespace palvenor::test;

namespace settings_datasource_test {

// gRPC paths have the form /package.Service/Method. The test server files replies and recorded
// calls under these texts, so they must match the names in the proto definitions exactly.
const std::string kGetOrg = "/organization.OrganizationService/GetOrganization";
const std::string kUpdateOrg = "/organization.OrganizationService/UpdateOrganization";
const std::string kGetSettings = "/organization.OrganizationService/GetOrgSettings";
const std::string kUpdateSettings = "/organization.OrganizationService/UpdateOrgSettings";
const std::string kConfigSync = "/organization.OrganizationService/GetOrgConfigSync";
const std::string kListStores = "/store.StoreService/GetStoresByOrg";
const std::string kCreateStore = "/store.StoreService/CreateStore";
const std::string kUpdateStore = "/store.StoreService/UpdateStore";
const std::string kDeleteStore = "/store.StoreService/DeleteStore";

::organization::OrgSettingsData settingsData() {
    ::organization::OrgSettingsData d;
    // The values differ from field to field, so a mapping that mixes up two fields shows in the
    // comparisons. Several tests check against these values, so a change here must be carried over
    // to them.
    d.set_taxratepct(19.0);
    d.set_scaleencoding("weight");
    d.set_razonsocial("Almacén Los Aromos SpA");
    d.set_dirorigen("Av. Providencia 1234");
    d.set_cmnaorigen("Providencia");
    d.set_ciudadorigen("Santiago");
    d.set_cdgsiisucur("81234567");
    d.set_fono("+56 2 2345 6789");
    d.set_email("dte@aromos.cl");
    d.set_fchresol("2024-03-15");
    d.set_nroresol(80);
    d.set_actecocode("472101");
    d.set_actecodesc("MINIMARKET");
    d.set_sells("both");
    d.set_poslayout("market");
    return d;
}

::organization::GetOrgSettingsResponse settingsReply(const std::string& scale, const std::string& sells,
                                                     const std::string& layout) {
    ::organization::GetOrgSettingsResponse r;
    r.set_orgid("org-1");
    *r.mutable_settings() = settingsData();
    // These three replace the sample's values and so must follow the copy, which would otherwise
    // overwrite them.
    r.mutable_settings()->set_scaleencoding(scale);
    r.mutable_settings()->set_sells(sells);
    r.mutable_settings()->set_poslayout(layout);
    return r;
}

// "<kind>:<message>" of a settings failure.
template <class F>
QString failureOf(F&& call) {
    // Handlers are tried from top to bottom, and the prefix records which type was caught. An
    // exception of another type is not turned into text but leaves the function and fails the
    // test.
    try {
        call();
    } catch (const SettingsNotFoundException& e) {
        return "notfound:" + e.message();
    } catch (const SettingsUnavailableException& e) {
        return "unavailable:" + e.message();
    } catch (const SettingsTimeoutException& e) {
        return "timeout:" + e.message();
    } catch (const UnknownSettingsException& e) {
        return "unknown:" + e.message();
    }
    // Returned when nothing was thrown. It matches none of the expected texts, so a call that
    // wrongly succeeds cannot pass.
    return QStringLiteral("<no failure>");
}

// GoogleTest builds a new object for each test, so every test starts with its own fixture and
// registers the replies it needs.
class SettingsDatasourceTest : public ::testing::Test {
protected:
    SettingsFixture fx;
    // The datasource is taken from the provider, so the tests use the one the container wires up
    // rather than one built by hand.
    SettingsGrpcDatasource& remote() { return fx.c.read(settingsGrpcDatasourceProvider); }
};

TEST_F(SettingsDatasourceTest, OrganisationIsReadAndUpdatedWithoutSendingItsId) {
    ::organization::GetOrganizationResponse org;
    org.set_id("org-1");
    org.set_name("Los Aromos");
    org.set_taxid("76.543.210-3");
    org.set_countrycode("CL");
    org.set_avatarpath("org_avatars/a.png");
    fx.server.on(kGetOrg, Reply::message(org));
    // Compares the whole entity. The country code in the reply has no counterpart in the expected
    // value.
    EXPECT_EQ(run(remote().getOrganization()),
              (OrgEntity{"org-1", "Los Aromos", "76.543.210-3", "org_avatars/a.png"}));
    // The recorded call can be read only after run has finished the request. The key is expected
    // as a request header, apart from the message.
    EXPECT_EQ(fx.server.lastCall(kGetOrg).header("x-api-key"), std::optional<std::string>("test-api-key"));

    ::organization::UpdateOrganizationResponse saved;
    // This reply carries no avatar path, which must read back as an empty text.
    saved.set_id("org-1");
    saved.set_name("Los Aromos SpA");
    saved.set_taxid("76543210-3");
    fx.server.on(kUpdateOrg, Reply::message(saved));
    const OrgEntity answer = run(remote().updateOrganization(OrgEntity{"org-1", "Los Aromos SpA", "76543210-3", ""}));
    EXPECT_EQ(answer, (OrgEntity{"org-1", "Los Aromos SpA", "76543210-3", ""}));
    const auto sent = fx.server.lastCall(kUpdateOrg).as<::organization::UpdateOrganizationRequest>();
    EXPECT_EQ(sent.name(), "Los Aromos SpA");
    EXPECT_EQ(sent.taxid(), "76543210-3");
    // Presence is checked apart from the value: an empty path is written explicitly, so on the
    // wire it differs from a path that was not sent.
    EXPECT_TRUE(sent.has_avatarpath());
    EXPECT_EQ(sent.avatarpath(), "");
}

TEST_F(SettingsDatasourceTest, SettingsValuesAreParsedExactly) {
    struct Case {
        std::string scale, sells, layout;
        ScaleEncoding wantScale;
        std::optional<OrgSells> wantSells;
        std::optional<PosLayout> wantLayout;
    };
    // Matching is exact, including case. "Weight" is not "weight" and falls back to price, as do
    // an empty or unknown scale text. The other two have no fallback: "Both", "Market" and
    // "tienda" give no value.
    const QList<Case> cases = {
        {"weight", "both", "cafe", ScaleEncoding::weight, OrgSells::both, PosLayout::cafe},
        {"Weight", "products", "market", ScaleEncoding::price, OrgSells::products, PosLayout::market},
        {"", "services", "", ScaleEncoding::price, OrgSells::services, std::nullopt},
        {"kilos", "", "Market", ScaleEncoding::price, std::nullopt, std::nullopt},
        {"price", "Both", "tienda", ScaleEncoding::price, std::nullopt, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.scale + "/" + k.sells + "/" + k.layout);
        // Registering a reply for the same path again replaces the former one, so each round reads
        // its own answer.
        fx.server.on(kGetSettings, Reply::message(settingsReply(k.scale, k.sells, k.layout)));
        const OrgSettingsEntity s = run(remote().getOrgSettings());
        EXPECT_EQ(s.scaleEncoding, k.wantScale);
        EXPECT_EQ(s.sells, k.wantSells);
        EXPECT_EQ(s.posLayout, k.wantLayout);
        // The id stands beside the settings in the reply, not inside them, and the entity joins
        // the two.
        EXPECT_EQ(s.orgId, "org-1");
        EXPECT_EQ(s.nroResol, 80);
        EXPECT_EQ(s.actecoDesc, "MINIMARKET");
        EXPECT_EQ(s.fchResol, "2024-03-15");
    }
    // Absent fields read as empty texts and zeros.
    fx.server.on(kGetSettings, Reply::message(::organization::GetOrgSettingsResponse()));
    const OrgSettingsEntity empty = run(remote().getOrgSettings());
    // An empty scale text reads as price, so this equality also requires price to be the default
    // of the entity.
    EXPECT_EQ(empty, OrgSettingsEntity{});
}

TEST_F(SettingsDatasourceTest, SettingsUpdateSendsEveryFieldAndKeepsTheSentOrganisationId) {
    ::organization::UpdateOrgSettingsResponse answer;
    *answer.mutable_settings() = settingsData();
    fx.server.on(kUpdateSettings, Reply::message(answer));

    // Shop type and layout are left unset to see how a missing choice is sent. The answer
    // registered above differs from these values, which lets the checks tell the two apart.
    OrgSettingsEntity s;
    s.orgId = "org-mine";
    s.taxRatePct = 10.5;
    s.scaleEncoding = ScaleEncoding::weight;
    s.razonSocial = "R";
    s.fchResol = "";
    s.nroResol = 0;
    const OrgSettingsEntity saved = run(remote().updateOrgSettings(s));
    EXPECT_EQ(saved.orgId, "org-mine");  // not the answer's
    // The entity sent had no layout, so market can only come from the answer: the result holds
    // what the server returned, with the id added from the request.
    EXPECT_EQ(saved.posLayout, PosLayout::market);

    const auto sent = fx.server.lastCall(kUpdateSettings).as<::organization::UpdateOrgSettingsRequest>();
    // Reading an absent submessage in protobuf gives default values instead of failing, so its
    // presence is settled first.
    ASSERT_TRUE(sent.has_settings());
    EXPECT_DOUBLE_EQ(sent.settings().taxratepct(), 10.5);
    EXPECT_EQ(sent.settings().scaleencoding(), "weight");
    // None goes out as the empty text, and zero values are still written.
    EXPECT_TRUE(sent.settings().has_sells());
    EXPECT_EQ(sent.settings().sells(), "");
    EXPECT_TRUE(sent.settings().has_poslayout());
    EXPECT_EQ(sent.settings().poslayout(), "");
    EXPECT_TRUE(sent.settings().has_nroresol());
    EXPECT_TRUE(sent.settings().has_fchresol());
}

TEST_F(SettingsDatasourceTest, ConfigurationPullReadsOnlyChangedAnswers) {
    ::organization::GetOrgConfigSyncResponse r;
    r.set_changed(false);
    // The configuration is filled in although the flag says unchanged, which shows that the flag
    // decides and not the presence of data.
    r.mutable_config()->set_taxid("76.543.210-3");
    fx.server.on(kConfigSync, Reply::message(r));
    EXPECT_FALSE(run(remote().getOrgConfigSync("2026-01-01T00:00:00Z")).has_value());
    // The caller's stamp is passed on as text, unaltered.
    EXPECT_EQ(fx.server.lastCall(kConfigSync).as<::organization::GetOrgConfigSyncRequest>().lastupdatedat(),
              "2026-01-01T00:00:00Z");
    fx.server.on(kConfigSync, Reply::message(::organization::GetOrgConfigSyncResponse()));
    // A reply with no fields set has a false flag, so it too counts as unchanged.
    EXPECT_FALSE(run(remote().getOrgConfigSync("")).has_value());

    struct Case {
        std::string stamp;
        std::optional<QDateTime> want;
    };
    // An offset is converted: 10:45:10 at -03:00 is 13:45:10 UTC. A stamp that cannot be read
    // leaves only the time empty, and the rest of the configuration is still delivered.
    const QList<Case> cases = {
        {"2026-11-02T13:45:10.250Z", QDateTime(QDate(2026, 11, 2), QTime(13, 45, 10, 250), Qt::UTC)},
        {"2026-11-02T10:45:10-03:00", QDateTime(QDate(2026, 11, 2), QTime(13, 45, 10), Qt::UTC)},
        {"", std::nullopt},
        {"ayer", std::nullopt},
        {"2026-13-45T99:00:00Z", std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.stamp);
        // The message is reused from above, so the tax id set there is still in it and is what the
        // check below reads.
        r.set_changed(true);
        r.mutable_config()->set_id("org-1");
        r.mutable_config()->set_name("not read");
        *r.mutable_config()->mutable_settings() = settingsData();
        r.mutable_config()->mutable_settings()->set_sells("todo");
        // Upper case does not match "weight", so the scale comes out as "price", by the same exact
        // rule as in the settings call.
        r.mutable_config()->mutable_settings()->set_scaleencoding("WEIGHT");
        r.mutable_config()->set_updatedat(k.stamp);
        fx.server.on(kConfigSync, Reply::message(r));
        const auto sync = run(remote().getOrgConfigSync(""));
        ASSERT_TRUE(sync.has_value());
        EXPECT_EQ(sync->taxId, "76.543.210-3");  // as sent, not normalised
        EXPECT_EQ(sync->sells, "todo");          // not parsed
        EXPECT_EQ(sync->posLayout, "market");
        EXPECT_EQ(sync->scaleEncoding, "price");  // normalised
        EXPECT_EQ(sync->nroResol, 80);
        EXPECT_EQ(sync->actecoDesc, "MINIMARKET");
        // Presence is compared first, so a stamp missing on one side fails here rather than being
        // skipped by the guard below.
        EXPECT_EQ(sync->updatedAt.has_value(), k.want.has_value());
        // Comparing milliseconds since the epoch checks the instant alone, whatever time zone the
        // value carries, and includes the 250 ms of the first stamp.
        if (k.want && sync->updatedAt) { EXPECT_EQ(sync->updatedAt->toMSecsSinceEpoch(), k.want->toMSecsSinceEpoch()); }
    }
}

TEST_F(SettingsDatasourceTest, ShopsKeepTheServerOrderAndEveryField) {
    ::store::GetStoresByOrgResponse list;
    // "s2" comes first so that sorting by id or name would be noticed.
    for (const char* id : {"s2", "s1"}) {
        auto* s = list.add_stores();
        s->set_id(id);
        s->set_name(std::string("Tienda ") + id);
        s->set_commune("Ñuñoa");
        s->set_city("Santiago");
        s->set_pricelistid("pl");
    }
    fx.server.on(kListStores, Reply::message(list));
    const auto stores = run(remote().listStores());
    ASSERT_EQ(stores.size(), 2);
    // The address was never set in the reply and reads as an empty text.
    EXPECT_EQ(stores[0], (StoreEntity{"s2", "Tienda s2", "", "Ñuñoa", "Santiago", "pl"}));

    ::store::StoreResponse created;
    created.mutable_store()->set_id("s9");
    created.mutable_store()->set_name("Nueva");
    fx.server.on(kCreateStore, Reply::message(created));
    // The id passed in has no effect on the result: the new shop takes the id the server assigned.
    EXPECT_EQ(run(remote().createStore(StoreEntity{"ignored", "Nueva", "Calle 1", "Maipú", "Santiago", "pl"})).id, "s9");
    const auto sentCreate = fx.server.lastCall(kCreateStore).as<::store::CreateStoreRequest>();
    EXPECT_EQ(sentCreate.commune(), "Maipú");

    // Create and update are answered with the same message type, so the reply is reused. The
    // checks below look only at the request.
    fx.server.on(kUpdateStore, Reply::message(created));
    run(remote().updateStore(StoreEntity{"s9", "Nueva", "Calle 2", "Maipú", "Santiago", "pl"}));
    const auto sentUpdate = fx.server.lastCall(kUpdateStore).as<::store::UpdateStoreRequest>();
    EXPECT_EQ(sentUpdate.id(), "s9");
    EXPECT_EQ(sentUpdate.address(), "Calle 2");
}

TEST_F(SettingsDatasourceTest, DeletingAShopFailsWhenTheServerSaysItDidNot) {
    ::store::DeleteStoreResponse answer;
    // The flag has three states. Absent must count as success, yet an absent protobuf bool reads
    // as false, so the datasource has to test for presence before it looks at the value.
    fx.server.on(kDeleteStore, Reply::message(answer));  // no flag: done
    EXPECT_NO_THROW(run(remote().deleteStore("s1")));
    EXPECT_EQ(fx.server.lastCall(kDeleteStore).as<::store::DeleteStoreRequest>().id(), "s1");
    answer.set_success(true);
    fx.server.on(kDeleteStore, Reply::message(answer));
    EXPECT_NO_THROW(run(remote().deleteStore("s1")));
    answer.set_success(false);
    fx.server.on(kDeleteStore, Reply::message(answer));
    // The call itself succeeds at the gRPC level; the failure is raised from the body of the
    // reply, with a fixed text.
    EXPECT_EQ(failureOf([&] { run(remote().deleteStore("s1")); }),
              "unknown:El servidor no completó la operación.");
}

TEST_F(SettingsDatasourceTest, EveryCallMapsFailuresToTheSettingsTexts) {
    struct Case {
        int code;
        std::string text;
        QString want;
    };
    // The codes are gRPC status numbers: 5 not found, 14 unavailable, 4 deadline exceeded, 9
    // failed precondition, 6 already exists, 3 invalid argument. Not found shows its fixed text
    // even when the server sent one. The last three show the server's text, or the number when
    // that is empty.
    const QList<Case> cases = {
        {5, "", "notfound:Configuración no encontrada."},
        {5, "no existe", "notfound:Configuración no encontrada."},
        {14, "", "unavailable:No se pudo conectar con el servidor."},
        {4, "", "timeout:La solicitud tardó demasiado. Intenta de nuevo."},
        {9, "Sucursal con terminales", "unknown:Sucursal con terminales"},
        {9, "", "unknown:Error desconocido (9)"},
        {6, "", "unknown:Error desconocido (6)"},  // no conflict case of its own
        {6, "RUT duplicado", "unknown:RUT duplicado"},
        {3, "nombre vacío", "unknown:nombre vacío"},
    };
    SettingsGrpcDatasource& r = remote();
    // Each entry pairs a path with a call to it, so a new datasource method is covered by adding
    // one line. Empty entities are enough, because the server answers with an error whatever is
    // sent.
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {kGetOrg, [&] { run(r.getOrganization()); }},
        {kUpdateOrg, [&] { run(r.updateOrganization({})); }},
        {kGetSettings, [&] { run(r.getOrgSettings()); }},
        {kUpdateSettings, [&] { run(r.updateOrgSettings({})); }},
        {kConfigSync, [&] { run(r.getOrgConfigSync("")); }},
        {kListStores, [&] { run(r.listStores()); }},
        {kCreateStore, [&] { run(r.createStore({})); }},
        {kUpdateStore, [&] { run(r.updateStore({})); }},
        {kDeleteStore, [&] { run(r.deleteStore("s")); }},
    };
    // Nine statuses against nine calls give 81 checks, which hold the mapping the same for every
    // method.
    for (const Case& k : cases) {
        for (const auto& [path, call] : calls) {
            // The path and status are added to a failure message, since the expectation below is
            // shared by all combinations.
            SCOPED_TRACE(path + " " + std::to_string(k.code) + " " + k.text);
            fx.server.on(path, Reply::status(k.code, k.text));
            EXPECT_EQ(failureOf(call), k.want);
        }
    }
}

}  // namespace

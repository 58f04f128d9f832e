// The development server's promotions and price lists, through the program's typed clients over TLS.

#include "devserver_fixture.h"

#include "core/grpc/app_config.h"
#include "core/grpc/clients/all_clients.h"
#include "core/grpc/session_token_store.h"
#include "dev_server.h"
#include "features/price_lists/data/price_list_grpc_datasource.h"
#include "features/promotions/data/promotion_grpc_datasource.h"
#include "features/promotions/domain/promotion_engine.h"
#include "services/catalog_store.h"
#include "services/pricing_services.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>

namespace palvenor::test {
namespace {

using devserver::DevServer;
using devserver::DevServerOptions;

// Tests promotions and price lists on three levels: calls of the typed clients, the program's own
// data sources and promotion engine fed by the same server, and the seed files read without a
// server. Changes are written through the create and update calls and read back through the sync
// pulls, where the updatedAt of an earlier reply serves as the watermark of the next pull. Amounts
// are in cents, and the ids written out here are those of the seed, so the expected values follow
// its content. The key is also put into the configuration of the tests that build a Container,
// because their calls go through the program's own channel setup.
constexpr const char* kPricingTestKey = "devserver-test-key";

class DevServerPricingTest : public DevServerFixture {
protected:
    DevServerPricingTest() : DevServerFixture(kPricingTestKey) {
    }

    // The typed clients share the fixture's channel and admin session; one is built for each call.
    api::PromotionServiceClient promotions() { return api::PromotionServiceClient(*channel, interceptor()); }
    api::PriceListServiceClient lists() { return api::PriceListServiceClient(*channel, interceptor()); }

};

}  // namespace

TEST_F(DevServerPricingTest, PromotionsAreListedCreatedUpdatedAndPulled) {
    promotion::ListPromotionsRequest all;
    all.set_page(1);
    all.set_pagesize(50);
    // Inactive promotions are included, as onlyactive is not set. This total is the baseline for
    // the pull further down.
    const auto listed = run(promotions().listPromotions(all));
    EXPECT_GE(listed.total(), 15);
    // The page has to hold the whole seed for all four kinds of reward to be seen.
    QSet<QString> rewardTypes;
    for (const auto& p : listed.promotions()) rewardTypes.insert(QString::fromStdString(p.reward().type()));
    EXPECT_EQ(rewardTypes, (QSet<QString>{"percentage", "fixed_amount", "free_items", "bundle_price"}));
    all.set_onlyactive(true);
    // Strictly less, so the seed has to contain at least one inactive promotion.
    EXPECT_LT(run(promotions().listPromotions(all)).total(), listed.total());

    promotion::CreatePromotionRequest create;
    create.set_name("Yogur 4x3");
    create.mutable_reward()->set_type("free_items");
    // Four taken, three paid: one free in each group of four.
    create.mutable_reward()->set_buy(4);
    create.mutable_reward()->set_pay(3);
    auto* t = create.add_targets();
    t->set_groupno(1);
    t->set_mode("include");
    t->set_matchtype("product");
    t->set_targetid("bc2350f8-4319-42bb-8abc-3e0b1fd53c47");
    const auto created = run(promotions().createPromotion(create)).promotion();
    EXPECT_FALSE(created.id().empty());
    // The request did not say so: a new promotion starts out active.
    EXPECT_TRUE(created.active());
    ASSERT_EQ(created.targets(0).matchids_size(), 1);  // the server fills the match ids
    EXPECT_FALSE(created.updatedat().empty());

    // Only what changed after the watermark is pulled.
    promotion::GetPromotionsSyncRequest since;
    // Without a watermark the pull returns everything, inactive ones too: the earlier total and
    // the one just created.
    EXPECT_EQ(run(promotions().getPromotionsSync(since)).promotions_size(), listed.total() + 1);
    since.set_lastupdatedat(created.updatedat());
    // The comparison is strict: a promotion stamped exactly at the watermark is not sent again.
    EXPECT_EQ(run(promotions().getPromotionsSync(since)).promotions_size(), 0);

    promotion::UpdatePromotionRequest update;
    update.set_id(created.id());
    // An update states the promotion anew, so the reward is sent along with the changed name.
    update.set_name("Yogur 4x3 (fin de semana)");
    *update.mutable_reward() = created.reward();
    update.set_active(false);
    const auto updated = run(promotions().updatePromotion(update)).promotion();
    EXPECT_FALSE(updated.active());
    // Same watermark as before. The update moved the promotion past it, and it is pulled although
    // now inactive; that is how a till learns that it was switched off.
    EXPECT_EQ(run(promotions().getPromotionsSync(since)).promotions_size(), 1);

    update.set_id("no-such");
    EXPECT_EQ(devServerStatusOf(promotions().updatePromotion(update)), 5);
    // The message of the accepted creation is reused with a blank name.
    create.set_name(" ");
    EXPECT_EQ(devServerStatusOf(promotions().createPromotion(create)), 3);
    // A valid name again, so the reward is what fails: buying 4 and paying 4 leaves nothing free.
    create.set_name("Mal");
    create.mutable_reward()->set_pay(4);
    EXPECT_EQ(devServerStatusOf(promotions().createPromotion(create)), 3);
}

TEST_F(DevServerPricingTest, PriceListsFollowTheirShopsAndReachTheTerminal) {
    // A snapshot from before any change: its price list ids are still the old ones when they are
    // used further down.
    const auto shops = run(api::StoreServiceClient(*channel, interceptor()).getStoresByOrg({}));
    ASSERT_EQ(shops.stores_size(), 3);
    const auto seeded = run(lists().listPriceLists({}));
    ASSERT_EQ(seeded.pricelists_size(), 2);
    for (const auto& l : seeded.pricelists()) {
        SCOPED_TRACE(l.name());
        EXPECT_EQ(l.storeids_size(), 1);
        EXPECT_GT(l.entrycount(), 0);
        // The gross price lies above the net one in each entry, whichever of the two the list is
        // kept in.
        for (const auto& e : l.entries()) EXPECT_GT(e.unitpricecents(), e.netpricecents());
    }

    // A terminal of the first shop pulls its shop's list.
    device::RegisterDeviceRequest reg;
    // The pull names the device alone; the server gets from it to the shop and from there to the
    // list.
    reg.set_storeid(shops.stores(0).id());
    reg.set_name("Caja 1");
    reg.set_certfingerprint("aa:bb");
    reg.set_os("linux");
    const auto device = run(api::DeviceServiceClient(*channel, interceptor()).registerDevice(reg));
    // Reused for all the pulls below. The order matters, because a watermark set on it stays until
    // it is cleared.
    pricelist::GetPriceListSyncRequest pull;
    pull.set_deviceid(device.id());
    const auto first = run(lists().getPriceListSync(pull));
    EXPECT_EQ(first.pricelistid(), shops.stores(0).pricelistid());
    EXPECT_GT(first.entries_size(), 0);

    // A net list stores the gross price as well; a removal reaches the terminal as an inactive entry.
    pricelist::CreatePriceListRequest create;
    create.set_name("Mayorista");
    create.set_pricesincludetax(false);
    // Assigning the shop here takes it away from its seeded list, as a shop has one list at a
    // time.
    create.add_storeids(shops.stores(0).id());
    const auto made = run(lists().createPriceList(create)).pricelist();
    EXPECT_EQ(made.storeids_size(), 1);
    pricelist::SetPriceListItemsRequest set;
    set.set_pricelistid(made.id());
    auto* u = set.add_upserts();
    u->set_productid("2fddc90a-1b0f-4d2d-ab95-773910e54e8f");
    // Just the net price is sent; the gross is worked out with 19 % tax, 100000 x 1.19 = 119000.
    u->set_netpricecents(100000);
    const auto withItem = run(lists().setPriceListItems(set)).pricelist();
    ASSERT_EQ(withItem.entries_size(), 1);
    EXPECT_EQ(withItem.entries(0).unitpricecents(), 119000);
    // Still without a watermark, so the terminal gets the new list's whole content, its single
    // entry.
    const auto moved = run(lists().getPriceListSync(pull));
    EXPECT_EQ(moved.pricelistid(), made.id());
    ASSERT_EQ(moved.entries_size(), 1);
    // From here on the terminal asks for what is newer than this entry.
    pull.set_lastupdatedat(moved.entries(0).updatedat());
    EXPECT_EQ(run(lists().getPriceListSync(pull)).entries_size(), 0);

    pricelist::SetPriceListItemsRequest remove;
    remove.set_pricelistid(made.id());
    remove.add_removes()->set_productid("2fddc90a-1b0f-4d2d-ab95-773910e54e8f");
    // The list itself no longer shows the product.
    EXPECT_EQ(run(lists().setPriceListItems(remove)).pricelist().entries_size(), 0);
    // The watermark is still set, and the removal is newer than it. The entry arrives marked
    // inactive; if it were left out, the terminal would go on using the price it has stored.
    const auto gone = run(lists().getPriceListSync(pull));
    ASSERT_EQ(gone.entries_size(), 1);
    EXPECT_FALSE(gone.entries(0).active());

    // The shop moved: its old list has no shop left.
    pricelist::GetPriceListRequest get;
    // The id comes from the snapshot taken at the start, so this is the list the shop had before.
    get.set_id(shops.stores(0).pricelistid());
    EXPECT_EQ(run(lists().getPriceList(get)).pricelist().storeids_size(), 0);

    pricelist::ListItemPricesRequest item;
    item.set_productid("2fddc90a-1b0f-4d2d-ab95-773910e54e8f");
    EXPECT_GE(run(lists().listItemPrices(item)).prices_size(), 1);

    pricelist::DeletePriceListRequest del;
    del.set_id(made.id());
    EXPECT_TRUE(run(lists().deletePriceList(del)).success());
    EXPECT_EQ(devServerStatusOf(lists().deletePriceList(del)), 5);
    // Asks for the whole list again, so the empty id below is not the effect of a watermark.
    pull.clear_lastupdatedat();
    // Deleting the new list leaves the shop without one; it does not fall back to its former list.
    EXPECT_EQ(run(lists().getPriceListSync(pull)).pricelistid(), "");
    // The entry is the one accepted above, so the unknown list is the cause of the 5.
    set.set_pricelistid("no-such");
    EXPECT_EQ(devServerStatusOf(lists().setPriceListItems(set)), 5);
}

TEST_F(DevServerPricingTest, ListPromotionsSearchesNameAndDescriptionAndCounts) {
    struct Case {
        const char* search;
        bool onlyActive;
        QStringList names;  // in the server's order
    };
    // The pair with cyber shows the filter: the same promotion is found once inactive ones are
    // allowed. The last row matches a part of a word, in the name of one promotion and outside the
    // name of the other.
    const QList<Case> cases = {
        {"YOGUR", true, {"Yogur por unidad"}},
        {"  sin licores ", true, {"$1.000 de descuento"}},  // the description, trimmed, any case
        {"cyber", true, {}},
        {"CYBER", false, {"Cyber aromos"}},
        {"exclusiv", true, {"Cliente frecuente", "Snacks 2x1 exclusiva"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.search);
        // Page and size stay unset, and the reply still holds all matches: the total equals the
        // names received.
        promotion::ListPromotionsRequest request;
        request.set_search(k.search);
        request.set_onlyactive(k.onlyActive);
        const auto reply = run(promotions().listPromotions(request));
        QStringList names;
        for (const auto& p : reply.promotions()) names << QString::fromStdString(p.name());
        // Compares the order as well as the names.
        EXPECT_EQ(names, k.names);
        EXPECT_EQ(reply.total(), k.names.size());
    }
    // Pages of two: the total is every match.
    promotion::ListPromotionsRequest paged;
    paged.set_pagesize(2);
    const auto first = run(promotions().listPromotions(paged));
    EXPECT_EQ(first.promotions_size(), 2);
    // No search text and no active filter, so inactive promotions count here too.
    EXPECT_GE(first.total(), 19);
}

TEST_F(DevServerPricingTest, EverySavedFieldIsKeptAndPulledByTheTill) {
    // Sets fields that the other tests leave alone, among them a negative priority, a discount
    // limit and two kinds of rule, to find any that is lost on the way.
    promotion::CreatePromotionRequest create;
    create.set_name("Once de invierno");
    create.set_description("Solo junio");
    create.mutable_reward()->set_type("percentage");
    create.mutable_reward()->set_pct(12.5);
    create.mutable_reward()->set_maxdiscountcents(300000);
    create.set_priority(-3);
    create.set_exclusive(true);
    create.set_validfrom("2026-06-01");
    create.set_validto("2026-06-30");
    auto* days = create.add_rules();
    days->set_ruletype("day_of_week");
    days->add_days(6);
    auto* time = create.add_rules();
    time->set_ruletype("time_range");
    time->set_timefrom("16:00");
    time->set_timeto("19:30");
    auto* t = create.add_targets();
    t->set_mode("include");
    t->set_matchtype("category");
    t->set_targetid("eb1608de-c279-5325-b22a-bb6569787872");
    t->set_minqty(2);
    const auto created = run(promotions().createPromotion(create)).promotion();
    EXPECT_EQ(created.description(), "Solo junio");
    EXPECT_EQ(created.validfrom(), "2026-06-01");
    EXPECT_EQ(created.validto(), "2026-06-30");
    EXPECT_EQ(created.priority(), -3);
    EXPECT_TRUE(created.exclusive());
    EXPECT_EQ(created.reward().maxdiscountcents(), 300000);
    ASSERT_EQ(created.rules_size(), 2);
    // The rules keep the order in which they were added: the time range is the second.
    EXPECT_EQ(created.rules(1).timeto(), "19:30");
    EXPECT_EQ(created.targets(0).minqty(), 2);

    promotion::UpdatePromotionRequest update;
    update.set_id(created.id());
    // The name is unchanged but has to be sent again; an update without one is refused at the end
    // of this test.
    update.set_name("Once de invierno");
    *update.mutable_reward() = created.reward();
    update.set_validfrom("2026-07-01");
    // Sent empty, this removes the end date and leaves the promotion open-ended.
    update.set_validto("");
    update.set_active(false);
    const auto updated = run(promotions().updatePromotion(update)).promotion();
    EXPECT_EQ(updated.validfrom(), "2026-07-01");
    EXPECT_EQ(updated.validto(), "");
    EXPECT_FALSE(updated.active());
    EXPECT_EQ(updated.rules_size(), 0);  // the update replaces what it sends
    // Compared as text; an equal stamp is accepted, since both calls may fall into the same tick.
    EXPECT_GE(QString::fromStdString(updated.updatedat()), QString::fromStdString(created.updatedat()));

    // The till's pull answers from the same state.
    promotion::GetPromotionsSyncRequest pull;
    // Without this flag the test would also pass if the promotion were absent from the pull and
    // the loop compared nothing.
    bool found = false;
    const auto pulled = run(promotions().getPromotionsSync(pull));
    for (const auto& p : pulled.promotions()) {
        if (p.id() != created.id()) continue;
        found = true;
        // The serialized bytes cover all fields at once, including those not compared one by one
        // above.
        EXPECT_EQ(p.SerializeAsString(), updated.SerializeAsString());
    }
    EXPECT_TRUE(found);

    // A promotion without a name is refused with a Spanish message.
    create.set_name("   ");
    const auto [code, message] = devServerFailureOf(promotions().createPromotion(create));
    EXPECT_EQ(code, 3);
    EXPECT_EQ(message, QStringLiteral("La promoción necesita un nombre."));
    // Leaving the name out is refused like a blank one.
    update.clear_name();
    EXPECT_EQ(devServerStatusOf(promotions().updatePromotion(update)), 3);
}

// The program's own data sources read everything the server holds, and the engine prices with it.
TEST_F(DevServerPricingTest, TheProgramReadsTheSeedWhole) {
    // The data sources take their configuration and session from this container. The overrides
    // point them at the test server and let them use the session the fixture has signed in.
    Container c;
    auto config = std::make_shared<api::AppConfig>();
    config->coreHost = QStringLiteral("127.0.0.1");
    config->port = server->port();
    config->caFile = server->caFile();
    config->apiKey = QString::fromLatin1(kPricingTestKey);
    c.overrideWithValue(api::appConfigProvider, config);
    // Converted to the interface's pointer type, so the override does not take on the type of the
    // fake store.
    c.overrideWithValue(api::sessionTokenStoreProvider, std::shared_ptr<api::SessionTokenStore>(store));

    PromotionGrpcDatasource promos(c);
    const auto pulled = run(promos.getPromotionsSync(QString()));
    ASSERT_GE(pulled.size(), 15);
    // Filled with the active ones alone; they are what the engine is given below.
    QList<pricing::PromotionEntity> active;
    for (const auto& item : pulled) {
        SCOPED_TRACE(item.promotion.name.toStdString());
        // One promotion carries a rule kind of the web administration on purpose.
        EXPECT_EQ(item.readOnly, item.promotion.name == QLatin1String("Puntos dobles"));
        EXPECT_TRUE(item.updatedAt.has_value());
        if (item.active) active.append(item.promotion);
    }
    // The till tries them by priority, highest first, as its table reads them.
    std::stable_sort(active.begin(), active.end(), [](const auto& a, const auto& b) { return a.priority > b.priority; });
    // Three beers of the 3x2 at the shop: one is free.
    pricing::PromoLine beer;
    beer.itemId = QStringLiteral("2c9dc5bf-56e0-454e-bcba-c1c4897cb9ec");
    beer.unitPriceCents = 89000;
    beer.quantity = 3;
    // Three at 89000 make 267000. The 3x2 charges two of them, so the discount is the price of
    // one, 89000.
    beer.grossCents = 267000;
    pricing::PromoContext at;
    // A fixed moment, a Wednesday at 11:00, so promotions bound to days or hours give the same
    // result whenever the test runs.
    at.now = QDateTime(QDate(2026, 3, 4), QTime(11, 0));
    const auto outcome = pricing::applyPromotions(at, {beer}, active);
    // Exactly one: no other active promotion may add to the discount.
    ASSERT_EQ(outcome.applied.size(), 1);
    EXPECT_EQ(outcome.applied[0].name, QStringLiteral("Cerveza 3x2"));
    EXPECT_EQ(outcome.discountOf(0), 89000);

    // Two cookies at Providencia: the exclusive snacks 2x1 is tried first and keeps them from the
    // shop's own 2x1, so one is paid, not none.
    pricing::PromoLine cookies;
    cookies.itemId = QStringLiteral("5d481b9c-5309-4c42-8282-18df01ef287d");
    cookies.categoryId = QStringLiteral("e8e3dcc4-046b-5ec2-ae4a-f93c62009170");
    cookies.unitPriceCents = 99000;
    cookies.quantity = 2;
    // Two at 99000. One 2x1 takes off 99000; if both applied, nothing would be left to pay.
    cookies.grossCents = 198000;
    // Same moment as for the beer, with the shop filled in.
    pricing::PromoContext providencia = at;
    providencia.storeId = QStringLiteral("0f9ee7de-8df8-4ba8-90f1-47414ca21aea");
    const auto snacks = pricing::applyPromotions(providencia, {cookies}, active);
    ASSERT_EQ(snacks.applied.size(), 1);
    EXPECT_EQ(snacks.applied[0].name, QStringLiteral("Snacks 2x1 exclusiva"));
    EXPECT_EQ(snacks.discountOf(0), 99000);

    // This local name hides the fixture's lists() for the rest of the test.
    PriceListGrpcDatasource lists(c);
    const auto all = run(lists.listPriceLists());
    ASSERT_EQ(all.size(), 2);
    // The two seeded lists cover both ways of keeping prices, with tax and without.
    EXPECT_NE(all[0].includeTax, all[1].includeTax);
}

// Needs no server. The table pairs a category with its parent, and an empty parent marks a root.
TEST(DevServerCategorySubtree, ACategoryComesFirstThenWhatLiesUnderIt) {
    // a ─ b ─ d, a ─ c; x and y are each other's parent.
    const std::vector<std::pair<std::string, std::string>> parents = {
        {"a", ""}, {"b", "a"}, {"c", "a"}, {"d", "b"}, {"x", "y"}, {"y", "x"}, {"z", ""}};
    // Order counts. From a come its children b and c and then the grandchild d, so the walk goes
    // level by level; depth first would give a, b, d, c. From x it reaches y, whose child x is
    // already in the list, and stops. An id that is not in the table still gives itself.
    const struct {
        std::string from;
        std::vector<std::string> ids;
    } cases[] = {
        {"a", {"a", "b", "c", "d"}},
        {"b", {"b", "d"}},
        {"d", {"d"}},
        {"x", {"x", "y"}},  // a cycle ends the walk
        {"gone", {"gone"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        EXPECT_EQ(devserver::categorySubtree(parents, c.from), c.ids);
    }
}

// A category target matches its subcategories at the till, as the scope editor tells the manager.
TEST_F(DevServerPricingTest, ACategoryTargetReachesItsSubcategories) {
    // Categories of the catalogue the server starts with. The trees expected below follow its
    // hierarchy and have to change with it.
    const std::string lacteos = "f5b2e4f6-547d-55fe-80f2-7412e893b1f3";
    const std::string bebidas = "37993488-e118-54a6-8b22-c7e3227ece83";
    const std::string gaseosas = "30d803c4-d9d2-58df-9c84-c6a2ce42a373";
    const std::string jugos = "7f84c5c3-a51c-559f-a642-a81930064bea";
    const std::string yogures = "3ca03e28-072a-5665-b36e-261ea2a8cacb";
    promotion::CreatePromotionRequest create;
    create.set_name("Lácteos y bebidas sin gaseosas");
    create.mutable_reward()->set_type("percentage");
    create.mutable_reward()->set_pct(10);
    // Appends to the request, so the order of the calls below is the index order that the
    // expectations use.
    auto target = [&](const std::string& mode, const std::string& type, const std::string& id) {
        auto* t = create.add_targets();
        t->set_mode(mode);
        t->set_matchtype(type);
        t->set_targetid(id);
    };
    target("include", "category", lacteos);
    target("include", "category", bebidas);
    // Lies inside the included bebidas, so a product in it matches one include and one exclude.
    target("exclude", "category", gaseosas);
    target("include", "product", "2fddc90a-1b0f-4d2d-ab95-773910e54e8f");
    const auto created = run(promotions().createPromotion(create)).promotion();

    // As a set, since the order of the subcategories does not matter; the first id is checked
    // separately.
    auto matchIds = [](const promotion::PromotionTarget& t) {
        QSet<QString> out;
        for (const auto& id : t.matchids()) out.insert(QString::fromStdString(id));
        return out;
    };
    const QSet<QString> lacteosTree = {QString::fromStdString(lacteos), QString::fromStdString(yogures),
                                       "c3e53330-9925-5d7c-94f6-f0f6a6d207e9", "b99f8a45-2c66-58fb-b66e-c9455478c828"};
    const QSet<QString> gaseosasTree = {QString::fromStdString(gaseosas), "9a16472f-ed21-5f59-891d-32b2f84d7ffb",
                                        "925b68f0-1037-5e43-9515-9fd44f30ec7a"};
    // The excluded branch is part of this tree: three ids from it and three more make six. The
    // include keeps them in its match ids, and the exclusion takes effect when the engine prices a
    // line.
    const QSet<QString> bebidasTree = gaseosasTree + QSet<QString>{QString::fromStdString(bebidas), QString::fromStdString(jugos),
                                                                   "c2ee915c-8d6a-54a0-a37e-812a4601e470"};
    // One set per target, in the order they were added; the product target matches itself alone.
    const QList<QSet<QString>> expected = {lacteosTree, bebidasTree, gaseosasTree,
                                           {QStringLiteral("2fddc90a-1b0f-4d2d-ab95-773910e54e8f")}};
    ASSERT_EQ(created.targets_size(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(matchIds(created.targets(i)), expected[i]);
        // The picked category leads its list.
        EXPECT_EQ(created.targets(i).matchids(0), created.targets(i).targetid());
    }

    // The catalogue at the time of the answer counts: a new subcategory joins at once.
    category::CreateCategoryRequest sub;
    // Two levels below lacteos, the category the target names, so a lookup of direct children
    // alone would miss it.
    sub.set_parentid(yogures);
    sub.set_name("Yogures griegos");
    const auto griegos = run(api::CategoryServiceClient(*channel, interceptor()).createCategory(sub)).category().id();
    bool pulled = false;
    // Pulled without a watermark. The promotion was not saved again, so an additional id in its
    // targets means that the match ids are worked out for each answer.
    const auto reply = run(promotions().getPromotionsSync(promotion::GetPromotionsSyncRequest()));
    for (const auto& p : reply.promotions()) {
        if (p.id() != created.id()) continue;
        pulled = true;
        EXPECT_EQ(matchIds(p.targets(0)), lacteosTree + QSet<QString>{QString::fromStdString(griegos)});
        // The excluded tree did not gain the new category, which lies in another branch.
        EXPECT_EQ(matchIds(p.targets(2)), gaseosasTree);
    }
    // Guards against a pull without the promotion, for which the loop would check nothing.
    EXPECT_TRUE(pulled);

    // The till, through the program's reader and engine: a yogurt and a juice get the 10 %, a
    // soda of a sub-subcategory of the excluded one does not.
    Container c;
    // The same wiring as in the seed test: the program's reader talks to this server with the
    // fixture's session.
    auto config = std::make_shared<api::AppConfig>();
    config->coreHost = QStringLiteral("127.0.0.1");
    config->port = server->port();
    config->caFile = server->caFile();
    config->apiKey = QString::fromLatin1(kPricingTestKey);
    c.overrideWithValue(api::appConfigProvider, config);
    c.overrideWithValue(api::sessionTokenStoreProvider, std::shared_ptr<api::SessionTokenStore>(store));
    // Keeps just the promotion created here, so that none of the seed's can change the discounts
    // below.
    QList<pricing::PromotionEntity> ours;
    for (const auto& item : run(PromotionGrpcDatasource(c).getPromotionsSync(QString()))) {
        if (item.promotion.id == QString::fromStdString(created.id())) ours << item.promotion;
    }
    ASSERT_EQ(ours.size(), 1);
    // A line costs 100000, so 10 % gives 10000. The third one lies under both the included bebidas
    // and the excluded gaseosas and gets 0: the exclusion wins. The last belongs to no target.
    const struct {
        const char* what;
        std::string categoryId;
        qint64 discount;
    } lines[] = {
        {"yogur", yogures, 10000},
        {"jugo", jugos, 10000},
        {"bebida sin azúcar", "9a16472f-ed21-5f59-891d-32b2f84d7ffb", 0},
        {"otra categoría", "eb1608de-c279-5325-b22a-bb6569787872", 0},
    };
    pricing::PromoContext at;
    at.now = QDateTime(QDate(2026, 3, 4), QTime(11, 0));
    for (const auto& l : lines) {
        SCOPED_TRACE(l.what);
        pricing::PromoLine line;
        // Matches no product target, so the category alone decides.
        line.itemId = QStringLiteral("some-product");
        line.categoryId = QString::fromStdString(l.categoryId);
        line.unitPriceCents = 100000;
        line.quantity = 1;
        line.grossCents = 100000;
        EXPECT_EQ(pricing::applyPromotions(at, {line}, ours).discountOf(0), l.discount);
    }
}

// Cross-checks the seed files against each other without a server: an id that the pricing seed
// mentions has to exist in the file that defines it.
TEST(DevServerSeed, PricingSeedNamesKnownProductsShopsAndCustomers) {
    const QJsonObject pricing = devserver::readPricingSeed(devserver::pricingSeedFile());
    const QJsonObject seed = devserver::DemoState::fromSeedFile(devserver::defaultSeedFile()).seed;
    // Collects the id of each object under a key. Qt reads a missing key as an empty array, so the
    // set is then empty and lookups in it fail.
    auto ids = [&](const QJsonObject& from, const char* key) {
        QSet<QString> out;
        for (const auto& v : from.value(QLatin1String(key)).toArray()) out.insert(v.toObject().value("id").toString());
        return out;
    };
    const QSet<QString> products = ids(seed, "products");
    const QSet<QString> stores = ids(seed, "stores");
    const QSet<QString> customers = ids(seed, "customers");
    // Category targets name categories of the catalogue seed, and the pricing seed's own list agrees.
    const QSet<QString> categories = ids(devserver::readSeedObject(devserver::defaultCatalogSeedFile(), "catalogue seed"), "categories");
    // One direction: the catalogue may hold categories that the pricing seed does not list.
    for (const QString& id : ids(pricing, "categories")) EXPECT_TRUE(categories.contains(id)) << id.toStdString();
    // Both directions: a price list found in just one of the files fails.
    EXPECT_EQ(ids(pricing, "priceLists"), ids(seed, "priceLists"));
    for (const auto& v : pricing.value("priceLists").toArray()) {
        for (const auto& e : v.toObject().value("entries").toArray()) {
            EXPECT_TRUE(products.contains(e.toObject().value("productId").toString()));
        }
    }
    const QJsonArray promos = pricing.value("promotions").toArray();
    EXPECT_GE(promos.size(), 15);
    for (const auto& v : promos) {
        const QJsonObject p = v.toObject();
        // Adds the promotion's name to any failure in the nested loops below.
        SCOPED_TRACE(p.value("name").toString().toStdString());
        for (const auto& t : p.value("targets").toArray()) {
            const QJsonObject target = t.toObject();
            // Ids are looked up for products and categories; for the other kinds the text of the
            // type is checked further down.
            const QString type = target.value("matchType").toString();
            for (const auto& id : target.value("matchIds").toArray()) {
                if (type == "product") { EXPECT_TRUE(products.contains(id.toString())); }
                if (type == "category") { EXPECT_TRUE(categories.contains(id.toString())); }
            }
        }
        // Every text is one the program reads, or the till would drop the promotion.
        EXPECT_TRUE(QStringList({"percentage", "fixed_amount", "free_items", "bundle_price"})
                        .contains(p.value("reward").toObject().value("type").toString()));
        for (const auto& t : p.value("targets").toArray()) {
            EXPECT_TRUE(QStringList({"all", "category", "product", "service"})
                            .contains(t.toObject().value("matchType").toString()));
        }
        for (const auto& r : p.value("rules").toArray()) {
            const QJsonObject rule = r.toObject();
            // The comparison with the name works both ways: an unknown kind fails in any other
            // promotion, and so does a known kind in the named one.
            const bool known = QStringList({"day_of_week", "time_range", "min_subtotal", "min_quantity", "customer_tag",
                                            "customer", "store"})
                                   .contains(rule.value("ruleType").toString());
            // Except the one that shows how an unreadable promotion opens (read-only, never at the till).
            EXPECT_EQ(known, p.value("name").toString() != QLatin1String("Puntos dobles"));
            // Rules without ids read as an empty array and are skipped; ids are looked up for
            // shops and customers.
            for (const auto& id : rule.value("ids").toArray()) {
                if (rule.value("ruleType") == "store") { EXPECT_TRUE(stores.contains(id.toString())); }
                if (rule.value("ruleType") == "customer") { EXPECT_TRUE(customers.contains(id.toString())); }
            }
        }
    }
}

}  // namespace palvenor::test

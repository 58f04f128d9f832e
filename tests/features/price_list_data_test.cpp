// Price lists on the wire, the editor's catalogue rows, the screens' entries and the till's
// resolution of a line's price from the shop's list.

#include "settings_test_fixture.h"

#include "database/daos/price_list_dao.h"
#include "database/daos/products_dao.h"
#include "database/daos/services_dao.h"
#include "features/auth/data/stored_session_token_store.h"
#include "features/pos/data/services/pos_price_list_resolver.h"
#include "features/price_lists/data/price_list_catalog_source.h"
#include "features/price_lists/data/price_list_grpc_datasource.h"
#include "features/price_lists/domain/price_list_exceptions.h"
#include "features/price_lists/presentation/price_list_providers.h"
#include "pricelist.pb.h"

#include <gtest/gtest.h>

using palvenor::pricing::PriceItemRef;

namespace price_list_data_test {
using namespace palvenor;
using namespace palvenor::test;

// Joined with a method name this gives the full gRPC path, such as
// /pricelist.PriceListService/GetPriceList, under which the loopback server stores replies and
// records calls.
const std::string kSvc = "/pricelist.PriceListService/";
const QString kOrg = "org-1";

::pricelist::PriceListItem wireList(const std::string& id, const std::string& name) {
    ::pricelist::PriceListItem l;
    l.set_id(id);
    l.set_name(name);
    // The list is marked as net, which is what the includeTax check in WireConversions relies on.
    l.set_pricesincludetax(false);
    l.add_storeids("s1");
    l.set_entrycount(2);
    // The first entry has both prices, and they agree at 19 %: 100000 cents net times 1.19 is
    // 119000 gross.
    auto* e = l.add_entries();
    e->set_productid("p1");
    e->set_unitpricecents(119000);
    e->set_netpricecents(100000);
    e = l.add_entries();
    e->set_productid("p2");
    e->set_serviceid("sv1");  // both ids: a service entry
    e->set_unitpricecents(2380000);
    return l;
}

::pricelist::PriceListResponse listReply(const std::string& id = "pl-1") {
    ::pricelist::PriceListResponse r;
    *r.mutable_pricelist() = wireList(id, "Lista Ñuñoa");
    return r;
}

ProductsCompanion productRow(const QString& id, const QString& name, qint64 price, double rate = 19.0) {
    return ProductsCompanion{.id = id,
                             .orgId = kOrg,
                             .sku = "SKU-" + id,
                             .name = name,
                             .unitPriceCents = price,
                             .taxRatePct = rate,
                             .createdAt = QDateTime::currentDateTime(),
                             .updatedAt = QDateTime::currentDateTime()};
}

// Builds one row of the local price table. Every row belongs to list pl-1, so tests vary the
// organisation, the kind, the id, the two prices and the active flag. The unit price is the gross
// amount and the net price the amount before tax, both in cents.
PriceListItemsCompanion entry(const QString& org, const QString& kind, const QString& id, qint64 unit, qint64 net,
                              bool active = true) {
    return PriceListItemsCompanion{.orgId = org,
                                   .kind = kind,
                                   .itemId = id,
                                   .priceListId = QString("pl-1"),
                                   .unitPriceCents = unit,
                                   .netPriceCents = net,
                                   .active = active,
                                   .updatedAt = QDateTime::currentDateTime()};
}

// The net price is cut to whole cents, not rounded: 115000 / 1.19 is 96638.65, which becomes
// 96638. The exempt flag is only stored and does not change the net price, so an exempt product
// needs a rate of 0 to have both prices equal.
Product product(const QString& id, qint64 price, double rate = 19.0, bool exempt = false) {
    Product p;
    p.id = id;
    p.orgId = kOrg;
    p.unitPriceCents = price;
    p.netPriceCents = static_cast<qint64>(price / (1 + rate / 100));
    p.taxRatePct = rate;
    p.isTaxExempt = exempt;
    return p;
}

// Folds the exception's type and its message into one string, so a table of cases can check both
// with a single comparison. An exception of another type passes through and fails the test, and a
// call that succeeds gives a text that no expected value equals.
template <class F>
QString failureOf(F&& call) {
    try {
        call();
    } catch (const PriceListInvalidException& e) {
        return "invalid:" + e.message();
    } catch (const PriceListTimeoutException& e) {
        return "timeout:" + e.message();
    } catch (const PriceListUnavailableException& e) {
        return "unavailable:" + e.message();
    } catch (const UnknownPriceListException& e) {
        return "unknown:" + e.message();
    }
    return QStringLiteral("<no failure>");
}

// Installs the session token store but does not sign in, because some tests start without a
// session and check what happens then. Tests that need an organisation call fx.signIn themselves.
class PriceListDataTest : public ::testing::Test {
protected:
    PriceListDataTest() { useStoredSessionToken(fx.c); }
    PriceListGrpcDatasource& remote() { return fx.c.read(priceListGrpcDatasourceProvider); }
    SettingsFixture fx;
};


// Each step scripts a reply, makes the call, then parses the request the server received, so the
// conversion is checked in both directions.
TEST_F(PriceListDataTest, WireConversions) {
    fx.signIn(kOrg);
    fx.server.on(kSvc + "GetPriceList", Reply::message(listReply()));
    const auto list = run(remote().getPriceList("pl-1"));
    EXPECT_EQ(fx.server.lastCall(kSvc + "GetPriceList").as<::pricelist::GetPriceListRequest>().id(), "pl-1");
    EXPECT_EQ(list.name, "Lista Ñuñoa");
    EXPECT_FALSE(list.includeTax);
    EXPECT_EQ(list.storeIds, QStringList{"s1"});
    ASSERT_EQ(list.entries.size(), 2);
    EXPECT_EQ(list.entries[0].ref, (PriceItemRef{"p1", false}));
    EXPECT_EQ(list.entries[0].netPriceCents, 100000);
    // The second wire entry names a product and a service, and the service id wins.
    EXPECT_EQ(list.entries[1].ref, (PriceItemRef{"sv1", true}));

    // Upserts carry the price in the field the list's tax flag names; removals name one id.
    fx.server.on(kSvc + "SetPriceListItems", Reply::message(listReply()));
    // The arguments are the list, its tax flag, the removals and then the upserts. The price is
    // already in cents here: 150000 is 1,500 pesos.
    run(remote().setItems("pl-1", true, {PriceItemRef{"sv1", true}}, {{PriceItemRef{"p1", false}, 150000}}));
    auto set = fx.server.lastCall(kSvc + "SetPriceListItems").as<::pricelist::SetPriceListItemsRequest>();
    EXPECT_EQ(set.pricelistid(), "pl-1");
    ASSERT_EQ(set.upserts_size(), 1);
    EXPECT_EQ(set.upserts(0).productid(), "p1");
    EXPECT_EQ(set.upserts(0).serviceid(), "");
    EXPECT_EQ(set.upserts(0).unitpricecents(), 150000);
    // The price field that does not apply is sent as an explicit zero, not left out, while the
    // active flag is not sent at all. Presence and value are therefore checked separately.
    EXPECT_TRUE(set.upserts(0).has_netpricecents());
    EXPECT_EQ(set.upserts(0).netpricecents(), 0);
    EXPECT_FALSE(set.upserts(0).has_active());
    EXPECT_EQ(set.removes(0).serviceid(), "sv1");
    EXPECT_EQ(set.removes(0).productid(), "");
    // The same amount with the flag turned off moves to the net field, and the gross field becomes
    // zero.
    run(remote().setItems("pl-1", false, {}, {{PriceItemRef{"p1", false}, 150000}}));
    set = fx.server.lastCall(kSvc + "SetPriceListItems").as<::pricelist::SetPriceListItemsRequest>();
    EXPECT_EQ(set.upserts(0).unitpricecents(), 0);
    EXPECT_EQ(set.upserts(0).netpricecents(), 150000);

    ::pricelist::ListItemPricesResponse prices;
    auto* p = prices.add_prices();
    p->set_pricelistid("pl-1");
    p->set_pricelistname("Lista Ñuñoa");
    p->add_storeids("s1");
    p->set_unitpricecents(990000);
    fx.server.on(kSvc + "ListItemPrices", Reply::message(prices));
    const auto itemPrices = run(remote().listItemPrices(PriceItemRef{"sv1", true}));
    const auto asked = fx.server.lastCall(kSvc + "ListItemPrices").as<::pricelist::ListItemPricesRequest>();
    // Asking for a service still sends the product id, present but empty.
    EXPECT_TRUE(asked.has_productid());
    EXPECT_EQ(asked.productid(), "");
    EXPECT_EQ(asked.serviceid(), "sv1");
    EXPECT_EQ(itemPrices, (QList<ItemListPriceEntity>{{"pl-1", "Lista Ñuñoa", {"s1"}, 990000}}));

    ::pricelist::GetPriceListSyncResponse sync;
    sync.set_pricelistid("pl-1");
    auto* e = sync.add_entries();
    e->set_serviceid("sv1");
    e->set_unitpricecents(100);
    e->set_active(true);
    // This text cannot be read as a date. The entry must still arrive, only without a time, so
    // that one bad stamp does not lose the pulled price.
    e->set_updatedat("no es fecha");
    fx.server.on(kSvc + "GetPriceListSync", Reply::message(sync));
    const auto pulled = run(remote().getPriceListSync("dev-1", "2026-01-01T00:00:00Z"));
    const auto syncReq = fx.server.lastCall(kSvc + "GetPriceListSync").as<::pricelist::GetPriceListSyncRequest>();
    EXPECT_EQ(syncReq.deviceid(), "dev-1");
    // The time of the last pull goes out as the exact text that was passed in.
    EXPECT_EQ(syncReq.lastupdatedat(), "2026-01-01T00:00:00Z");
    EXPECT_EQ(pulled.priceListId, "pl-1");
    ASSERT_EQ(pulled.entries.size(), 1);
    EXPECT_EQ(pulled.entries[0].itemId(), "sv1");
    EXPECT_TRUE(pulled.entries[0].active);
    EXPECT_EQ(pulled.entries[0].updatedAt, std::nullopt);
}

// Runs each status through a delete and a list call, so both are held to the same mapping of type
// and text.
TEST_F(PriceListDataTest, FailuresMapToThePriceListTexts) {
    struct Case {
        int code;
        std::string text;
        QString want;
    };
    // The numbers are gRPC status codes. A text from the server is kept where there is one, as
    // with "Nombre duplicado", and an empty one is replaced by a fixed sentence. Code 5 differs:
    // its "not found" gives way to the fixed text, and it counts as invalid, not unknown.
    const QList<Case> cases = {
        {3, "", "invalid:Lista de precios inválida."},
        {3, "Nombre duplicado", "invalid:Nombre duplicado"},
        {4, "", "timeout:La solicitud tardó demasiado. Intenta de nuevo."},
        {5, "not found", "invalid:La lista de precios ya no existe."},
        {14, "", "unavailable:No se pudo conectar con el servidor."},
        {13, "", "unknown:Error desconocido."},
        {7, "sin permiso", "unknown:sin permiso"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        // Scripting the same method again replaces the reply of the round before.
        fx.server.on(kSvc + "DeletePriceList", Reply::status(k.code, k.text));
        fx.server.on(kSvc + "ListPriceLists", Reply::status(k.code, k.text));
        EXPECT_EQ(failureOf([&] { run(remote().deletePriceList("pl-1")); }), k.want);
        EXPECT_EQ(failureOf([&] { run(remote().listPriceLists()); }), k.want);
    }
}

// Covers the two ways the editor gets its rows: a search by text, and a lookup of known references
// that must answer for items the catalogue does not hold.
TEST_F(PriceListDataTest, CatalogueRowsAndPlaceholders) {
    fx.signIn(kOrg);
    auto kilo = productRow("p-kg", "Queso granel", 990000);
    kilo.priceUnit = QString("kg");
    kilo.categoryPath = QString("Lácteos > Quesos");
    auto exempt = productRow("p-ex", "Libro", 1500000);
    exempt.isTaxExempt = true;
    QList<ProductsCompanion> rows{kilo, exempt};
    // The number is padded to three digits, so the ids run from p-000 to p-149. All 150 names
    // contain the searched word; the cheese and the book do not.
    for (int i = 0; i < 150; ++i) rows.append(productRow(QString("p-%1").arg(i, 3, 10, QChar('0')), QString("Jugo %1").arg(i), 1000));
    run(fx.db().dao<ProductsDao>().upsertAll(rows));
    QList<ServicesCompanion> services;
    for (int i = 0; i < 10; ++i) {
        services.append(ServicesCompanion{.id = QString("s-%1").arg(i),
                                          .orgId = kOrg,
                                          .name = QString("Jugo a domicilio %1").arg(i),
                                          .unitPriceCents = qint64(500000),
                                          .pricingMode = QString(i == 0 ? "hourly" : "fixed"),
                                          .createdAt = QDateTime::currentDateTime(),
                                          .updatedAt = QDateTime::currentDateTime()});
    }
    run(fx.db().dao<ServicesDao>().upsertAll(services));

    PriceListCatalogSource& source = fx.c.read(priceListCatalogSourceProvider);
    const auto found = run(source.search("jugo"));
    // 150 products and 10 services match, yet 110 rows come back: 100 products, then all 10
    // services. The products are cut off at 100 without taking places from the services.
    ASSERT_EQ(found.size(), 110);
    EXPECT_FALSE(found[99].ref.isService);
    EXPECT_TRUE(found[100].ref.isService);

    // The answer has one row for each reference, in the order asked, so a caller can pair them by
    // position. Unknown references get a placeholder instead of being dropped.
    const auto byRefs =
        run(source.byRefs({PriceItemRef{"p-kg", false}, PriceItemRef{"gone", false}, PriceItemRef{"s-0", true},
                           PriceItemRef{"p-ex", false}, PriceItemRef{"p-kg", true}}));
    ASSERT_EQ(byRefs.size(), 5);
    // The suffix comes from the price unit for a product and from the hourly pricing mode for a
    // service.
    EXPECT_EQ(byRefs[0].unitSuffix, "/kg");
    EXPECT_EQ(byRefs[0].subtitle, "Lácteos > Quesos");
    EXPECT_EQ(byRefs[1].name, "Producto no encontrado");
    EXPECT_EQ(byRefs[1].subtitle, "No está en el catálogo de este terminal");
    EXPECT_EQ(byRefs[2].unitSuffix, "/h");
    EXPECT_EQ(byRefs[2].subtitle, "Servicio");
    // The stored rate is 19, but the exempt flag overrides it.
    EXPECT_EQ(byRefs[3].taxRatePct, 0.0);
    // Without a category path the SKU serves as the subtitle.
    EXPECT_EQ(byRefs[3].subtitle, "SKU-p-ex");
    EXPECT_EQ(byRefs[4].name, "Servicio no encontrado");  // a product id is not a service
}

// Keeps one notifier through the signed-out, signed-in and failing states, to show that it reloads
// by itself when the session changes and on request after that.
TEST_F(PriceListDataTest, ListsFollowTheSession) {
    ::pricelist::ListPriceListsResponse lists;
    *lists.add_pricelists() = wireList("pl-1", "Lista A");
    fx.server.on(kSvc + "ListPriceLists", Reply::message(lists));
    PriceListsNotifier& notifier = fx.c.read(priceListsProvider);
    EXPECT_TRUE(run(notifier.loaded()).isEmpty());  // no session, no call
    EXPECT_TRUE(fx.server.calls(kSvc + "ListPriceLists").empty());

    fx.signIn(kOrg);
    // Waiting for any value is not enough, because the empty signed-out list is a value too; the
    // condition holds only once the new session's list is in.
    ASSERT_TRUE(waitUntil([&] { return notifier.state().hasValue() && !notifier.state().value().isEmpty(); }));
    EXPECT_EQ(notifier.state().value()[0].name, "Lista A");

    fx.server.on(kSvc + "ListPriceLists", Reply::status(14));
    // The new reply has no effect until a reload is requested. The failed reload must then show as
    // an error with its Spanish text.
    notifier.invalidate();
    ASSERT_TRUE(waitUntil([&] { return notifier.state().hasError(); }));
    EXPECT_EQ(notifier.state().errorMessage(), "No se pudo conectar con el servidor.");

    fx.server.on(kSvc + "ListItemPrices", Reply::message(::pricelist::ListItemPricesResponse()));
    // This provider is keyed by the item, so each reference has its own state.
    auto prices = fx.c.read(itemListPricesProvider, PriceItemRef{"p1", false});
    EXPECT_TRUE(run(prices->loaded()).isEmpty());
    // An empty reply is a valid result: it gives no prices and is not asked for again.
    EXPECT_EQ(fx.server.calls(kSvc + "ListItemPrices").size(), 1u);
}

// Each row and cart product stands for one reason to use or ignore a list price. The cart's own
// prices differ from the list's, so an expected amount shows which source was used.
TEST_F(PriceListDataTest, TillResolvesPricesFromTheShopsList) {
    PosPriceListResolver& resolver = fx.c.read(posPriceListResolverProvider);
    run(fx.db().dao<PriceListDao>().upsertAll({
        entry(kOrg, "product", "p1", 99000, 83193),
        entry(kOrg, "product", "p2", 50000, 0, /*active=*/false),
        entry("other-org", "product", "p3", 1000, 840),
        entry(kOrg, "service", "p4", 1000, 840),  // the other kind
        entry(kOrg, "product", "net", 0, 100000),  // a net list without the gross price
        entry(kOrg, "product", "zero", 0, 0),
        entry(kOrg, "service", "sv", 2000000, 1680672),
    }));
    // Product p1 appears twice to show that every line gets its price, and the last product has no
    // entry in the list.
    const QList<Product> cart = {product("p1", 115000), product("p2", 100000), product("p3", 100000),
                                 product("p4", 100000), product("net", 130000), product("zero", 130000),
                                 product("p1", 115000), product("free", 700)};

    // Without a session nothing changes.
    EXPECT_EQ(run(resolver.products(cart)), cart);

    fx.signIn(kOrg);
    const QList<Product> priced = run(resolver.products(cart));
    ASSERT_EQ(priced.size(), cart.size());
    EXPECT_EQ(priced[0].unitPriceCents, 99000);
    // Both prices are replaced together: 99000 / 1.19 is 83193 in whole cents, so the net price
    // still fits the new gross one.
    EXPECT_EQ(priced[0].netPriceCents, 83193);
    EXPECT_EQ(priced[1].unitPriceCents, 100000);  // inactive entry
    EXPECT_EQ(priced[2].unitPriceCents, 100000);  // another organisation's
    EXPECT_EQ(priced[3].unitPriceCents, 100000);  // a service entry
    // The entry's gross price is 0, so its net price of 100000 cents is multiplied by 1.19.
    EXPECT_EQ(priced[4].unitPriceCents, 119000);  // net 1,000 grossed up at 19 %, never $0
    EXPECT_EQ(priced[5].unitPriceCents, 130000);  // no price at all: the general price
    EXPECT_EQ(priced[6].unitPriceCents, 99000);   // the same product twice
    // The whole object is compared, so a product without an entry must come back with nothing
    // changed.
    EXPECT_EQ(priced[7], cart[7]);
    // The results keep the cart's order, which lets callers match lines by index.
    for (int i = 0; i < cart.size(); ++i) EXPECT_EQ(priced[i].id, cart[i].id);

    EXPECT_EQ(run(resolver.product(std::nullopt)), std::nullopt);
    // The product's own price of 1 cent plays no part once the list has an active entry.
    EXPECT_EQ(run(resolver.product(product("p1", 1)))->unitPriceCents, 99000);
    Service sv;
    sv.id = "sv";
    sv.unitPriceCents = 1;
    // Services are looked up under their own kind and, like products, get both prices.
    const auto services = run(resolver.services({sv}));
    EXPECT_EQ(services[0].unitPriceCents, 2000000);
    EXPECT_EQ(services[0].netPriceCents, 1680672);
    EXPECT_TRUE(run(resolver.products({})).isEmpty());

    // A failing lookup keeps every price.
    fx.db().close();
    // With the database closed the lookup fails, and the resolver returns the general prices
    // instead of throwing, so a sale can go on. This has to be the last step, as nothing after it
    // could read the database.
    EXPECT_EQ(run(resolver.products(cart)), cart);
}

}  // namespace price_list_data_test
